// The information files the library's own higher calls share within one
// reader.  A disc's information is asked for title by title (each title's
// chapters and streams, then how the titles relate, then the identifier),
// and each of those calls used to open and parse the video manager and the
// title set again.  The reader now keeps each file the first time it opens
// whole and without a message, and later calls borrow it; a file that said
// anything while it opened (a damaged field, a table left out, the backup
// standing in, a failure) is never kept, so each call opens it anew and says
// the same again, as it always did.
//
// The kept files are the library's alone: ifoOpen still hands every caller a
// file of its own.  They live until DVDClose, and one thread uses a reader
// at a time, so nothing here locks.
#pragma once

#include "kestrel/ifo_read.h"
#include "util/handles.h"

namespace kestrel {

// An information file a call reads: borrowed from its reader, or its own
// when the reader does not keep it.  Null when the file does not open.
class SharedIfo {
 public:
  SharedIfo() = default;
  explicit SharedIfo(const ifo_file_t *kept) : file_(kept) {}
  explicit SharedIfo(IfoPtr own) : file_(own.get()), own_(std::move(own)) {}

  const ifo_file_t *get() const { return file_; }
  const ifo_file_t *operator->() const { return file_; }
  const ifo_file_t &operator*() const { return *file_; }
  explicit operator bool() const { return file_ != nullptr; }
  // Lets go of the file (closing it when it was this call's own).
  void reset() {
    file_ = nullptr;
    own_.reset();
  }

 private:
  const ifo_file_t *file_ = nullptr;
  IfoPtr own_;
};

// The information file of `title` (0 the video manager, 1-99 a title set) as
// ifoOpen opens it, with the same messages, from the reader's cache where it
// is kept there.
SharedIfo shared_ifo(disc_reader_t *reader, int title);

// The most bytes of tables the reader keeps for its files.  Real files take
// a few hundred kilobytes between them; past this, files are opened per call
// as before.  What the kept files hold does not count against the ceiling of
// the files open at once (their tables are released from that account).
constexpr uint64_t kKeptTableBytes = uint64_t{16} << 20;

}  // namespace kestrel
