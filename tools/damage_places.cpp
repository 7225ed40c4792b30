#include "damage_places.h"

#include <algorithm>

#include "disc_info.h"

namespace kestrel::tool {

namespace {

// A navigation pack's "no such unit" address.
constexpr uint32_t kNoUnit = 0x7FFFFFFF;

// The playback record and position of cell `cell` (from 1) of program chain
// `pgcn` (from 1) of a title set, or null where the tables do not hold it.
const pgc_t *title_chain(const ifo_file_t *ifo, int32_t pgcn, int32_t cell) {
  const pgcit_t *chains = ifo ? ifo->vts_pgcit : nullptr;
  if (chains == nullptr || chains->pgci_srp == nullptr || pgcn < 1 || pgcn > chains->nr_of_pgci_srp)
    return nullptr;
  const pgc_t *pgc = chains->pgci_srp[pgcn - 1].pgc;
  if (pgc == nullptr || pgc->cell_playback == nullptr || pgc->cell_position == nullptr ||
      cell < 1 || cell > pgc->nr_of_cells)
    return nullptr;
  return pgc;
}

std::string blocks_word(uint64_t blocks) {
  return std::to_string(blocks) + (blocks == 1 ? " block" : " blocks");
}

}  // namespace

DamagePlaces::DamagePlaces(disc_reader_t *copy) : copy_(copy) {
  if (copy == nullptr) return;
  IfoPtr vmg(ifoOpen(copy, 0));
  if (!vmg || vmg->vmgi_mat == nullptr) return;
  const int sets = std::min<int>(vmg->vmgi_mat->vmg_nr_of_title_sets, 99);
  std::map<int, IfoPtr> opened;
  for (int set = 1; set <= sets; ++set)
    if (has_title_set(copy, set)) {
      IfoPtr ifo(ifoOpen(copy, set));
      if (ifo && ifo->vtsi_mat != nullptr) opened[set] = std::move(ifo);
    }
  if (vmg->tt_srpt && vmg->tt_srpt->title)
    for (int t = 1; t <= std::min<int>(vmg->tt_srpt->nr_of_srpts, 99); ++t)
      add_title(*vmg, opened, t);
  for (int set = 0; set <= sets; ++set) {
    const auto found = opened.find(set);
    const ifo_file_t *info = set == 0                ? vmg.get()
                             : found == opened.end() ? nullptr
                                                     : found->second.get();
    if (info == nullptr) continue;
    known_.insert({set, READ_DOMAIN_MENU_VOB});
    if (set != 0 && info->vts_vobu_admap && info->vts_vobu_admap->vobu_start_sectors) {
      const vobu_admap_t &map = *info->vts_vobu_admap;
      vobus_[set].assign(map.vobu_start_sectors, map.vobu_start_sectors + vobu_count(map));
      std::sort(vobus_[set].begin(), vobus_[set].end());
    }
    const pgci_ut_t *menus = info->pgci_ut;
    for (int u = 0; menus && menus->lu && u < menus->nr_of_lus; ++u) {
      // Language units that name one table play the same cells: the
      // first names them, and a disc of many such units costs one table.
      if (table_owner(*menus, u) != u) continue;
      const pgcit_t *chains = menus->lu[u].pgcit;
      for (int p = 0; chains && chains->pgci_srp && p < chains->nr_of_pgci_srp; ++p) {
        // A menu chain plays its cells in their order; taken from the
        // chain's own cell table, which the information file already holds
        // (a menu stream would open the information file again for each of
        // what may be thousands of chains).
        const pgc_t *pgc = chains->pgci_srp[p].pgc;
        if (pgc == nullptr || pgc->cell_playback == nullptr) continue;
        std::vector<Cell> &out = cells_[{set, READ_DOMAIN_MENU_VOB}];
        int64_t at = 0;
        for (int i = 0; i < pgc->nr_of_cells; ++i) {
          const cell_playback_t &c = pgc->cell_playback[i];
          const int64_t ticks = kestrel_time_pts(&c.playback_time);
          Cell cell;
          cell.what = "menu " + std::to_string(set) + ":" + std::to_string(u + 1) + ":" +
                      std::to_string(p + 1);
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
}

// A title's cells, at every angle: angle 1's all, each other angle's where
// they differ from angle 1's (in its angle blocks).  A cell of an
// interleaved block is tied to the block, so that its units can be told
// from the other angles'.
void DamagePlaces::add_title(const ifo_file_t &vmg, const std::map<int, IfoPtr> &sets, int t) {
  const title_info_t &entry = vmg.tt_srpt->title[t - 1];
  const int set = entry.title_set_nr;
  const auto info = sets.find(set);
  if (info == sets.end()) return;
  known_.insert({set, READ_DOMAIN_TITLE_VOB});
  const int angles = std::clamp<int>(entry.nr_of_angles, 1, 9);
  std::vector<std::vector<kestrel_stream_cell_t>> played(static_cast<std::size_t>(angles));
  for (int angle = 1; angle <= angles; ++angle) {
    kestrel_stream_cell_t *cells = nullptr;
    const int32_t count = kestrel_title_cells(copy_, t, angle, &cells);
    const CellsPtr held(cells);
    if (count > 0) played[static_cast<std::size_t>(angle - 1)].assign(cells, cells + count);
  }
  const std::vector<kestrel_stream_cell_t> &first_angle = played[0];
  std::vector<Cell> &out = cells_[{set, READ_DOMAIN_TITLE_VOB}];
  for (int angle = 1; angle <= angles; ++angle) {
    const auto &cells = played[static_cast<std::size_t>(angle - 1)];
    int64_t at = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const kestrel_stream_cell_t &c = cells[i];
      const int64_t ticks = c.frames < 0 ? -1 : c.frames * kestrel_frame_ticks(c.rate);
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
      cell.what = "title " + std::to_string(t);
      if (in_block) cell.what += ", angle " + std::to_string(angle);
      cell.chapter = c.chapter;
      cell.interleaved = c.interleaved != 0;
      cell.first = c.first_sector;
      cell.last = c.last_sector;
      cell.start = at;
      cell.ticks = ticks;
      at = at < 0 || ticks < 0 ? -1 : at + ticks;
      if (shared) continue;
      if (cell.interleaved && in_block) {
        // The block: the cells at this place in every angle's play order.
        Block block;
        block.set = set;
        block.first = UINT32_MAX;
        block.what = "title " + std::to_string(t) + ", chapter " + std::to_string(c.chapter);
        for (const auto &other : played) {
          Block::Angle a;
          if (i < other.size()) {
            const kestrel_stream_cell_t &o = other[i];
            a.present = true;
            a.first = o.first_sector;
            a.last = o.last_sector;
            a.first_unit_end = o.last_sector;
            if (const pgc_t *pgc = title_chain(info->second.get(), o.pgcn, o.cell)) {
              a.first_unit_end = pgc->cell_playback[o.cell - 1].first_ilvu_end_sector;
              a.vob_id = pgc->cell_position[o.cell - 1].vob_id_nr;
              a.cell_id = pgc->cell_position[o.cell - 1].cell_nr;
            }
            block.first = std::min(block.first, a.first);
            block.last = std::max(block.last, a.last);
          }
          block.angles.push_back(a);
        }
        const auto same = std::find_if(blocks_.begin(), blocks_.end(), [&](const Block &b) {
          return b.set == set && b.first == block.first && b.last == block.last;
        });
        cell.block = static_cast<int>(same - blocks_.begin());
        if (same == blocks_.end()) blocks_.push_back(std::move(block));
        cell.angle = angle - 1;
      }
      out.push_back(cell);
    }
  }
}

bool DamagePlaces::nav_pack(int set, uint32_t sector, dsi_t &dsi, pci_t *pci) const {
  if (copy_ == nullptr) return false;
  auto &file = files_[set];
  if (!file) file.reset(DVDOpenFile(copy_, set, READ_DOMAIN_TITLE_VOB));
  if (!file) return false;
  unsigned char block[DVD_BLOCK_LEN];
  pci_t unused;
  return KestrelBlocks(file.get(), static_cast<int32_t>(sector), 1, block) == 1 &&
         kestrel_nav_pack(block, pci != nullptr ? pci : &unused, &dsi) == 0;
}

// The units of an interleaved block by angle.  Every navigation pack that
// reads says which cell its VOBU is of, where its unit ends, where its
// angle's next unit lies and how long it is, and where every other angle's
// next unit lies: a unit whose own packs are lost (zeros in the copy) is
// still known from the units before it.  The first unit of each angle comes
// from the cell's record.  What a VOBU says of itself outweighs what others
// say of it.
const DamagePlaces::Units &DamagePlaces::units(int index) const {
  const auto cached = units_.find(index);
  if (cached != units_.end()) return cached->second;
  Units &units = units_[index];
  const Block &block = blocks_[static_cast<std::size_t>(index)];
  const auto vobus = vobus_.find(block.set);
  if (vobus == vobus_.end() || block.first > block.last) return units;
  const std::vector<uint32_t> &all = vobus->second;
  const auto begin = std::lower_bound(all.begin(), all.end(), block.first);
  const auto end = std::upper_bound(all.begin(), all.end(), block.last);
  units.starts.assign(begin, end);
  units.owners.assign(units.starts.size(), -1);
  std::vector<int> weights(units.starts.size(), 0);
  // Gives the VOBUs that start in [from, to] to `angle`, unless a weightier
  // claim has them.  A unit holds a few VOBUs: a claim of more than
  // kUnitVobus, which only damaged packs make, is cut there, so that the
  // claims cost no more than that for each pack.
  constexpr int kUnitVobus = 256;
  const auto claim = [&](uint64_t from, uint64_t to, int angle, int weight) {
    if (from > block.last || to < from) return;
    auto at = std::lower_bound(units.starts.begin(), units.starts.end(), from);
    for (int n = 0; at != units.starts.end() && *at <= to && n < kUnitVobus; ++at, ++n) {
      const auto k = static_cast<std::size_t>(at - units.starts.begin());
      if (weights[k] > weight) continue;
      weights[k] = weight;
      units.owners[k] = angle;
    }
  };
  const int angles = static_cast<int>(block.angles.size());
  for (int a = 0; a < angles; ++a) {
    const Block::Angle &angle = block.angles[static_cast<std::size_t>(a)];
    if (angle.present && angle.first_unit_end >= angle.first && angle.first_unit_end <= angle.last)
      claim(angle.first, angle.first_unit_end, a, 1);
  }
  for (const uint32_t start : units.starts) {
    dsi_t dsi;
    if (!nav_pack(block.set, start, dsi)) continue;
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
  return units;
}

std::optional<int64_t> DamagePlaces::elapsed(int set, const Cell &cell, uint32_t sector,
                                             bool after) const {
  const auto vobus = vobus_.find(set);
  if (copy_ == nullptr || vobus == vobus_.end()) return std::nullopt;
  // The VOBUs of the cell, or of its angle's units in a block.
  const std::vector<uint32_t> &starts = cell.block >= 0 ? units(cell.block).starts : vobus->second;
  const auto ours = [&](std::vector<uint32_t>::const_iterator at) {
    if (cell.block < 0) return true;
    const Units &u = units(cell.block);
    return u.owners[static_cast<std::size_t>(at - u.starts.begin())] == cell.angle;
  };
  // The VOBUs to try, nearest first: at or before the sector (back to the
  // cell's start), or after it (up to the cell's end).  A damaged one has
  // no navigation pack; a few are tried, no more.
  std::vector<uint32_t> tried;
  if (after) {
    for (auto at = std::upper_bound(starts.begin(), starts.end(), sector);
         at != starts.end() && *at <= cell.last && tried.size() < 16; ++at)
      if (ours(at)) tried.push_back(*at);
  } else {
    for (auto at = std::upper_bound(starts.begin(), starts.end(), sector);
         at != starts.begin() && *(at - 1) >= cell.first && tried.size() < 16; --at)
      if (ours(at - 1)) tried.push_back(*(at - 1));
  }
  for (std::size_t k = 0; k < tried.size(); ++k) {
    dsi_t dsi;
    pci_t pci;
    if (!nav_pack(set, tried[k], dsi, &pci)) continue;
    int64_t ticks = kestrel_time_pts(&dsi.dsi_gi.c_eltm);
    if (ticks < 0) continue;
    // A VOBU before the one that holds the sector, whose pack is lost: the
    // time is at least where the VOBU that reads ends, when its pack says
    // how long it shows.
    const uint32_t s_ptm = pci.pci_gi.vobu_s_ptm, e_ptm = pci.pci_gi.vobu_e_ptm;
    if (!after && k > 0 && e_ptm > s_ptm) ticks += e_ptm - s_ptm;
    return ticks;
  }
  return std::nullopt;
}

std::vector<std::string> DamagePlaces::describe(int set, read_domain_t domain, uint32_t first,
                                                uint32_t last) const {
  std::vector<std::string> lines;
  if (known_.count({set, domain}) == 0) {
    lines.push_back("where they play is not known: the copy's information files do not tell");
    return lines;
  }
  std::vector<std::pair<uint32_t, uint32_t>> played;
  // In each angle block hit, the damaged sectors of each angle's units, and
  // those of units of no known angle.
  struct Hit {
    std::vector<uint64_t> count;
    std::vector<uint32_t> low, high;
    uint64_t unknown = 0;
  };
  std::map<int, Hit> hits;
  const auto hit = [&](int index) -> const Hit & {
    const auto found = hits.find(index);
    if (found != hits.end()) return found->second;
    const Block &block = blocks_[static_cast<std::size_t>(index)];
    const Units &u = units(index);
    Hit &h = hits[index];
    h.count.assign(block.angles.size(), 0);
    h.low.assign(block.angles.size(), UINT32_MAX);
    h.high.assign(block.angles.size(), 0);
    const uint32_t from = std::max(first, block.first), to = std::min(last, block.last);
    for (std::size_t k = 0; k < u.starts.size() && from <= to; ++k) {
      const uint32_t vobu_last = k + 1 < u.starts.size() ? u.starts[k + 1] - 1 : block.last;
      const uint32_t a = std::max(from, u.starts[k]), b = std::min(to, vobu_last);
      if (a > b) continue;
      const int owner = u.owners[k];
      if (owner < 0) {
        h.unknown += b - a + 1;
        continue;
      }
      const auto o = static_cast<std::size_t>(owner);
      h.count[o] += b - a + 1;
      h.low[o] = std::min(h.low[o], a);
      h.high[o] = std::max(h.high[o], b);
    }
    // Sectors before the block's first VOBU (a map that misses it): not known.
    if (from <= to && (u.starts.empty() || from < u.starts.front()))
      h.unknown += (u.starts.empty() ? to : std::min(to, u.starts.front() - 1)) - from + 1;
    return h;
  };
  const auto found = cells_.find({set, domain});
  const std::vector<Cell> none;
  for (const Cell &cell : found == cells_.end() ? none : found->second) {
    uint32_t from = std::max(first, cell.first), to = std::min(last, cell.last);
    if (from > to) continue;
    played.emplace_back(from, to);
    uint64_t blocks = to - from + 1;
    if (cell.block >= 0) {
      // Only this angle's units: the others' sectors lie between them.
      const Hit &h = hit(cell.block);
      const auto a = static_cast<std::size_t>(cell.angle);
      if (h.count[a] == 0) continue;
      blocks = h.count[a];
      from = h.low[a];
      to = h.high[a];
    }
    std::string line = cell.what;
    if (cell.chapter != 0) line += ", chapter " + std::to_string(cell.chapter);
    if (cell.interleaved) line += " (in an angle block)";
    // Where in the title: from the VOBU that holds the first block to the
    // start of the first whole VOBU after the last, read from their
    // navigation packs; the cell's own bounds where those cannot be read.
    if (domain == READ_DOMAIN_TITLE_VOB && cell.start >= 0 && cell.ticks >= 0) {
      const int64_t begin =
          from == cell.first ? 0 : elapsed(set, cell, from, false).value_or(int64_t{0});
      const int64_t end =
          to == cell.last ? cell.ticks : elapsed(set, cell, to, true).value_or(cell.ticks);
      line += ", " + clock_text(cell.start + begin, 3) + "-" +
              clock_text(cell.start + std::max(begin, end), 3);
    }
    line += ": " + blocks_word(blocks);
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
  }
  for (const auto &[index, h] : hits)
    if (h.unknown > 0)
      lines.push_back(blocks_[static_cast<std::size_t>(index)].what +
                      " (in an angle block, of no known angle): " + blocks_word(h.unknown));
  // The blocks no cell covers.
  std::sort(played.begin(), played.end());
  uint64_t outside = 0;
  uint64_t next = first;
  for (const auto &[from, to] : played) {
    if (from > next) outside += from - next;
    next = std::max<uint64_t>(next, uint64_t{to} + 1);
  }
  if (next <= last) outside += uint64_t{last} - next + 1;
  if (outside > 0) lines.push_back("outside play: " + blocks_word(outside));
  return lines;
}

}  // namespace kestrel::tool
