// Owning handles for the library's own use of its records: each closes or
// frees through the record's one release function, so that every early
// return lets go of what was opened.
#pragma once

#include <memory>

#include "kestrel/disc_reader.h"
#include "kestrel/ifo_read.h"

namespace kestrel {

struct IfoCloser {
  void operator()(ifo_file_t *ifo) const { ifoClose(ifo); }
};
using IfoPtr = std::unique_ptr<ifo_file_t, IfoCloser>;

struct FileCloser {
  void operator()(disc_file_t *file) const { DVDCloseFile(file); }
};
using FilePtr = std::unique_ptr<disc_file_t, FileCloser>;

}  // namespace kestrel
