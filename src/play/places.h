// The play map behind kestrel/sector_places.h: the cells of every title and
// menu chain by the video they lie in, and the interleaved angle blocks whose
// units the navigation packs tell apart.  sector_places.cpp builds it and
// answers queries; sector_units.cpp reads the navigation packs a query needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "kestrel/nav_types.h"
#include "kestrel/sector_places.h"
#include "kestrel/title_stream.h"
#include "util/handles.h"

namespace kestrel::places {

// A navigation pack's "no such unit" address.
inline constexpr uint32_t kNoUnit = 0x7FFFFFFF;
// VOBUs tried, nearest first, for a time: a damaged one has no pack.
inline constexpr std::size_t kTried = 16;

using Video = std::pair<int, read_domain_t>;  // a title set's title or menu video

// A cell as a place: what plays it, and where it lies in its title (chain).
struct Cell {
  kestrel_place_t place{};  // kind, title, angle, chapter, set/unit/pgc, interleaved
  uint32_t first = 0, last = 0;
  int64_t start = 0;  // ticks from the start of its title (chain), -1 unknown
  int64_t ticks = 0;  // its length, -1 unknown
  // A cell of an interleaved angle block: the block (an index into blocks)
  // and its angle there, from 0; -1 elsewhere.
  int block = -1;
  int block_angle = 0;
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
  int title = 0, chapter = 0;  // for units of no known angle
};

// Which angle each VOBU of a block belongs to (-1: not known), with the
// VOBUs' start sectors.
struct Units {
  std::vector<uint32_t> starts;
  std::vector<int> owners;
};

// The answer handed out, with what its pointers point at.
struct FoundHolder : kestrel_sector_places_t {
  std::vector<std::unique_ptr<kestrel_place_t>> held;
  std::vector<const kestrel_place_t *> list;
};

}  // namespace kestrel::places

struct kestrel_places_t {
  using Video = kestrel::places::Video;
  using Cell = kestrel::places::Cell;
  using Block = kestrel::places::Block;
  using Units = kestrel::places::Units;
  using FoundHolder = kestrel::places::FoundHolder;

  disc_reader_t *reader = nullptr;
  std::map<Video, std::vector<Cell>> cells;
  // The videos whose play order is known: the others' sectors are not said
  // to play nowhere (for all anyone knows, they play).
  std::set<Video> known;
  std::vector<Block> blocks;
  // Each video's VOBU start sectors, sorted.
  std::map<Video, std::vector<uint32_t>> vobus;
  // The title set of each title, from 1.
  std::vector<int32_t> title_sets;
  // Each video, opened when first read (null: it does not open), and its
  // size in blocks.
  std::map<Video, kestrel::FilePtr> files;
  // Each block's units, found when a query first falls in it.
  std::map<int, Units> units;

  void add_title(const title_info_t &entry, const ifo_file_t &vts, int title);
  void add_menus(const ifo_file_t &info, int set);
  bool nav_pack(const Video &video, uint32_t sector, dsi_t &dsi, pci_t *pci = nullptr);
  const Units &units_of(int block);
  std::optional<int64_t> elapsed(const Video &video, const Cell &cell, uint32_t sector, bool after);
  std::optional<uint32_t> vobu_in(const Video &video, const Cell &cell, uint32_t sector) const;
  std::optional<int64_t> vobu_time(const Video &video, const Cell &cell, uint32_t vobu);
  int32_t video_blocks(const Video &video);
  void find(const Video &video, uint32_t first, uint32_t last, FoundHolder &found);
};
