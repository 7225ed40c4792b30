// Owning handles for the public API's records, for the code in this
// repository that uses the library as its callers do: the tool, the tests,
// the fuzzers and the benchmarks.  Each releases through the record's one
// release function.
#pragma once

#include <memory>

#include "kestrel/kestrel.h"

namespace kestrel::api {

struct ReaderCloser {
  void operator()(disc_reader_t *reader) const { DVDClose(reader); }
};
using ReaderPtr = std::unique_ptr<disc_reader_t, ReaderCloser>;

struct FileCloser {
  void operator()(disc_file_t *file) const { DVDCloseFile(file); }
};
using FilePtr = std::unique_ptr<disc_file_t, FileCloser>;

struct IfoCloser {
  void operator()(ifo_file_t *ifo) const { ifoClose(ifo); }
};
using IfoPtr = std::unique_ptr<ifo_file_t, IfoCloser>;

struct StreamCloser {
  void operator()(kestrel_stream_t *stream) const { kestrel_stream_close(stream); }
};
using StreamPtr = std::unique_ptr<kestrel_stream_t, StreamCloser>;

struct CellsFree {
  void operator()(kestrel_stream_cell_t *cells) const { kestrel_cells_free(cells); }
};
using CellsPtr = std::unique_ptr<kestrel_stream_cell_t, CellsFree>;

struct ChainsFree {
  void operator()(kestrel_chains_t *chains) const { kestrel_chains_free(chains); }
};
using ChainsPtr = std::unique_ptr<kestrel_chains_t, ChainsFree>;

struct PlacesCloser {
  void operator()(kestrel_places_t *places) const { kestrel_places_close(places); }
};
using PlacesPtr = std::unique_ptr<kestrel_places_t, PlacesCloser>;

struct SectorPlacesFree {
  void operator()(kestrel_sector_places_t *found) const { kestrel_sector_places_free(found); }
};
using SectorPlacesPtr = std::unique_ptr<kestrel_sector_places_t, SectorPlacesFree>;

struct TitleInfoFree {
  void operator()(kestrel_title_info_t *info) const { kestrel_title_info_free(info); }
};
using TitleInfoPtr = std::unique_ptr<kestrel_title_info_t, TitleInfoFree>;

struct DiscTitlesFree {
  void operator()(kestrel_disc_titles_t *titles) const { kestrel_disc_titles_free(titles); }
};
using DiscTitlesPtr = std::unique_ptr<kestrel_disc_titles_t, DiscTitlesFree>;

}  // namespace kestrel::api
