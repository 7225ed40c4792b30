// What unreadable blocks of a disc's video hit, in the words of someone
// watching it: "title 1, chapter 4, 00:12:03.120-00:12:05.000: 300 blocks",
// "menu 1:1:1: 20 blocks", or "outside play: 12 blocks" for blocks that no
// title or menu plays.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "tool.h"

namespace kestrel::tool {

class DamagePlaces {
 public:
  // The play orders of every title (angle 1) and every menu chain of the
  // disc, from its information files.  `copy` (may be null) reads the same
  // video with damaged blocks as zeros, for the navigation packs that put a
  // time on a block; without it, times are those of whole cells.
  DamagePlaces(disc_reader_t *disc, disc_reader_t *copy);

  // What the blocks `first` to `last` of title set `set`'s title video
  // (domain READ_DOMAIN_TITLE_VOB, sectors from the start of its first part)
  // or of its menu video (READ_DOMAIN_MENU_VOB; set 0 is the video manager)
  // hit, one line each.
  std::vector<std::string> describe(int set, read_domain_t domain, uint32_t first,
                                    uint32_t last) const;

 private:
  struct Cell {
    std::string what;  // "title 1", "menu 1:1:2"
    int chapter = 0;   // 0 for a menu
    bool interleaved = false;
    uint32_t first = 0, last = 0;
    int64_t start = 0;  // ticks from the start of its title, -1 unknown
    int64_t ticks = 0;  // the cell's length, -1 unknown
  };
  // The cells by title set and domain (title video or menu video).
  std::map<std::pair<int, read_domain_t>, std::vector<Cell>> cells_;
  // Each title set's VOBU start sectors, in order.
  std::map<int, std::vector<uint32_t>> vobus_;
  disc_reader_t *copy_;
  // The copy's title video of each title set, opened when first needed.
  mutable std::map<int, FilePtr> files_;

  // The time in the cell at which the VOBU holding `sector` starts (or the
  // first VOBU after it, with `after`), from its navigation pack in the copy.
  std::optional<int64_t> elapsed(int set, const Cell &cell, uint32_t sector, bool after) const;
};

}  // namespace kestrel::tool
