// The rip's input: a title's stream in play order, read by libavformat
// through an I/O context of its own (no temporary file), remembering for
// every byte the cell of the play order it came from, and for every cell
// where it plays in the title and the presentation time its video starts at.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "progress.h"
#include "rip_time.h"
#include "title_blocks.h"
#include "title_request.h"
#include "tool.h"

namespace kestrel::tool {

class TitleInput {
 public:
  // Reads `played` (already at its first chapter) up to the end of its last
  // chapter, through TitleBlocks: damage stops it as it stops extract.
  //
  // With `read_on`, the input then goes on into the cells that follow in
  // the play order (marked `past`), for a look-ahead of at most
  // kReadOnBlocks blocks: a program stream multiplexes audio ahead of its
  // video (by half a second or so), so the audio that plays during the
  // last pictures of the range lies in the blocks after it.  The look-ahead
  // is not part of the range: a block that cannot be read or is not a
  // pack, or the title's end, simply ends the input there, and
  // stop_reading_on() ends it once the caller has what it wants.
  TitleInput(const ReaderPtr &reader, const TitleRequest &options, const PlayedTitle &played,
             bool read_on = false);
  ~TitleInput();
  TitleInput(const TitleInput &) = delete;
  TitleInput &operator=(const TitleInput &) = delete;

  AVIOContext *io() const { return io_; }
  // The cells of the play order, as the timeline places them; indexed as
  // kestrel_stream_cells numbers them (then the cells read on after a gap).
  const std::vector<CellTime> &cells() const { return cells_; }
  // Where the chapters played end, after their last picture: in 90 kHz
  // ticks from the first.
  int64_t end() const { return end_; }
  // The cell byte `pos` of the stream came from, or -1.
  int cell_at(int64_t pos) const;
  // The disc sector byte `pos` of the stream was read from, or -1.
  int64_t sector_at(int64_t pos) const;
  // Bytes read so far, and whether reading stopped on damage rather than at
  // the end; where the read that stopped began, and the line that says
  // where and why.
  int64_t bytes() const { return offset_; }
  // Of them, those of the range (the look-ahead comes after).
  int64_t range_bytes() const { return range_bytes_; }
  // Ends the look-ahead past the range (the range itself is read whole).
  void stop_reading_on() { read_on_ = 0; }
  // The most blocks read past the range: 2 MB, well over a second of the
  // fastest video a disc carries, and the audio leads by less.
  static constexpr int32_t kReadOnBlocks = 1024;
  bool failed() const { return blocks_.failed(); }
  const kestrel_stream_position_t &stopped_at() const { return blocks_.at(); }
  const Failure &failure() const { return blocks_.failure(); }
  // With --keep-going, what was skipped, said at the end (TitleBlocks).
  int report_lost(const std::string &written) { return blocks_.report_lost(written); }

 private:
  static int read(void *opaque, uint8_t *buffer, int size);
  int read_blocks(uint8_t *buffer, int blocks);
  // Past the range: blocks of the look-ahead, or 0 at its end.
  int32_t read_on(uint8_t *buffer, int32_t blocks, kestrel_stream_position_t &at);

  kestrel_stream_t *stream_;
  TitleBlocks blocks_;
  AVIOContext *io_ = nullptr;
  std::vector<CellTime> cells_;
  int64_t end_ = 0;
  // After a gap (--keep-going went on past damage), the bytes of the cell
  // read on are numbered as a cell of their own, a copy of it appended to
  // cells_, so that the timeline places the first packets after the gap by
  // their own times, as a cell's first packets, and does not run them on
  // from those before the gap.  The cell so renumbered, and its number.
  int skips_ = 0;
  int renumbered_ = -1, renumbered_as_ = -1;
  // Blocks still to be read past the range: 0 when none are.
  int32_t read_on_ = 0;
  // Where each run of bytes from one cell begins: (offset, cell).
  std::vector<std::pair<int64_t, int>> runs_;
  // Where each run of bytes from consecutive sectors begins: (offset,
  // sector).
  std::vector<std::pair<int64_t, int64_t>> sectors_;
  void note_sectors(int64_t sector);
  int64_t offset_ = 0;
  int64_t range_bytes_ = 0;
  // A block read for a request smaller than a block, handed out in pieces.
  std::vector<uint8_t> held_;
  std::size_t held_at_ = 0;
};

// libavformat's MPEG program stream demuxer numbers a private stream 1
// sub-stream by its sub-stream id (0x80 AC-3, 0xA0 LPCM, 0x20 sub-picture),
// and other streams by their start code (0x1E0 video, 0x1C0 MPEG audio).
inline bool is_stream(const AVStream *st, int id) { return st->id == id || st->id == 0x100 + id; }

// libavformat's own messages ("[mpeg @ 0x...] ...") are shown only with -v,
// as the library's are.
void show_libav_messages();

// Throws Failure when a libav call failed, with its text.
void check_av(int result, const std::string &doing);

// The title's program stream as libavformat's MPEG program stream demuxer
// reads it from a TitleInput, each packet with the cell it came from.
class TitleDemuxer {
 public:
  // Opens the demuxer over `played` (at its first chapter, played up to its
  // last) and finds its streams.  Throws Failure when the disc's video is
  // damaged before they are found: the streams past the damage would be
  // taken for absent.  `read_on` as TitleInput has it.
  TitleDemuxer(const ReaderPtr &reader, const TitleRequest &options, const PlayedTitle &played,
               bool read_on = false);
  ~TitleDemuxer();
  TitleDemuxer(const TitleDemuxer &) = delete;
  TitleDemuxer &operator=(const TitleDemuxer &) = delete;

  AVFormatContext *format() const { return format_; }
  const TitleInput &input() const { return input_; }
  void stop_reading_on() { input_.stop_reading_on(); }
  int report_lost(const std::string &written) { return input_.report_lost(written); }
  // The next packet and the cell it came from (-1 when none is known);
  // false at the end of the chapters played.  Throws Failure when the disc
  // or the demuxer fails.
  bool next(AVPacket *pkt, int &cell);
  // Every packet to the end, each handed to `each` with its cell (and
  // released after), `between` called before each read (where a command
  // answers a signal); the bytes read shown on `progress`, whose line ends
  // as stopped when reading fails.
  void read_all(Progress &progress, const std::function<void()> &between,
                const std::function<void(AVPacket *, int)> &each);

 private:
  TitleInput input_;
  std::string what_;  // "DISC: title 1"
  AVFormatContext *format_ = nullptr;
  // Each stream's last cell: a packet a parser cut from a larger one has no
  // place of its own in the stream.
  std::vector<int> last_cell_;
};

}  // namespace kestrel::tool
