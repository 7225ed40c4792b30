// What unreadable blocks of a disc's video hit, in the words of someone
// watching it: "title 1, chapter 4, 00:12:03.120-00:12:05.000: 300 blocks",
// "menu 1:1:1: 20 blocks", or "outside play: 12 blocks" for blocks that no
// title or menu plays.
//
// Everything is read from the backup's copy, never from the damaged disc: its
// information files are whole wherever a block was taken from a backup file,
// and its unreadable blocks are zeros, so naming the damage costs no failing
// read of a drive.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/kestrel.h"
#include "tool.h"

namespace kestrel::tool {

class DamagePlaces {
 public:
  // The play orders of every title (each angle) and every menu chain of the
  // disc `copy` (may be null: nothing is then known), from its information
  // files; its navigation packs put a time on a block and tell which angle
  // a unit of an angle block is.  Without them, times are those of whole
  // cells.
  explicit DamagePlaces(disc_reader_t *copy);

  // What the blocks `first` to `last` of title set `set`'s title video
  // (domain READ_DOMAIN_TITLE_VOB, sectors from the start of its first part)
  // or of its menu video (READ_DOMAIN_MENU_VOB; set 0 is the video manager)
  // hit, one line each.
  std::vector<std::string> describe(int set, read_domain_t domain, uint32_t first,
                                    uint32_t last) const;

 private:
  struct Cell {
    std::string what;  // "title 1", "title 1, angle 2", "menu 1:1:2"
    int chapter = 0;   // 0 for a menu
    bool interleaved = false;
    uint32_t first = 0, last = 0;
    int64_t start = 0;  // ticks from the start of its title, -1 unknown
    int64_t ticks = 0;  // the cell's length, -1 unknown
    // A cell of an interleaved angle block: the block (an index into
    // blocks_) and its angle there, from 0; -1 elsewhere.
    int block = -1;
    int angle = 0;
  };
  // An interleaved angle block: the cells of its angles, whose units
  // alternate on the disc.
  struct Block {
    int set = 0;
    uint32_t first = 0, last = 0;  // every angle's sectors lie between
    struct Angle {
      bool present = false;  // the angle's play order reaches the block
      uint32_t first = 0, last = 0, first_unit_end = 0;
      uint16_t vob_id = 0;
      uint8_t cell_id = 0;
    };
    std::vector<Angle> angles;
    std::string what;  // "title 1, chapter 2", for units of no known angle
  };
  // Which angle each VOBU of a block belongs to (-1: not known), with the
  // VOBUs' start sectors.
  struct Units {
    std::vector<uint32_t> starts;
    std::vector<int> owners;
  };

  // The cells by title set and domain (title video or menu video).
  std::map<std::pair<int, read_domain_t>, std::vector<Cell>> cells_;
  // The title sets and domains whose play order is known: the others' damage
  // is not named (it is not outside play for all anyone knows).
  std::set<std::pair<int, read_domain_t>> known_;
  std::vector<Block> blocks_;
  // Each title set's VOBU start sectors, in order.
  std::map<int, std::vector<uint32_t>> vobus_;
  disc_reader_t *copy_;
  // The copy's title video of each title set, opened when first needed.
  mutable std::map<int, FilePtr> files_;
  // Each block's units, found when damage first falls in it.
  mutable std::map<int, Units> units_;

  void add_title(const ifo_file_t &vmg, const std::map<int, IfoPtr> &sets, int title);
  // The navigation pack at `sector` of the copy's title video, if it reads.
  bool nav_pack(int set, uint32_t sector, dsi_t &dsi, pci_t *pci = nullptr) const;
  const Units &units(int block) const;
  // The time in the cell at which the VOBU holding `sector` starts (or the
  // first VOBU after it, with `after`), from its navigation pack in the copy;
  // in an angle block, from the VOBUs of the cell's own angle only.
  std::optional<int64_t> elapsed(int set, const Cell &cell, uint32_t sector, bool after) const;
};

}  // namespace kestrel::tool
