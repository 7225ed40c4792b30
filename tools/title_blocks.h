// The blocks of a title's (or a menu's) stream, for the commands that write
// it: extract, rip and subtitles all read through here, so that damaged
// video stops each of them at the same place, named in the same words.
//
// Two kinds of damage stop reading:
// - a block the disc refuses: named by the first block of the failed read
//   that cannot be read (a read of many blocks fails as a whole), with the
//   VOBU that holds it and the time that VOBU plays at;
// - blocks that are not MPEG program stream packs.  Every 2048-byte block of
//   a title's or menu's video is a pack starting 00 00 01 BA, so a block of
//   zeros (what a copy writes for a block it could not read) is never one.
//   The whole run of them is named, read on until packs come back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "title_request.h"
#include "tool.h"

namespace kestrel::tool {

class TitleBlocks {
 public:
  // Reads `played` (at its first chapter, as open_played leaves it) up to
  // the end of its last chapter; `options` names the disc and the title or
  // menu.  `reader` and `played` must outlive this.
  TitleBlocks(const ReaderPtr &reader, const TitleRequest &options, const PlayedTitle &played);
  ~TitleBlocks();
  TitleBlocks(const TitleBlocks &) = delete;
  TitleBlocks &operator=(const TitleBlocks &) = delete;

  // Up to `count` blocks into `data`: their number, 0 at the end of the
  // chapters played, -1 when reading stopped on damage (failure() says where
  // and why; every later call returns -1 too).  The blocks of one call are
  // consecutive sectors of one cell, from at().
  int32_t read(unsigned char *data, int32_t count);
  // Where the last read began.
  const kestrel_stream_position_t &at() const { return at_; }
  bool failed() const { return failure_.has_value(); }
  const Failure &failure() const { return *failure_; }

 private:
  // The place of `sector` of cell `cell_index` as the message names it:
  // " (chapter 2, 00:00:02.870, VOBU at sector 225)", as the library says
  // where the sector plays in this title (or menu chain).
  std::string place(int32_t cell_index, uint32_t sector, int32_t chapter);
  // The VOBU of `cell` that holds `sector`: the last the map starts at or
  // before it, in the cell.
  std::optional<uint32_t> vobu_in(const kestrel_stream_cell_t &cell, uint32_t sector);
  // The sector the last read began at, in `cell`.
  uint32_t read_start(const kestrel_stream_cell_t &cell);
  // The title set, its VOBU address map, its video file and the disc's
  // play orders, once.
  void look_up();
  // One block of the video, through the file (not the stream): false when
  // it cannot be read.
  bool read_block(uint32_t sector, unsigned char *block);
  Failure read_failed(int32_t count);
  Failure no_packs(const unsigned char *data, int32_t index, int32_t got);

  const ReaderPtr &reader_;
  const TitleRequest &options_;
  const PlayedTitle &played_;
  int set_ = -1;                 // the title set whose video is read (0: the video manager)
  std::vector<uint32_t> vobus_;  // its VOBU address map, sorted
  FilePtr file_;                 // its video, opened when damage is met
  api::PlacesPtr places_;        // where its sectors play
  kestrel_stream_position_t at_{};
  std::optional<Failure> failure_;
};

// Whether a 2048-byte block starts as an MPEG program stream pack does.
inline bool is_pack(const unsigned char *block) {
  return block[0] == 0 && block[1] == 0 && block[2] == 1 && block[3] == 0xBA;
}

}  // namespace kestrel::tool
