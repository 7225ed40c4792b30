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
//
// With --keep-going neither stops reading: the VOBU that holds the damage
// is left out, the stream goes on at the next VOBU the navigation data allows
// (kestrel_stream_skip: the VOBU address map, the navigation pack's next
// unit, or the next cell), and each range lost is kept for the closing
// report, which names it by title, chapter and time as the library says
// where its sectors play.  A range runs from the first damaged block to the
// end of its VOBU: each VOBU is read whole before any of it is handed out,
// and one with damage in it is left out whole, so that no picture or audio
// frame cut by the damage is written (the next VOBU starts a new group of
// pictures).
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

  // A range skipped with --keep-going: sectors of the title's (menu's)
  // video, as the cells count them, from the first damaged block to the
  // block before where reading went on (in an interleaved cell, the other
  // angles' units in between are no part of it); the cell it began in, and
  // why.
  struct Lost {
    uint32_t first = 0, last = 0;
    int32_t cell_index = 0, chapter = 0;
    std::string why;  // "unreadable from sector 250", "zeros at sectors 225-270"
  };
  const std::vector<Lost> &lost() const { return lost_; }
  // How many times reading went on past damage: the blocks handed out
  // after a change of it follow a gap.
  int skips() const { return skips_; }
  // The closing report: with nothing lost, kSuccess and not a word; else a
  // line that `written` (as messages name the output) is incomplete, a line
  // for each range lost (where it plays and its blocks), and kFailure.
  int report_lost(const std::string &written);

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
  // The first block from `start` of the failed read of at most `count`
  // blocks that cannot be read (`unreadable`) or is no pack, and the last
  // block the read covered.
  std::optional<uint32_t> first_damage(const kestrel_stream_cell_t &cell, uint32_t start,
                                       int32_t count, bool &unreadable);
  // The last block of the run of blocks that are not packs starting at
  // index `index` of the `got` blocks in `data` (which at_ places), read on
  // through the video past them; whether all of it is zeros.
  uint32_t no_pack_run(const unsigned char *data, int32_t index, int32_t got, bool &zeros);
  // --keep-going: the next VOBU of the stream into held_, whole: 1, or
  // 1 with nothing held when damage in it was skipped; 0 at the end of the
  // chapters played; -1 when reading failed and no damage is found
  // (failure() says why).
  int32_t gather();
  // Reading goes on past `last` (the last damaged block, of cell `cell`)
  // through the stream; the range lost, from `first`, is noted.
  void skip_past(uint32_t first, uint32_t last, int32_t cell, const std::string &why);
  void note_lost(uint32_t first, uint32_t last, int32_t cell, const std::string &why);
  // The VOBU gathered, handed out from held_from_.
  std::vector<unsigned char> held_;
  int32_t held_from_ = 0, held_count_ = 0;
  kestrel_stream_position_t held_at_{};
  std::vector<Lost> lost_;
  int skips_ = 0;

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
