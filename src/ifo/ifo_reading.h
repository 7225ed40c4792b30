// The information-file layer: VIDEO_TS.IFO (the video manager) and
// VTS_nn_0.IFO (one per title set), each with a .BUP backup, read through a
// file handle of the layer below into the public records of ifo_types.h.
// Every table is read by a reader of its own (one source file per table
// family), numbers converted from big-endian and bit-packed records
// unpacked; values that break the format's rules are reported with
// CHECK_ZERO and CHECK_VALUE and kept as read.  Counts, offsets and lengths
// come from the disc: nothing is read or allocated by them before they have
// been checked against what the file holds, and what a file's tables may
// allocate at all is held to a budget proportional to its size.
//
// This header holds what the readers share: the allocation of public records
// against the budget, positioned reads that tell the medium's failures from
// the table's, and the bit reader over a local copy.
#pragma once

// The layer's diagnostics name the file its public layout promises, whatever
// source file inside the layer reports them.
#undef KESTREL_DIAGNOSTIC_SOURCE
#define KESTREL_DIAGNOSTIC_SOURCE "src/ifo_read.cpp"
// The checks of a file's tables count against that file's reading.
#undef KESTREL_DIAGNOSTIC_LIMIT
#define KESTREL_DIAGNOSTIC_LIMIT (&ifofile->file->tables.diagnostics)
// ... and go where the reader's diagnostics go.
#undef KESTREL_DIAGNOSTIC_SINK
#define KESTREL_DIAGNOSTIC_SINK (ifofile->file->reader->log)

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "file/file_handle.h"
#include "io/disc_reader.h"
#include "kestrel/ifo_types.h"
#include "util/byteorder.h"
#include "util/diagnostics.h"

namespace kestrel {

// Where the diagnostics of a file's tables go: its reader's.
inline const log_sink_t &log_of(const ifo_file_t *ifofile) { return ifofile->file->reader->log; }

// Whether a call with an information file comes from its reader's own logger,
// and is refused (see called_from_logger); `function` is the caller's name.
inline bool refused_from_logger(const ifo_file_t *ifofile,
                                const char *function = __builtin_FUNCTION()) {
  return ifofile != nullptr && ifofile->file != nullptr &&
         called_from_logger(ifofile->file->reader, function);
}

// ---- Records and their release ----------------------------------------------------

// Public records are plain C allocations, released with free().
struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
template <typename T>
using CPtr = std::unique_ptr<T, FreeDeleter>;

// What the tables of one information file may allocate: this many times the
// bytes the file really holds (not the size its file entry or directory
// claims), at least kTableBudgetFloor and never more than kTableBudgetCeiling.
// The tables of real discs take less than their file (their records are about
// as large as the bytes they come from), and real information files are far
// below a megabyte; the margins are wide, and a file that claims more is
// crafted.
constexpr uint64_t kTableBudgetFactor = 16;
constexpr uint64_t kTableBudgetFloor = 1 << 20;
constexpr uint64_t kTableBudgetCeiling = 16 << 20;

// What the tables of all the information files open on one reader may hold
// at once: a disc has at most 100 of them, and real ones take a few MB in all.
constexpr uint64_t kReaderTableCeiling = 128 << 20;

uint64_t table_budget(disc_file_t *file);

// Takes `bytes` from the file's table budget; false when it would run out.
bool charge(ifo_file_t *ifofile, uint64_t bytes);

// A zero-filled allocation for a table, charged to the file's budget.  An
// allocation that fails marks the table reading as failed.
void *table_calloc(ifo_file_t *ifofile, std::size_t count, std::size_t size);

template <typename T>
CPtr<T> calloc_records(ifo_file_t *ifofile, std::size_t count = 1) {
  return CPtr<T>(static_cast<T *>(table_calloc(ifofile, count, sizeof(T))));
}

// ---- Positioning and reading ---------------------------------------------------------

// Positions the file at a byte offset; succeeds only on landing exactly there.
bool seek_to(ifo_file_t *ifofile, uint64_t offset);

// Reads exactly `size` bytes at the position: a read counts only when it
// delivers a positive count, so a read of nothing fails too.  A failure is
// the medium's (and marks the reading failed) when the bytes lie inside what
// the file holds; past its end, it is the table's offset that is wrong.
bool read_bytes(ifo_file_t *ifofile, void *data, uint64_t size);

// Whether `size` bytes can come from the position onward; checked before a
// length taken from the disc sizes an allocation.
bool holds(ifo_file_t *ifofile, uint64_t size);

inline uint64_t sector_offset(uint32_t sector) { return uint64_t{sector} * DVD_BLOCK_LEN; }

// ---- The skeleton every table shares ---------------------------------------------------

// A table's record, released with everything it holds by the table's own
// free function, so that a reader that stops half way leaves nothing.
template <typename T, void (*Free)(T *)>
struct TableFree {
  void operator()(T *table) const { Free(table); }
};
template <typename T, void (*Free)(T *)>
using TablePtr = std::unique_ptr<T, TableFree<T, Free>>;

// The start of a table at byte `start` of the file: positioned there, its
// record allocated, and its fixed header of `size` bytes read into `header`.
// Null when any of it fails; when the header does not read, the table's own
// message `unreadable` is reported (none when null).
template <typename T, void (*Free)(T *)>
TablePtr<T, Free> begin_table(ifo_file_t *ifofile, uint64_t start, uint8_t *header,
                              std::size_t size, const char *unreadable = nullptr) {
  if (!seek_to(ifofile, start)) return nullptr;
  TablePtr<T, Free> table(calloc_records<T>(ifofile).release());
  if (!table) return nullptr;
  if (!read_bytes(ifofile, header, size)) {
    if (unreadable != nullptr) report(log_of(ifofile), KESTREL_LOG_ERROR, "%s", unreadable);
    return nullptr;
  }
  return table;
}

// An exported ifoFree_ function: the table the file holds in `member`
// released with `release` (given the table, which may be null), the member
// cleared.  A null file, or a call from the reader's own logger, does
// nothing.
template <typename T, typename Release>
void free_table(ifo_file_t *ifofile, T *ifo_file_t::*member, Release release,
                const char *function = __builtin_FUNCTION()) {
  if (ifofile == nullptr || refused_from_logger(ifofile, function)) return;
  release(ifofile->*member);
  ifofile->*member = nullptr;
}

// ---- The bit reader over a local copy ------------------------------------------------

// Unpacks a bit-packed record from a copy of its raw bytes, most significant
// bit first, as the exported bit reader does.  Each field is cut out of a
// 64-bit big-endian window at the field's byte, without a branch: the records
// of a title set's attributes are decoded field by field by the thousand.
class Bits {
 public:
  Bits(const void *raw, std::size_t size) { std::memcpy(copy_, raw, std::min(size, kRecordBytes)); }
  // The next `width` bits (1 to 32), right-aligned.
  uint32_t operator()(uint32_t width) {
    const uint64_t window = be64(copy_ + (position_ >> 3));
    const uint64_t field = (window << (position_ & 7)) >> (64 - width);
    position_ += width;
    return static_cast<uint32_t>(field);
  }

 private:
  // The largest bit-packed record (the multichannel extension), and room for
  // the window read at its last byte.
  static constexpr std::size_t kRecordBytes = 24;
  uint8_t copy_[kRecordBytes + 8] = {};
  uint32_t position_ = 0;
};

// ---- The exported readers --------------------------------------------------------

// Says how many check diagnostics of a file's tables were held back, if any;
// `name` names the file, or is null.
void report_held_back(disc_file_t *file, const char *name);

// Runs a table reader for an exported ifoRead_ function.  No exception (out
// of memory in a work buffer) crosses into C; a table read on its own,
// outside ifoOpen, gets a fresh budget and its own bound on diagnostics.

template <typename Read>
int guarded(Read read, ifo_file_t *ifofile, const char *function = __builtin_FUNCTION()) {
  disc_file_t *file = ifofile != nullptr ? ifofile->file : nullptr;
  if (file == nullptr || refused_from_logger(ifofile, function)) return 0;
  const bool alone = !file->tables.in_open;
  if (alone) file->tables = table_reading_t{};
  int result = 0;
  try {
    result = read(ifofile);
  } catch (...) {
    file->tables.failed = true;
  }
  if (alone) report_held_back(file, nullptr);
  return result;
}

}  // namespace kestrel
