// What unreadable blocks of a disc's video hit, in the words of someone
// watching it: "title 1, chapter 4, 00:12:03.120-00:12:05.000: 300 blocks",
// "menu 1:1:1: 20 blocks", or "outside play: 12 blocks" for blocks that no
// title or menu plays.  The library says where the blocks play
// (kestrel_places_find); this only words its answer.
//
// Everything is read from the backup's copy, never from the damaged disc: its
// information files are whole wherever a block was taken from a backup file,
// and its unreadable blocks are zeros, so naming the damage costs no failing
// read of a drive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "tool.h"

namespace kestrel::tool {

class DamagePlaces {
 public:
  // The play orders of the disc `copy` (may be null: nothing is then known).
  explicit DamagePlaces(disc_reader_t *copy);

  // What the blocks `first` to `last` of title set `set`'s title video
  // (domain READ_DOMAIN_TITLE_VOB, sectors from the start of its first part)
  // or of its menu video (READ_DOMAIN_MENU_VOB; set 0 is the video manager)
  // hit, one line each.
  std::vector<std::string> describe(int set, read_domain_t domain, uint32_t first,
                                    uint32_t last) const;

 private:
  api::PlacesPtr places_;
};

}  // namespace kestrel::tool
