// The navigation packs a query of where sectors play reads: which angle
// each unit of an interleaved block is, and the time a VOBU starts at in its
// cell.  A pack that does not read is left out, never retried.
#include <algorithm>
#include <optional>
#include <vector>

#include "io/disc_reader.h"
#include "kestrel/nav_read.h"
#include "kestrel/time.h"
#include "play/places.h"

using namespace kestrel;
using namespace kestrel::places;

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
