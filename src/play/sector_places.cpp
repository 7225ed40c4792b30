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
#include "play/places.h"
#include "play/plan.h"
#include "util/diagnostics.h"
#include "util/handles.h"

using namespace kestrel;
using namespace kestrel::places;

namespace {

// The play order of every angle of a title, as the plan has it, without a
// message: a title that cannot be planned leaves its video not known.
std::vector<std::vector<kestrel_stream_cell_t>> title_angles(const ifo_file_t &vts,
                                                             const title_info_t &entry, int title) {
  Plan plan;
  std::string why;
  std::vector<std::vector<kestrel_stream_cell_t>> played;
  if (!plan_title(vts, entry, title, plan, why)) return played;
  // A stored angle count of 0 still gives one play order, and one above 9 gives nine. A slot with
  // fewer choices than that repeats its last choice for the higher angles.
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
    // Each angle is timed from zero along its own play order, since cells of different angles may
    // differ in length.
    int64_t at = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      const kestrel_stream_cell_t &c = order[i];
      const int64_t ticks = cell_ticks(c);
      // In an angle block, the cells of the angles differ; elsewhere every
      // angle plays angle 1's cell, named once.
      bool in_block = false;
      // Position i is the same slot in every angle's order, because each order took one cell from
      // every slot. Comparing sectors at i therefore compares the choices of one block.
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
      // Angle 0 stands for a cell that does not depend on the angle.
      cell.place.angle = in_block ? angle : 0;
      cell.place.chapter = c.chapter;
      cell.place.interleaved = c.interleaved != 0 ? 1 : 0;
      cell.first = c.first_sector;
      cell.last = c.last_sector;
      cell.start = at;
      cell.ticks = ticks;
      // The clock moves on before shared cells are skipped, or the later cells of this angle would
      // start too early. Once a length is unknown, every later start in this order is -1 too.
      at = at < 0 || ticks < 0 ? -1 : at + ticks;
      if (shared) continue;
      if (cell.place.interleaved && in_block) {
        // The block: the cells at this place in every angle's play order.
        Block block;
        block.set = set;
        // Starts at the largest value so that the first angle's minimum replaces it. Angles at
        // 1000 to 1800 and 1010 to 1900 give a block of 1000 to 1900.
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
        // Each angle's pass builds the same block again, and another title may play it as well.
        // Set and sector range identify it, and the first one stored is kept with its title and
        // chapter.
        const auto same = std::find_if(blocks.begin(), blocks.end(), [&](const Block &b) {
          return b.set == set && b.first == block.first && b.last == block.last;
        });
        // The index is taken before push_back, which would invalidate the iterator. When nothing
        // matched, end minus begin is just the index the new block is about to get.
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
  // The menu video counts as known even when it has no chains, so find reports its sectors as
  // outside every cell.
  known.insert(video);
  const vobu_admap_t *map = info.menu_vobu_admap;
  // last_byte is an offset from zero, so one more is the table's length. Without the size test the
  // subtraction below could wrap; after the header, each 4 bytes are one start sector, so 40 bytes
  // give 10 starts.
  if (map != nullptr && map->vobu_start_sectors != nullptr &&
      map->last_byte + 1 >= VOBU_ADMAP_SIZE) {
    std::vector<uint32_t> &starts = vobus[video];
    starts.assign(map->vobu_start_sectors,
                  map->vobu_start_sectors + (map->last_byte + 1 - VOBU_ADMAP_SIZE) / 4);
    // find's helpers work on sorted starts, and a disc's table is not relied on for that.
    std::sort(starts.begin(), starts.end());
  }
  const pgci_ut_t *menus = info.pgci_ut;
  if (menus == nullptr || menus->lu == nullptr) return;
  std::set<const pgcit_t *> seen;
  for (int u = 0; u < menus->nr_of_lus; ++u) {
    const pgcit_t *chains = menus->lu[u].pgcit;
    // The insert both tests and records the table, so a later unit naming it is passed over and
    // the places carry the first unit's number.
    if (chains == nullptr || chains->pgci_srp == nullptr || !seen.insert(chains).second) continue;
    for (int p = 0; p < chains->nr_of_pgci_srp; ++p) {
      const pgc_t *pgc = chains->pgci_srp[p].pgc;
      if (pgc == nullptr || pgc->cell_playback == nullptr) continue;
      std::vector<Cell> &out = cells[video];
      // Each chain has its own clock, so start times do not run on from one menu to the next.
      int64_t at = 0;
      for (int i = 0; i < pgc->nr_of_cells; ++i) {
        const cell_playback_t &c = pgc->cell_playback[i];
        // A cell plays in the last program that starts at or before it.
        int program = 1;
        // The map holds cell numbers from 1 while i counts from 0. With entries 1 and 4, cell 3
        // belongs to program 1 and cell 4 to program 2.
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

// Clips every cell of the video to the queried run and adds a place for each overlap, then one
// place per block for units of no known angle, then one for the sectors no cell covers. Both ends
// of the run are inclusive and first must not exceed last.
void kestrel_places_t::find(const Video &video, uint32_t first, uint32_t last, FoundHolder &found) {
  // Drops a place equal to one already held, such as a cell repeated within a chapter whose times
  // are unknown. Only the stored copy gets its size field.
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
  // Counts a block once and keeps the result, since the cells of its several angles all ask for
  // it. References into the map stay valid when other blocks are added.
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
      // A VOBU runs up to the next one's start, and the last one to the end of the block.
      const uint32_t vobu_last = k + 1 < u.starts.size() ? u.starts[k + 1] - 1 : block.last;
      const uint32_t a = std::max(from, u.starts[k]), b = std::min(to, vobu_last);
      if (a > b) continue;
      const int owner = u.owners[k];
      if (owner < 0) {
        unknown(a, b);
        continue;
      }
      const auto o = static_cast<std::size_t>(owner);
      // With starts 100, 120, 150 owned by angles 0, 1, 0 in a block of 100 to 199, a query of 110
      // to 160 gives angle 0 10 + 11 = 21 sectors, from 110 to 160, and angle 1 30 sectors, from
      // 120 to 149.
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
  // Lets the loop below run zero times for a video without cells, leaving all its sectors to the
  // outside count.
  const std::vector<Cell> none;
  for (const Cell &cell : listed == cells.end() ? none : listed->second) {
    uint32_t from = std::max(first, cell.first), to = std::min(last, cell.last);
    if (from > to) continue;
    // Recorded before the angle test, so sectors that belong to another angle of the block are not
    // later taken for sectors outside every cell.
    played.emplace_back(from, to);
    uint64_t count = uint64_t{to} - from + 1;
    if (cell.block >= 0) {
      // Only this angle's units: the others' sectors lie between them.
      const Hit &h = hit(cell.block);
      const auto a = static_cast<std::size_t>(cell.block_angle);
      // The run met the block but none of this angle's units, so this angle does not play any of
      // it.
      if (h.count[a] == 0) continue;
      count = h.count[a];
      from = h.low[a];
      // From here the range can span other angles' units, so `sectors` may be less than its width.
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
      // The larger of the two keeps the end from falling before the start when the packs' times
      // disagree.
      place.end_ticks = cell.start + std::max(begin, end);
    }
    place.vobu = place.vobu_ticks = -1;
    const std::optional<uint32_t> vobu = vobu_in(video, cell, from);
    // Without a VOBU to look up, the time is still known at the cell's first sector, where it is
    // 0; elsewhere it stays unknown.
    const std::optional<int64_t> at = vobu                 ? vobu_time(video, cell, *vobu)
                                      : from == cell.first ? std::optional<int64_t>(0)
                                                           : std::nullopt;
    if (vobu) place.vobu = *vobu;
    if (at && cell.start >= 0) place.vobu_ticks = cell.start + *at;
    add(place);
  }
  // Runs after the cell loop so that each block met is reported once, not once per angle. Title
  // and chapter are those of the title that first stored the block.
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
  // Sweeps the sorted overlaps for gaps. For a query of 0 to 99 with 10 to 19 and 15 to 40 played,
  // the gaps 0 to 9 and 41 to 99 give 10 + 59 = 69 sectors, reported as one place from 0 to 99.
  uint64_t outside = 0;
  // Held in 64 bits, because one past the last 32-bit sector would wrap to 0 and the sweep would
  // start again.
  uint64_t next = first;
  int64_t low = -1, high = -1;
  const auto nothing = [&](uint64_t a, uint64_t b) {
    outside += b - a + 1;
    if (low < 0) low = static_cast<int64_t>(a);
    high = static_cast<int64_t>(b);
  };
  for (const auto &[from, to] : played) {
    if (from > next) nothing(next, from - 1);
    // The maximum matters where one overlap lies inside an earlier, longer one: `next` must not
    // step back.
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

// Takes all play orders up front and copies what it needs, so the information files close on
// return. The reader is only borrowed and must outlive the result. Null comes back without a video
// manager, while a title set that does not open is left out.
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
      // A set is skipped when neither its information file nor the backup is there, before ifoOpen
      // is tried on it.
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
      // Pushed before the lookup, so that the index stays the title number less one even when the
      // title's set did not open.
      places->title_sets.push_back(entry.title_set_nr);
      const auto vts = opened.find(entry.title_set_nr);
      if (vts != opened.end()) places->add_title(entry, *vts->second, t);
    }
    // Set 0 is the video manager, which has a menu video but no title video; hence the `set != 0`
    // test on the title map below.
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

// Refused arguments and lack of memory give null. A video whose play order is not known gives an
// answer with known 0 and no places instead, so callers must tell the two apart.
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
  // Only menus exist for set 0, so a title query starts at set 1.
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
      // Sectors count from 0, so a video of 100 blocks accepts a last sector of 99 and refuses
      // 100. A negative size skips this check.
      if (blocks >= 0 && last >= static_cast<uint32_t>(blocks)) {
        report(log, KESTREL_LOG_ERROR,
               "libkestrel: Sectors %u to %u: the video of title set %d holds %d.\n", first, last,
               title_set, blocks);
        return nullptr;
      }
      places->find(video, first, last, *found);
    }
    // The pointer list is built once find is done, so its storage is final when the answer takes
    // its address.
    for (const auto &p : found->held) found->list.push_back(p.get());
    answer.place_count = static_cast<int32_t>(found->list.size());
    answer.places = found->list.data();
    return found.release();
  } catch (const std::bad_alloc &) {
    report(log, KESTREL_LOG_ERROR, "libkestrel: Out of memory finding where sectors play.\n");
    return nullptr;
  }
}

// Titles count from 1. The result is the number the disc's title table stores, also for a set that
// could not be opened; -1 means no such title.
int32_t kestrel_places_title_set(const kestrel_places_t *places, int32_t title) {
  if (places == nullptr || title < 1 || title > static_cast<int32_t>(places->title_sets.size()))
    return -1;
  return places->title_sets[static_cast<std::size_t>(title - 1)];
}

// Deletes through the holder type, as the public record alone would not free the places it points
// at.
void kestrel_sector_places_free(kestrel_sector_places_t *found) {
  delete static_cast<FoundHolder *>(found);
}

// Releases the map and the video files it opened, but not the reader. Answers already handed out
// own their places and are freed separately.
void kestrel_places_close(kestrel_places_t *places) { delete places; }

}  // extern "C"
