// The rip's input: a title's stream in play order, read by libavformat
// through an I/O context of its own (no temporary file), remembering for
// every byte the cell of the play order it came from, and for every cell
// where it plays in the title and the presentation time its video starts at.
#pragma once

extern "C" {
#include <libavformat/avio.h>
}

#include <cstdint>
#include <vector>

#include "kestrel/kestrel.h"
#include "rip_time.h"

namespace kestrel::tool {

class TitleInput {
 public:
  // Reads `stream` (already at its first chapter) up to the end of chapter
  // `last`.
  TitleInput(kestrel_stream_t *stream, int last);
  ~TitleInput();
  TitleInput(const TitleInput &) = delete;
  TitleInput &operator=(const TitleInput &) = delete;

  AVIOContext *io() const { return io_; }
  // The cells of the play order, as the timeline places them; indexed as
  // kestrel_stream_cells numbers them.
  const std::vector<CellTime> &cells() const { return cells_; }
  // The cell byte `pos` of the stream came from, or -1.
  int cell_at(int64_t pos) const;
  // Bytes read so far, and whether reading stopped on a failure (the
  // library said why) rather than at the end; where it stopped.
  int64_t bytes() const { return offset_; }
  bool failed() const { return failed_; }
  uint32_t stopped_at() const { return stopped_at_; }

 private:
  static int read(void *opaque, uint8_t *buffer, int size);
  int read_blocks(uint8_t *buffer, int blocks);

  kestrel_stream_t *stream_;
  int last_;
  AVIOContext *io_ = nullptr;
  std::vector<CellTime> cells_;
  // Where each run of bytes from one cell begins: (offset, cell).
  std::vector<std::pair<int64_t, int>> runs_;
  int64_t offset_ = 0;
  // A block read for a request smaller than a block, handed out in pieces.
  std::vector<uint8_t> held_;
  std::size_t held_at_ = 0;
  bool failed_ = false;
  uint32_t stopped_at_ = 0;
};

}  // namespace kestrel::tool
