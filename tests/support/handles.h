// Owning handles for the library's records in tests.
#pragma once

#include <memory>
#include <string>

#include "kestrel/kestrel.h"
#include "support/logged.h"

namespace kestrel::test {

struct ReaderCloser {
  void operator()(disc_reader_t *reader) const { DVDClose(reader); }
};
using ReaderPtr = std::unique_ptr<disc_reader_t, ReaderCloser>;

struct FileCloser {
  void operator()(disc_file_t *file) const { DVDCloseFile(file); }
};
using FilePtr = std::unique_ptr<disc_file_t, FileCloser>;

inline ReaderPtr open_disc(const std::string &path) { return ReaderPtr(open_reader(path.c_str())); }

}  // namespace kestrel::test
