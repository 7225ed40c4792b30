#include "damage_places.h"

#include <algorithm>

#include "disc_info.h"

namespace kestrel::tool {

namespace {

// A stream's cells, with each cell's start in the stream: the ticks of the
// cells before it, or -1 from a cell whose length is unknown on.
template <typename Cell>
void add_cells(const kestrel_stream_cell_t *cells, int32_t count, const std::string &what,
               bool menu, std::vector<Cell> &out) {
  int64_t at = 0;
  for (int32_t i = 0; i < count; ++i) {
    const kestrel_stream_cell_t &c = cells[i];
    const int64_t ticks = c.frames < 0 ? -1 : c.frames * kestrel_frame_ticks(c.rate);
    out.push_back(
        {what, menu ? 0 : c.chapter, c.interleaved != 0, c.first_sector, c.last_sector, at, ticks});
    at = at < 0 || ticks < 0 ? -1 : at + ticks;
  }
}

}  // namespace

DamagePlaces::DamagePlaces(disc_reader_t *disc, disc_reader_t *copy) : copy_(copy) {
  IfoPtr vmg(ifoOpen(disc, 0));
  if (!vmg) return;
  const int titles = vmg->tt_srpt && vmg->tt_srpt->title ? vmg->tt_srpt->nr_of_srpts : 0;
  for (int t = 1; t <= std::min(titles, 99); ++t) {
    const title_info_t &entry = vmg->tt_srpt->title[t - 1];
    std::vector<Cell> &out = cells_[{entry.title_set_nr, READ_DOMAIN_TITLE_VOB}];
    // Each angle's play order: the cells of an angle block differ by angle,
    // and a block of angle 2 is played, by angle 2.
    const int angles = std::clamp<int>(entry.nr_of_angles, 1, 9);
    std::vector<Cell> first_angle;
    for (int angle = 1; angle <= angles; ++angle) {
      kestrel_stream_cell_t *cells = nullptr;
      const int32_t count = kestrel_title_cells(disc, t, angle, &cells);
      const CellsPtr held(cells);
      std::vector<Cell> played;
      std::string what = "title " + std::to_string(t);
      if (angle > 1) what.append(", angle ").append(std::to_string(angle));
      add_cells(cells, count, what, false, played);
      if (angle == 1) first_angle = played;
      // Beyond angle 1, only the cells of the angle's own: the others are
      // angle 1's, named already.
      for (const Cell &cell : played) {
        const bool shared =
            angle > 1 && std::any_of(first_angle.begin(), first_angle.end(), [&](const Cell &c) {
              return c.first == cell.first && c.last == cell.last;
            });
        if (!shared) out.push_back(cell);
      }
    }
  }
  const int sets = std::min<int>(vmg->vmgi_mat ? vmg->vmgi_mat->vmg_nr_of_title_sets : 0, 99);
  for (int set = 0; set <= sets; ++set) {
    IfoPtr ifo(set == 0 ? nullptr : has_title_set(disc, set) ? ifoOpen(disc, set) : nullptr);
    const ifo_file_t *info = set == 0 ? vmg.get() : ifo.get();
    if (info == nullptr) continue;
    if (set != 0 && info->vts_vobu_admap && info->vts_vobu_admap->vobu_start_sectors) {
      const vobu_admap_t &map = *info->vts_vobu_admap;
      vobus_[set].assign(map.vobu_start_sectors, map.vobu_start_sectors + vobu_count(map));
      std::sort(vobus_[set].begin(), vobus_[set].end());
    }
    const pgci_ut_t *menus = info->pgci_ut;
    for (int u = 0; menus && menus->lu && u < menus->nr_of_lus; ++u) {
      const pgcit_t *chains = menus->lu[u].pgcit;
      for (int p = 0; chains && p < chains->nr_of_pgci_srp; ++p) {
        const StreamPtr stream(kestrel_menu_open(disc, set, u + 1, p + 1));
        const kestrel_stream_cell_t *cells = nullptr;
        const int32_t count = stream ? kestrel_stream_cells(stream.get(), &cells) : 0;
        add_cells(cells, count,
                  "menu " + std::to_string(set) + ":" + std::to_string(u + 1) + ":" +
                      std::to_string(p + 1),
                  true, cells_[{set, READ_DOMAIN_MENU_VOB}]);
      }
    }
  }
}

std::optional<int64_t> DamagePlaces::elapsed(int set, const Cell &cell, uint32_t sector,
                                             bool after) const {
  const auto vobus = vobus_.find(set);
  if (copy_ == nullptr || vobus == vobus_.end()) return std::nullopt;
  auto &file = files_[set];
  if (!file) file.reset(DVDOpenFile(copy_, set, READ_DOMAIN_TITLE_VOB));
  if (!file) return std::nullopt;
  const std::vector<uint32_t> &starts = vobus->second;
  // The VOBUs to try, nearest first: at or before the sector (back to the
  // cell's start), or after it (up to the cell's end).  A damaged one has
  // no navigation pack; a few are tried, no more.
  std::vector<uint32_t> tried;
  if (after) {
    for (auto at = std::upper_bound(starts.begin(), starts.end(), sector);
         at != starts.end() && *at <= cell.last && tried.size() < 16; ++at)
      tried.push_back(*at);
  } else {
    for (auto at = std::upper_bound(starts.begin(), starts.end(), sector);
         at != starts.begin() && *(at - 1) >= cell.first && tried.size() < 16; --at)
      tried.push_back(*(at - 1));
  }
  unsigned char block[DVD_BLOCK_LEN];
  for (const uint32_t start : tried) {
    pci_t pci;
    dsi_t dsi;
    if (KestrelBlocks(file.get(), static_cast<int32_t>(start), 1, block) != 1 ||
        kestrel_nav_pack(block, &pci, &dsi) != 0)
      continue;
    const int64_t ticks = kestrel_time_pts(&dsi.dsi_gi.c_eltm);
    if (ticks >= 0) return ticks;
  }
  return std::nullopt;
}

std::vector<std::string> DamagePlaces::describe(int set, read_domain_t domain, uint32_t first,
                                                uint32_t last) const {
  std::vector<std::string> lines;
  std::vector<std::pair<uint32_t, uint32_t>> played;
  const auto found = cells_.find({set, domain});
  const std::vector<Cell> none;
  for (const Cell &cell : found == cells_.end() ? none : found->second) {
    const uint32_t from = std::max(first, cell.first), to = std::min(last, cell.last);
    if (from > to) continue;
    played.emplace_back(from, to);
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
    const uint32_t blocks = to - from + 1;
    line += ": " + std::to_string(blocks) + (blocks == 1 ? " block" : " blocks");
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
  }
  // The blocks no cell covers.
  std::sort(played.begin(), played.end());
  uint64_t outside = 0;
  uint64_t next = first;
  for (const auto &[from, to] : played) {
    if (from > next) outside += from - next;
    next = std::max<uint64_t>(next, uint64_t{to} + 1);
  }
  if (next <= last) outside += uint64_t{last} - next + 1;
  if (outside > 0)
    lines.push_back("outside play: " + std::to_string(outside) +
                    (outside == 1 ? " block" : " blocks"));
  return lines;
}

}  // namespace kestrel::tool
