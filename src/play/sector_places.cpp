// Where a run of sectors plays: every title's play order at each of its
// angles and every menu chain's cells, taken once from the information
// files; navigation packs read when a query needs a time inside a cell or
// the angle of an interleaved block's unit.
#include "kestrel/sector_places.h"

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "io/disc_reader.h"
#include "kestrel/nav_read.h"
#include "kestrel/time.h"
#include "play/plan.h"
#include "util/diagnostics.h"
#include "util/handles.h"

namespace {

using namespace kestrel;

// A navigation pack's "no such unit" address.
constexpr uint32_t kNoUnit = 0x7FFFFFFF;
// VOBUs tried, nearest first, for a time: a damaged one has no pack.
constexpr std::size_t kTried = 16;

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

int64_t cell_ticks(const kestrel_stream_cell_t &c) {
  return c.frames < 0 ? -1 : c.frames * kestrel_frame_ticks(c.rate);
}

}  // namespace

struct kestrel_places_t {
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
  std::map<Video, FilePtr> files;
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

namespace {

// The play order of every angle of a title, as the plan has it, without a
// message: a title that cannot be planned leaves its video not known.
std::vector<std::vector<kestrel_stream_cell_t>> title_angles(const ifo_file_t &vts,
                                                             const title_info_t &entry, int title) {
  Plan plan;
  std::string why;
  std::vector<std::vector<kestrel_stream_cell_t>> played;
  if (!plan_title(vts, entry, title, plan, why)) return played;
  const int angles = std::clamp<int>(entry.nr_of_angles, 1, 9);
  played.resize(static_cast<std::size_t>(angles));
  for (int angle = 1; angle <= angles; ++angle)
    for (const PlanSlot &slot : plan.slots)
      played[static_cast<std::size_t>(angle - 1)].push_back(slot.choices[slot.choice(angle)].shown);
  return played;
}

}  // namespace

// A title's cells, at every angle: angle 1's all, each other angle's where
// they differ from angle 1's (in its angle blocks).  A cell of an
// interleaved block is tied to the block, so that its units can be told
// from the other angles'.
void kestrel_places_t::add_title(const title_info_t &entry, const ifo_file_t &vts, int title) {
  const int set = entry.title_set_nr;
  known.insert({set, READ_DOMAIN_TITLE_VOB});
  const std::vector<std::vector<kestrel_stream_cell_t>> played = title_angles(vts, entry, title);
  if (played.empty()) return;
  const std::vector<kestrel_stream_cell_t> &first_angle = played[0];
  std::vector<Cell> &out = cells[{set, READ_DOMAIN_TITLE_VOB}];
  const int angles = static_cast<int>(played.size());
  for (int angle = 1; angle <= angles; ++angle) {
    const auto &order = played[static_cast<std::size_t>(angle - 1)];
    int64_t at = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      const kestrel_stream_cell_t &c = order[i];
      const int64_t ticks = cell_ticks(c);
      // In an angle block, the cells of the angles differ; elsewhere every
      // angle plays angle 1's cell, named once.
      bool in_block = false;
      for (const auto &other : played)
        if (i < other.size() &&
            (other[i].first_sector != c.first_sector || other[i].last_sector != c.last_sector))
          in_block = true;
      const bool shared = angle > 1 && i < first_angle.size() &&
                          first_angle[i].first_sector == c.first_sector &&
                          first_angle[i].last_sector == c.last_sector;
      Cell cell;
      cell.place.kind = KESTREL_PLACE_TITLE;
      cell.place.title = title;
      cell.place.angle = in_block ? angle : 0;
      cell.place.chapter = c.chapter;
      cell.place.interleaved = c.interleaved != 0 ? 1 : 0;
      cell.first = c.first_sector;
      cell.last = c.last_sector;
      cell.start = at;
      cell.ticks = ticks;
      at = at < 0 || ticks < 0 ? -1 : at + ticks;
      if (shared) continue;
      if (cell.place.interleaved && in_block) {
        // The block: the cells at this place in every angle's play order.
        Block block;
        block.set = set;
        block.first = UINT32_MAX;
        block.title = title;
        block.chapter = c.chapter;
        for (const auto &other : played) {
          Block::Angle a;
          if (i < other.size()) {
            const kestrel_stream_cell_t &o = other[i];
            a.present = true;
            a.first = o.first_sector;
            a.last = o.last_sector;
            a.first_unit_end = o.last_sector;
            // The plan made the cell from this record, so it is there.
            const pgc_t *pgc = vts.vts_pgcit->pgci_srp[o.pgcn - 1].pgc;
            a.first_unit_end = pgc->cell_playback[o.cell - 1].first_ilvu_end_sector;
            if (pgc->cell_position != nullptr) {
              a.vob_id = pgc->cell_position[o.cell - 1].vob_id_nr;
              a.cell_id = pgc->cell_position[o.cell - 1].cell_nr;
            }
            block.first = std::min(block.first, a.first);
            block.last = std::max(block.last, a.last);
          }
          block.angles.push_back(a);
        }
        const auto same = std::find_if(blocks.begin(), blocks.end(), [&](const Block &b) {
          return b.set == set && b.first == block.first && b.last == block.last;
        });
        cell.block = static_cast<int>(same - blocks.begin());
        if (same == blocks.end()) blocks.push_back(std::move(block));
        cell.block_angle = angle - 1;
      }
      out.push_back(cell);
    }
  }
}

// Every menu chain's cells, in their order.  Language units that name one
// table play the same cells: the first names them, and a disc of many such
// units costs one table.  The cells come from the chain's own table, which
// the information file already holds.
void kestrel_places_t::add_menus(const ifo_file_t &info, int set) {
  const Video video{set, READ_DOMAIN_MENU_VOB};
  known.insert(video);
  const vobu_admap_t *map = info.menu_vobu_admap;
  if (map != nullptr && map->vobu_start_sectors != nullptr &&
      map->last_byte + 1 >= VOBU_ADMAP_SIZE) {
    std::vector<uint32_t> &starts = vobus[video];
    starts.assign(map->vobu_start_sectors,
                  map->vobu_start_sectors + (map->last_byte + 1 - VOBU_ADMAP_SIZE) / 4);
    std::sort(starts.begin(), starts.end());
  }
  const pgci_ut_t *menus = info.pgci_ut;
  if (menus == nullptr || menus->lu == nullptr) return;
  std::set<const pgcit_t *> seen;
  for (int u = 0; u < menus->nr_of_lus; ++u) {
    const pgcit_t *chains = menus->lu[u].pgcit;
    if (chains == nullptr || chains->pgci_srp == nullptr || !seen.insert(chains).second) continue;
    for (int p = 0; p < chains->nr_of_pgci_srp; ++p) {
      const pgc_t *pgc = chains->pgci_srp[p].pgc;
      if (pgc == nullptr || pgc->cell_playback == nullptr) continue;
      std::vector<Cell> &out = cells[video];
      int64_t at = 0;
      for (int i = 0; i < pgc->nr_of_cells; ++i) {
        const cell_playback_t &c = pgc->cell_playback[i];
        // A cell plays in the last program that starts at or before it.
        int program = 1;
        for (int k = 1; pgc->program_map != nullptr && k <= pgc->nr_of_programs; ++k)
          if (pgc->program_map[k - 1] <= i + 1) program = k;
        int rate = 0;
        const int64_t frames = kestrel_time_frames(&c.playback_time, &rate);
        const int64_t ticks = frames < 0 ? -1 : frames * kestrel_frame_ticks(rate);
        Cell cell;
        cell.place.kind = KESTREL_PLACE_MENU;
        cell.place.chapter = program;
        cell.place.title_set = set;
        cell.place.unit = u + 1;
        cell.place.pgc = p + 1;
        cell.first = c.first_sector;
        cell.last = c.last_sector;
        cell.start = at;
        cell.ticks = ticks;
        out.push_back(cell);
        at = at < 0 || ticks < 0 ? -1 : at + ticks;
      }
    }
  }
}

int32_t kestrel_places_t::video_blocks(const Video &video) {
  auto &file = files[video];
  if (!file) file.reset(DVDOpenFile(reader, video.first, video.second));
  return file ? DVDFileSize(file.get()) : -1;
}

bool kestrel_places_t::nav_pack(const Video &video, uint32_t sector, dsi_t &dsi, pci_t *pci) {
  if (sector > INT32_MAX || video_blocks(video) < 0) return false;
  unsigned char block[DVD_BLOCK_LEN];
  pci_t unused;
  return KestrelBlocks(files[video].get(), static_cast<int32_t>(sector), 1, block) == 1 &&
         kestrel_nav_pack(block, pci != nullptr ? pci : &unused, &dsi) == 0;
}

// The units of an interleaved block by angle.  Every navigation pack that
// reads says which cell its VOBU is of, where its unit ends, where its
// angle's next unit lies and how long it is, and where every other angle's
// next unit lies: a unit whose own packs are lost is still known from the
// units before it.  The first unit of each angle comes from the cell's
// record.  What a VOBU says of itself outweighs what others say of it.
const Units &kestrel_places_t::units_of(int index) {
  const auto cached = units.find(index);
  if (cached != units.end()) return cached->second;
  Units &found = units[index];
  const Block &block = blocks[static_cast<std::size_t>(index)];
  const Video video{block.set, READ_DOMAIN_TITLE_VOB};
  const auto map = vobus.find(video);
  if (map == vobus.end() || block.first > block.last) return found;
  const std::vector<uint32_t> &all = map->second;
  const auto begin = std::lower_bound(all.begin(), all.end(), block.first);
  const auto end = std::upper_bound(all.begin(), all.end(), block.last);
  found.starts.assign(begin, end);
  found.owners.assign(found.starts.size(), -1);
  std::vector<int> weights(found.starts.size(), 0);
  // Gives the VOBUs that start in [from, to] to `angle`, unless a weightier
  // claim has them.  A unit holds a few VOBUs: a claim of more than
  // kUnitVobus, which only damaged packs make, is cut there, so that the
  // claims cost no more than that for each pack.
  constexpr int kUnitVobus = 256;
  const auto claim = [&](uint64_t from, uint64_t to, int angle, int weight) {
    if (from > block.last || to < from) return;
    auto at = std::lower_bound(found.starts.begin(), found.starts.end(), from);
    for (int n = 0; at != found.starts.end() && *at <= to && n < kUnitVobus; ++at, ++n) {
      const auto k = static_cast<std::size_t>(at - found.starts.begin());
      if (weights[k] > weight) continue;
      weights[k] = weight;
      found.owners[k] = angle;
    }
  };
  const int angles = static_cast<int>(block.angles.size());
  for (int a = 0; a < angles; ++a) {
    const Block::Angle &angle = block.angles[static_cast<std::size_t>(a)];
    if (angle.present && angle.first_unit_end >= angle.first && angle.first_unit_end <= angle.last)
      claim(angle.first, angle.first_unit_end, a, 1);
  }
  for (const uint32_t start : found.starts) {
    dsi_t dsi;
    if (!nav_pack(video, start, dsi)) continue;
    int own = -1;
    for (int a = 0; a < angles; ++a) {
      const Block::Angle &angle = block.angles[static_cast<std::size_t>(a)];
      if (angle.present && angle.cell_id != 0 && dsi.dsi_gi.vobu_vob_idn == angle.vob_id &&
          dsi.dsi_gi.vobu_c_idn == angle.cell_id && start >= angle.first && start <= angle.last)
        own = a;
    }
    if (own < 0) continue;
    const sml_pbi_t &pbi = dsi.sml_pbi;
    if (pbi.nxt_ilvu_sa != 0 && pbi.nxt_ilvu_sa != kNoUnit && pbi.nxt_ilvu_size != 0)
      claim(uint64_t{start} + pbi.nxt_ilvu_sa,
            uint64_t{start} + pbi.nxt_ilvu_sa + pbi.nxt_ilvu_size - 1, own, 2);
    for (int a = 0; a < std::min(angles, 9); ++a) {
      const sml_agl_data_t &next = dsi.sml_agli.angles[a];
      if (a == own || next.address == 0 || next.address == kNoUnit || next.size == 0) continue;
      claim(uint64_t{start} + next.address, uint64_t{start} + next.address + next.size - 1, a, 2);
    }
    claim(start, uint64_t{start} + pbi.ilvu_ea, own, 3);
    claim(start, start, own, 4);
  }
  return found;
}

// The time in the cell at which the VOBU holding `sector` starts (or the
// first VOBU after it, with `after`), from its navigation pack; in an angle
// block, from the VOBUs of the cell's own angle only.  A VOBU before the one
// that holds the sector, whose pack is lost: the time is at least where the
// VOBU that reads ends, when its pack says how long it shows.
std::optional<int64_t> kestrel_places_t::elapsed(const Video &video, const Cell &cell,
                                                 uint32_t sector, bool after) {
  const auto map = vobus.find(video);
  if (map == vobus.end()) return std::nullopt;
  const std::vector<uint32_t> &starts = cell.block >= 0 ? units_of(cell.block).starts : map->second;
  const auto ours = [&](std::vector<uint32_t>::const_iterator at) {
    if (cell.block < 0) return true;
    const Units &u = units_of(cell.block);
    return u.owners[static_cast<std::size_t>(at - u.starts.begin())] == cell.block_angle;
  };
  std::vector<uint32_t> tried;
  if (after) {
    for (auto at = std::upper_bound(starts.begin(), starts.end(), sector);
         at != starts.end() && *at <= cell.last && tried.size() < kTried; ++at)
      if (ours(at)) tried.push_back(*at);
  } else {
    for (auto at = std::upper_bound(starts.begin(), starts.end(), sector);
         at != starts.begin() && *(at - 1) >= cell.first && tried.size() < kTried; --at)
      if (ours(at - 1)) tried.push_back(*(at - 1));
  }
  for (std::size_t k = 0; k < tried.size(); ++k) {
    dsi_t dsi;
    pci_t pci;
    if (!nav_pack(video, tried[k], dsi, &pci)) continue;
    int64_t ticks = kestrel_time_pts(&dsi.dsi_gi.c_eltm);
    if (ticks < 0) continue;
    const uint32_t s_ptm = pci.pci_gi.vobu_s_ptm, e_ptm = pci.pci_gi.vobu_e_ptm;
    if (!after && k > 0 && e_ptm > s_ptm) ticks += e_ptm - s_ptm;
    return ticks;
  }
  return std::nullopt;
}

// The VOBU of `cell` that holds `sector`: the last the map starts at or
// before it, in the cell.
std::optional<uint32_t> kestrel_places_t::vobu_in(const Video &video, const Cell &cell,
                                                  uint32_t sector) const {
  const auto map = vobus.find(video);
  if (map == vobus.end()) return std::nullopt;
  const std::vector<uint32_t> &starts = map->second;
  const auto after = std::upper_bound(starts.begin(), starts.end(), sector);
  if (after == starts.begin() || *(after - 1) < cell.first) return std::nullopt;
  return *(after - 1);
}

// The time in the cell the VOBU at `vobu` starts at, exactly: its pack's
// elapsed time; or, where that is lost, the elapsed time and length of the
// VOBU played just before it, which ends where it starts: the one right
// before it on the disc, or in an angle block the angle's VOBU before it in
// its unit, or the last of its angle's previous unit, whose pack points at
// it.
std::optional<int64_t> kestrel_places_t::vobu_time(const Video &video, const Cell &cell,
                                                   uint32_t vobu) {
  dsi_t dsi;
  pci_t pci;
  if (nav_pack(video, vobu, dsi)) {
    const int64_t ticks = kestrel_time_pts(&dsi.dsi_gi.c_eltm);
    if (ticks >= 0) return ticks;
  }
  if (vobu == cell.first) return 0;
  // In an angle block, the VOBU before it on the disc may be another
  // angle's, whose time is not this angle's: the angle's own VOBUs alone.
  const std::vector<uint32_t> &starts =
      cell.block >= 0 ? units_of(cell.block).starts : vobus[video];
  const auto ours = [&](std::vector<uint32_t>::const_iterator at) {
    if (cell.block < 0) return true;
    const Units &u = units_of(cell.block);
    return u.owners[static_cast<std::size_t>(at - u.starts.begin())] == cell.block_angle;
  };
  // A few of them are tried, no more: the others' are passed over unread.
  std::size_t tried = 0;
  for (auto before = std::lower_bound(starts.begin(), starts.end(), vobu);
       before != starts.begin() && *(before - 1) >= cell.first && tried < kTried; --before) {
    if (!ours(before - 1)) continue;
    ++tried;
    const uint32_t sector = *(before - 1);
    if (!nav_pack(video, sector, dsi, &pci)) continue;
    const bool next_on_disc = uint64_t{sector} + dsi.dsi_gi.vobu_ea + 1 == vobu;
    const bool next_unit =
        cell.place.interleaved != 0 && uint64_t{sector} + dsi.sml_pbi.nxt_ilvu_sa == vobu;
    if (!next_on_disc && !next_unit) continue;
    const int64_t ticks = kestrel_time_pts(&dsi.dsi_gi.c_eltm);
    if (ticks < 0 || pci.pci_gi.vobu_e_ptm <= pci.pci_gi.vobu_s_ptm) return std::nullopt;
    return ticks + (int64_t{pci.pci_gi.vobu_e_ptm} - pci.pci_gi.vobu_s_ptm);
  }
  return std::nullopt;
}

void kestrel_places_t::find(const Video &video, uint32_t first, uint32_t last, FoundHolder &found) {
  const auto add = [&](const kestrel_place_t &place) {
    for (const auto &p : found.held)
      if (p->kind == place.kind && p->title == place.title && p->angle == place.angle &&
          p->chapter == place.chapter && p->title_set == place.title_set && p->unit == place.unit &&
          p->pgc == place.pgc && p->sectors == place.sectors &&
          p->start_ticks == place.start_ticks && p->end_ticks == place.end_ticks &&
          p->first_sector == place.first_sector)
        return;
    auto held = std::make_unique<kestrel_place_t>(place);
    held->size = sizeof(kestrel_place_t);
    found.held.push_back(std::move(held));
  };
  std::vector<std::pair<uint32_t, uint32_t>> played;
  // In each angle block met, the queried sectors of each angle's units, and
  // those of units of no known angle.
  struct Hit {
    std::vector<uint64_t> count;
    std::vector<uint32_t> low, high;
    uint64_t unknown = 0;
    uint32_t unknown_low = UINT32_MAX, unknown_high = 0;
  };
  std::map<int, Hit> hits;
  const auto hit = [&](int index) -> const Hit & {
    const auto had = hits.find(index);
    if (had != hits.end()) return had->second;
    const Block &block = blocks[static_cast<std::size_t>(index)];
    const Units &u = units_of(index);
    Hit &h = hits[index];
    h.count.assign(block.angles.size(), 0);
    h.low.assign(block.angles.size(), UINT32_MAX);
    h.high.assign(block.angles.size(), 0);
    const auto unknown = [&](uint32_t a, uint32_t b) {
      h.unknown += uint64_t{b} - a + 1;
      h.unknown_low = std::min(h.unknown_low, a);
      h.unknown_high = std::max(h.unknown_high, b);
    };
    const uint32_t from = std::max(first, block.first), to = std::min(last, block.last);
    for (std::size_t k = 0; k < u.starts.size() && from <= to; ++k) {
      const uint32_t vobu_last = k + 1 < u.starts.size() ? u.starts[k + 1] - 1 : block.last;
      const uint32_t a = std::max(from, u.starts[k]), b = std::min(to, vobu_last);
      if (a > b) continue;
      const int owner = u.owners[k];
      if (owner < 0) {
        unknown(a, b);
        continue;
      }
      const auto o = static_cast<std::size_t>(owner);
      h.count[o] += b - a + 1;
      h.low[o] = std::min(h.low[o], a);
      h.high[o] = std::max(h.high[o], b);
    }
    // Sectors before the block's first VOBU (a map that misses it): not known.
    if (from <= to && (u.starts.empty() || from < u.starts.front()))
      unknown(from, u.starts.empty() ? to : std::min(to, u.starts.front() - 1));
    return h;
  };
  const auto listed = cells.find(video);
  const std::vector<Cell> none;
  for (const Cell &cell : listed == cells.end() ? none : listed->second) {
    uint32_t from = std::max(first, cell.first), to = std::min(last, cell.last);
    if (from > to) continue;
    played.emplace_back(from, to);
    uint64_t count = uint64_t{to} - from + 1;
    if (cell.block >= 0) {
      // Only this angle's units: the others' sectors lie between them.
      const Hit &h = hit(cell.block);
      const auto a = static_cast<std::size_t>(cell.block_angle);
      if (h.count[a] == 0) continue;
      count = h.count[a];
      from = h.low[a];
      to = h.high[a];
    }
    kestrel_place_t place = cell.place;
    place.sectors = static_cast<int64_t>(count);
    place.first_sector = from;
    place.last_sector = to;
    place.start_ticks = place.end_ticks = -1;
    if (cell.start >= 0 && cell.ticks >= 0) {
      // From the VOBU that holds the first sector to the start of the first
      // whole VOBU after the last; the cell's own bounds where those packs
      // cannot be read.
      const int64_t begin =
          from == cell.first ? 0 : elapsed(video, cell, from, false).value_or(int64_t{0});
      const int64_t end =
          to == cell.last ? cell.ticks : elapsed(video, cell, to, true).value_or(cell.ticks);
      place.start_ticks = cell.start + begin;
      place.end_ticks = cell.start + std::max(begin, end);
    }
    place.vobu = place.vobu_ticks = -1;
    const std::optional<uint32_t> vobu = vobu_in(video, cell, from);
    const std::optional<int64_t> at = vobu                 ? vobu_time(video, cell, *vobu)
                                      : from == cell.first ? std::optional<int64_t>(0)
                                                           : std::nullopt;
    if (vobu) place.vobu = *vobu;
    if (at && cell.start >= 0) place.vobu_ticks = cell.start + *at;
    add(place);
  }
  for (const auto &[index, h] : hits) {
    if (h.unknown == 0) continue;
    const Block &block = blocks[static_cast<std::size_t>(index)];
    kestrel_place_t place{};
    place.kind = KESTREL_PLACE_UNKNOWN_ANGLE;
    place.title = block.title;
    place.chapter = block.chapter;
    place.interleaved = 1;
    place.sectors = static_cast<int64_t>(h.unknown);
    place.first_sector = h.unknown_low;
    place.last_sector = h.unknown_high;
    place.start_ticks = place.end_ticks = place.vobu = place.vobu_ticks = -1;
    add(place);
  }
  // The sectors no cell covers.
  std::sort(played.begin(), played.end());
  uint64_t outside = 0;
  uint64_t next = first;
  int64_t low = -1, high = -1;
  const auto nothing = [&](uint64_t a, uint64_t b) {
    outside += b - a + 1;
    if (low < 0) low = static_cast<int64_t>(a);
    high = static_cast<int64_t>(b);
  };
  for (const auto &[from, to] : played) {
    if (from > next) nothing(next, from - 1);
    next = std::max<uint64_t>(next, uint64_t{to} + 1);
  }
  if (next <= last) nothing(next, last);
  if (outside > 0) {
    kestrel_place_t place{};
    place.kind = KESTREL_PLACE_OUTSIDE;
    place.sectors = static_cast<int64_t>(outside);
    place.first_sector = static_cast<uint32_t>(low);
    place.last_sector = static_cast<uint32_t>(high);
    place.start_ticks = place.end_ticks = place.vobu = place.vobu_ticks = -1;
    add(place);
  }
}

extern "C" {

kestrel_places_t *kestrel_places_open(disc_reader_t *reader) {
  if (reader == nullptr || called_from_logger(reader, "kestrel_places_open")) return nullptr;
  try {
    auto places = std::make_unique<kestrel_places_t>();
    places->reader = reader;
    IfoPtr vmg(ifoOpen(reader, 0));
    if (!vmg || vmg->vmgi_mat == nullptr) {
      report(reader->log, KESTREL_LOG_ERROR,
             "libkestrel: The disc's video manager cannot be read: where sectors play is not "
             "known.\n");
      return nullptr;
    }
    const int sets = std::min<int>(vmg->vmgi_mat->vmg_nr_of_title_sets, 99);
    std::map<int, IfoPtr> opened;
    for (int set = 1; set <= sets; ++set) {
      file_stat_t stat;
      if (DVDFileStat(reader, set, READ_DOMAIN_IFO, &stat) != 0 &&
          DVDFileStat(reader, set, READ_DOMAIN_BUP, &stat) != 0)
        continue;
      IfoPtr ifo(ifoOpen(reader, set));
      if (ifo && ifo->vtsi_mat != nullptr) opened[set] = std::move(ifo);
    }
    const tt_srpt_t *titles = vmg->tt_srpt;
    const int count =
        titles != nullptr && titles->title != nullptr ? std::min<int>(titles->nr_of_srpts, 99) : 0;
    for (int t = 1; t <= count; ++t) {
      const title_info_t &entry = titles->title[t - 1];
      places->title_sets.push_back(entry.title_set_nr);
      const auto vts = opened.find(entry.title_set_nr);
      if (vts != opened.end()) places->add_title(entry, *vts->second, t);
    }
    for (int set = 0; set <= sets; ++set) {
      const auto found = opened.find(set);
      const ifo_file_t *info = set == 0                ? vmg.get()
                               : found == opened.end() ? nullptr
                                                       : found->second.get();
      if (info == nullptr) continue;
      places->add_menus(*info, set);
      const vobu_admap_t *map = info->vts_vobu_admap;
      if (set != 0 && map != nullptr && map->vobu_start_sectors != nullptr &&
          map->last_byte + 1 >= VOBU_ADMAP_SIZE) {
        std::vector<uint32_t> &starts = places->vobus[{set, READ_DOMAIN_TITLE_VOB}];
        starts.assign(map->vobu_start_sectors,
                      map->vobu_start_sectors + (map->last_byte + 1 - VOBU_ADMAP_SIZE) / 4);
        std::sort(starts.begin(), starts.end());
      }
    }
    return places.release();
  } catch (const std::bad_alloc &) {
    report(reader->log, KESTREL_LOG_ERROR,
           "libkestrel: Out of memory taking the disc's play orders.\n");
    return nullptr;
  }
}

kestrel_sector_places_t *kestrel_places_find(kestrel_places_t *places, int32_t title_set,
                                             read_domain_t domain, uint32_t first, uint32_t last) {
  if (places == nullptr || called_from_logger(places->reader, "kestrel_places_find"))
    return nullptr;
  const log_sink_t &log = places->reader->log;
  if (domain != READ_DOMAIN_TITLE_VOB && domain != READ_DOMAIN_MENU_VOB) {
    report(log, KESTREL_LOG_ERROR,
           "libkestrel: Where sectors play is asked of a title's or a menu's video alone.\n");
    return nullptr;
  }
  const int lowest = domain == READ_DOMAIN_TITLE_VOB ? 1 : 0;
  if (title_set < lowest || title_set > 99) {
    report(log, KESTREL_LOG_ERROR, "libkestrel: There is no title set %d with a %s video.\n",
           title_set, domain == READ_DOMAIN_TITLE_VOB ? "title" : "menu");
    return nullptr;
  }
  if (last < first) {
    report(log, KESTREL_LOG_ERROR,
           "libkestrel: Sectors %u to %u: the last comes before the first.\n", first, last);
    return nullptr;
  }
  try {
    auto found = std::make_unique<FoundHolder>();
    kestrel_sector_places_t &answer = *found;
    answer = {};
    answer.size = sizeof(kestrel_sector_places_t);
    const Video video{title_set, domain};
    if (places->known.count(video) != 0) {
      answer.known = 1;
      const int32_t blocks = places->video_blocks(video);
      if (blocks >= 0 && last >= static_cast<uint32_t>(blocks)) {
        report(log, KESTREL_LOG_ERROR,
               "libkestrel: Sectors %u to %u: the video of title set %d holds %d.\n", first, last,
               title_set, blocks);
        return nullptr;
      }
      places->find(video, first, last, *found);
    }
    for (const auto &p : found->held) found->list.push_back(p.get());
    answer.place_count = static_cast<int32_t>(found->list.size());
    answer.places = found->list.data();
    return found.release();
  } catch (const std::bad_alloc &) {
    report(log, KESTREL_LOG_ERROR, "libkestrel: Out of memory finding where sectors play.\n");
    return nullptr;
  }
}

int32_t kestrel_places_title_set(const kestrel_places_t *places, int32_t title) {
  if (places == nullptr || title < 1 || title > static_cast<int32_t>(places->title_sets.size()))
    return -1;
  return places->title_sets[static_cast<std::size_t>(title - 1)];
}

void kestrel_sector_places_free(kestrel_sector_places_t *found) {
  delete static_cast<FoundHolder *>(found);
}

void kestrel_places_close(kestrel_places_t *places) { delete places; }

}  // extern "C"
