// A disc image in memory, read through DVDOpenStream's callbacks, with faults
// that a test can plan: reads that return few bytes, a read or a seek that
// fails at an offset, a stream that ends early.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "kestrel/kestrel.h"
#include "support/logged.h"

namespace kestrel::test {

struct MemoryStream {
  const std::vector<uint8_t> *bytes = nullptr;
  uint64_t at = 0;
  int most = INT_MAX;              // bytes one read call returns at the most
  uint64_t bad_read = UINT64_MAX;  // a read that would cover this byte fails
  uint64_t bad_seek = UINT64_MAX;  // a seek to this offset fails
  uint64_t ends = UINT64_MAX;      // the stream ends here, whatever its size says
  bool sized = true;               // whether the size callback is given
  int64_t stated_size = -1;        // what the size callback says, if not the true size
  uint64_t bytes_read = 0;         // what the library has read, for tests that count
  // Blocks that never read, as a scratched disc's: first and last, inclusive.
  std::vector<std::pair<uint64_t, uint64_t>> bad_blocks;

  static int seek(void *s, uint64_t position) {
    auto *m = static_cast<MemoryStream *>(s);
    if (position == m->bad_seek) return -1;
    m->at = position;
    return 0;
  }
  static int read(void *s, void *buffer, int size) {
    auto *m = static_cast<MemoryStream *>(s);
    const uint64_t end = std::min<uint64_t>(m->ends, m->bytes->size());
    if (m->at >= end || size <= 0) return 0;
    const auto n =
        static_cast<int>(std::min<uint64_t>({end - m->at, uint64_t(size), uint64_t(m->most)}));
    if (m->at <= m->bad_read && m->bad_read < m->at + static_cast<uint64_t>(n)) return -1;
    for (const auto &[first, last] : m->bad_blocks)
      if (m->at < (last + 1) * DVD_BLOCK_LEN && first * DVD_BLOCK_LEN < m->at + uint64_t(n))
        return -1;
    std::memcpy(buffer, m->bytes->data() + m->at, static_cast<std::size_t>(n));
    m->at += static_cast<uint64_t>(n);
    m->bytes_read += static_cast<uint64_t>(n);
    return n;
  }
  static int64_t size(void *s) {
    auto *m = static_cast<MemoryStream *>(s);
    return m->stated_size >= 0 ? m->stated_size : static_cast<int64_t>(m->bytes->size());
  }
  stream_callbacks_t callbacks() const { return {seek, read, sized ? size : nullptr}; }
};

// A disc image held in memory and opened through a MemoryStream, so that a
// test can count the blocks the reader reads.
class CountedDisc {
 public:
  explicit CountedDisc(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    stream_.bytes = &bytes_;
    callbacks_ = stream_.callbacks();
    reader_ = open_reader_stream(&stream_, &callbacks_);
  }
  ~CountedDisc() { DVDClose(reader_); }
  CountedDisc(const CountedDisc &) = delete;
  CountedDisc &operator=(const CountedDisc &) = delete;

  disc_reader_t *reader() const { return reader_; }
  uint64_t blocks_read() const { return stream_.bytes_read / DVD_BLOCK_LEN; }

 private:
  std::vector<uint8_t> bytes_;
  MemoryStream stream_;
  stream_callbacks_t callbacks_{};
  disc_reader_t *reader_ = nullptr;
};

}  // namespace kestrel::test
