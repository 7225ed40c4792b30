// The input layer: how the library reaches a disc.  It owns the block input
// (whole 2048-byte blocks from a file descriptor, positioned by 64-bit byte
// offsets) and the disc reader, one open disc as an image or device (one
// block input) or as a directory tree (a root path), with the raw block read
// through which everything that reads an image as a whole passes.  It knows
// nothing of UDF or DVD structures; the reader only keeps the UDF cache that
// the layer above fills, behind a pointer whose type that layer defines.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "io/block_input.h"
#include "kestrel/disc_reader.h"
#include "util/diagnostics.h"

namespace kestrel {

// What the UDF layer learns about a disc, kept per reader; defined and
// released by that layer.
struct udf_cache_t;
struct udf_cache_deleter {
  void operator()(udf_cache_t *cache) const;
};

// The information files the library's own calls have read whole and without
// a word, kept per reader; defined and released by the information-file layer.
struct ifo_cache_t;
struct ifo_cache_deleter {
  void operator()(ifo_cache_t *cache) const;
};

}  // namespace kestrel

struct disc_reader_t {
  // Where the reader's diagnostics go: the logger it was opened with, or
  // standard error.
  kestrel::log_sink_t log;
  // 1 in image mode (input set), 0 in directory mode (root_path set).
  int32_t is_image = 0;
  std::unique_ptr<block_input_t, kestrel::block_input_closer> input;
  std::string root_path;
  // Image mode: the path of the image or device, as the caller gave it
  // (empty for a caller's stream).
  std::string image_path;
  // 1 while the UDF cache is in use; see DVDUDFCacheLevel.
  int32_t udf_cache_level = 1;
  std::unique_ptr<kestrel::udf_cache_t, kestrel::udf_cache_deleter> udf_cache;
  // The bytes of information-file tables held by the files open on this disc,
  // which the information-file layer keeps under one ceiling for the whole
  // reader: a disc of many crafted title sets, all open at once, must not add
  // up to what no one file may take.
  uint64_t table_bytes = 0;
  // Directory mode: the names each folder held when it was first listed, by
  // the folder's path, so that a disc's VIDEO_TS is listed once per reader
  // rather than once per file looked up.  A folder that is not there is kept
  // without names; one that could not be listed is not kept.
  std::map<std::string, std::vector<std::string>> listings;
  // Set while the reader is inside a read of a caller's stream: a callback
  // that calls back into its own reader is refused, since the input's idea of
  // where the stream stands would no longer hold.
  bool in_callback = false;
  // Set while the reader's logger runs, inside one of the library's calls on
  // the reader: a call from the logger back into the reader is refused (see
  // called_from_logger).
  bool in_logger = false;
  // The title and menu streams open on the reader.  A stream keeps its
  // reader: DVDClose while some are open only marks the reader, and the
  // last stream's close releases it.
  int32_t open_streams = 0;
  bool close_pending = false;
  // How many messages have been written for the reader (see log_sink_t).
  unsigned long messages = 0;
  // Last, so that it goes first: the files it keeps refer to the reader.
  std::unique_ptr<kestrel::ifo_cache_t, kestrel::ifo_cache_deleter> ifo_cache;
};

namespace kestrel {

// Reads count blocks at an absolute block of an image-mode disc.  Returns the
// number of blocks read (fewer at the end of the image, 0 at its end) or a
// negative value.
int32_t DVDRawRead(disc_reader_t *reader, uint32_t block, int32_t count, unsigned char *data);

// The size of an image-mode disc in whole blocks, or -1.
int64_t DVDImageBlocks(disc_reader_t *reader);

// Whether a call into `reader` (null: none) comes from the reader's own
// logger.  The logger runs inside one of the library's calls on the reader,
// whose work is half done; a call back into it could read, change or free
// what that work holds, and one that reports would call the logger again
// without end.  Such a call is refused: this says so on standard error (the
// logger is busy), naming `function`, and the caller returns its failure
// result.
bool called_from_logger(const disc_reader_t *reader, const char *function);

}  // namespace kestrel
