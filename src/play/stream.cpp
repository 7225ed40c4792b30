#include "play/stream.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "kestrel/nav_read.h"
#include "kestrel/time.h"
#include "util/diagnostics.h"

namespace kestrel {
namespace {

using StreamPtr = std::unique_ptr<kestrel_stream_t>;

const PlanCell &cell_of(const kestrel_stream_t &s) {
  return s.plan.slots[s.slot].choices[s.playing];
}

std::string sector_text(uint32_t sector) { return "sector " + decimal(sector); }

// Ends the stream with a message.
int32_t fail(kestrel_stream_t &s, const std::string &why) {
  report(s.reader->log, KESTREL_LOG_ERROR, "libkestrel: %s\n", why.c_str());
  s.failed = true;
  return -1;
}

// The cells in play order, for the angle chosen now (the cell being read as
// it plays).
void make_view(kestrel_stream_t &s) {
  s.view.clear();
  for (std::size_t i = 0; i < s.plan.slots.size(); ++i) {
    const PlanSlot &slot = s.plan.slots[i];
    s.view.push_back(
        slot.choices[i == s.slot && s.in_cell ? s.playing : slot.choice(s.angle)].shown);
  }
}

// Puts the stream on the first block of slot `index`.
void enter(kestrel_stream_t &s, std::size_t index) {
  s.slot = index;
  s.in_cell = false;
  s.cell_done = false;
  s.cell_ticks = 0;
  if (index >= s.plan.slots.size()) return;
  s.playing = s.plan.slots[index].choice(s.angle);
  s.next = cell_of(s).shown.first_sector;
  s.at_vobu = true;
  s.vobu_end = 0;
  s.in_cell = true;
}

// A new pass over the stream from slot `index`: at its start, with the whole
// budget, an earlier failure forgotten.
void restart(kestrel_stream_t &s, std::size_t index) {
  s.failed = false;
  enter(s, index);
  s.budget = s.plan.budget;
  make_view(s);
}

// The VOBU address map of the stream's video, and whether it can be
// searched by halves: the format sorts it, but the map is the disc's.
void set_admap(kestrel_stream_t &s, const vobu_admap_t *admap) {
  s.admap = admap;
  s.admap_sorted = false;
  if (admap == nullptr || admap->last_byte + 1 < VOBU_ADMAP_SIZE) return;
  const uint32_t *begin = admap->vobu_start_sectors;
  const uint32_t *end = begin + (admap->last_byte + 1 - VOBU_ADMAP_SIZE) / 4;
  s.admap_sorted = begin != end && std::is_sorted(begin, end);
}

bool open_video(kestrel_stream_t &s, int set, read_domain_t domain) {
  s.video.reset(DVDOpenFile(s.reader, set, domain));
  if (!s.video) return false;
  s.video_blocks = DVDFileSize(s.video.get());
  return s.video_blocks > 0;
}

// Checks the plan's cells against the video, and puts the stream at its
// start; `where` names a title's cell by its chapter, or is a menu's prefix.
template <typename Where>
bool check_video(kestrel_stream_t &s, Where where) {
  std::string why;
  if (const PlanCell *c = outside_video(s.plan, s.video_blocks, why)) {
    report(s.reader->log, KESTREL_LOG_ERROR, "libkestrel: %s%s.\n", where(*c).c_str(), why.c_str());
    return false;
  }
  restart(s, 0);
  return true;
}

// Reads the navigation pack at `sector` into `into` and decodes its DSI.
// False, with the stream failed, when it is not there.
bool read_nav(kestrel_stream_t &s, uint32_t sector, unsigned char *into) {
  if (KestrelBlocks(s.video.get(), static_cast<int32_t>(sector), 1, into) != 1) {
    fail(s, "The title's video cannot be read at " + sector_text(sector) + ".");
    return false;
  }
  if (kestrel_nav_pack(into, nullptr, &s.dsi) != 0) {
    fail(s, "No navigation pack at " + sector_text(sector) + ", where a VOBU should start.");
    return false;
  }
  s.nav_sector = sector;
  s.cell_ticks = std::max<int64_t>(kestrel_time_pts(&s.dsi.dsi_gi.c_eltm), 0);
  return true;
}

// The VOBU address map's entries, when they can be searched: sorted, as
// the format has them.  Empty otherwise.
std::pair<const uint32_t *, const uint32_t *> vobu_starts(const kestrel_stream_t &s) {
  if (!s.admap_sorted) return {nullptr, nullptr};
  const uint32_t *begin = s.admap->vobu_start_sectors;
  return {begin, begin + (s.admap->last_byte + 1 - VOBU_ADMAP_SIZE) / 4};
}

// The elapsed time of the last VOBU that starts among `blocks` blocks just
// read from sector `first`: its navigation pack, found where the VOBU
// address map says the last one in them starts (one search, one block
// looked at), or, without a map to search or where it is wrong, by looking
// at each block from the last.
void note_times(kestrel_stream_t &s, uint32_t first, const unsigned char *data, int32_t blocks) {
  dsi_t dsi;
  const auto at = [&](int64_t i) {
    return kestrel_nav_pack(data + static_cast<std::size_t>(i) * DVD_BLOCK_LEN, nullptr, &dsi) == 0;
  };
  const auto [begin, end] = vobu_starts(s);
  const uint32_t last = first + static_cast<uint32_t>(blocks) - 1;
  bool found = false;
  if (begin != end) {
    const uint32_t *after = std::upper_bound(begin, end, last);
    if (after == begin || *(after - 1) < first) return;  // no VOBU starts in them
    found = at(*(after - 1) - first);
  }
  for (int32_t i = blocks; !found && i-- > 0;) found = at(i);
  if (found) s.cell_ticks = std::max<int64_t>(kestrel_time_pts(&dsi.dsi_gi.c_eltm), 0);
}

// The unit step for the VOBU last entered in the cell being read.
UnitStep step_after_vobu(const kestrel_stream_t &s) {
  const PlanSlot &slot = s.plan.slots[s.slot];
  return unit_step(slot.units, s.playing, slot.choice(s.angle), s.nav_sector, s.dsi);
}

// After the VOBU ending at s.vobu_end: moves the walk where the unit step
// says.  False when the cell is done (or the stream failed).
bool go_to_next_vobu(kestrel_stream_t &s) {
  const UnitStep step = step_after_vobu(s);
  switch (step.kind) {
    case UnitStep::Kind::kCellEnds:
      return false;
    case UnitStep::Kind::kBroken:
      fail(s, step.why);
      return false;
    case UnitStep::Kind::kSwitch:
      s.playing = step.choice;
      [[fallthrough]];
    case UnitStep::Kind::kNext:
      s.next = step.sector;
      s.at_vobu = true;
      return true;
  }
  return false;
}

// Reads `want` blocks of the video at s.next into `data`, the stream moved
// past them, or fails it.
bool read_video(kestrel_stream_t &s, unsigned char *data, int32_t want) {
  const int32_t n = KestrelBlocks(s.video.get(), static_cast<int32_t>(s.next),
                                  static_cast<std::size_t>(want), data);
  if (n != want) {
    fail(s, "The title's video cannot be read at " +
                sector_text(s.next + static_cast<uint32_t>(std::max(n, 0))) + ".");
    return false;
  }
  s.next += static_cast<uint32_t>(n);
  return true;
}

int32_t read_interleaved(kestrel_stream_t &s, unsigned char *data, int32_t count) {
  int32_t got = 0;
  if (s.at_vobu) {
    if (!read_nav(s, s.next, data)) return -1;
    // Every VOBU entered must be this cell's: an address from the disc may
    // lead into another angle's unit.
    const std::string fault = vobu_fault(s.plan.slots[s.slot].units[s.playing], s.next, s.dsi);
    if (!fault.empty()) return fail(s, fault);
    s.vobu_end = s.next + s.dsi.dsi_gi.vobu_ea;
    s.at_vobu = false;
    s.next += 1;
    got = 1;
  }
  if (s.next <= s.vobu_end && got < count) {
    const auto want = static_cast<int32_t>(
        std::min<uint64_t>(static_cast<uint64_t>(count - got), uint64_t{s.vobu_end} - s.next + 1));
    if (!read_video(s, data + static_cast<std::size_t>(got) * DVD_BLOCK_LEN, want)) return -1;
    got += want;
  }
  return got;
}

int32_t read_plain(kestrel_stream_t &s, unsigned char *data, int32_t count) {
  const auto want = static_cast<int32_t>(std::min<uint64_t>(
      static_cast<uint64_t>(count), uint64_t{cell_of(s).shown.last_sector} - s.next + 1));
  const uint32_t first = s.next;
  if (!read_video(s, data, want)) return -1;
  note_times(s, first, data, want);
  return want;
}

// Whether every block of the cell being read has been read, told without
// moving the walk: a plain cell read to its last sector; an interleaved one
// read to the end of a VOBU after which the unit step ends the cell.
bool at_cell_end(const kestrel_stream_t &s) {
  if (s.slot >= s.plan.slots.size() || !s.in_cell) return false;
  const PlanCell &c = cell_of(s);
  if (!c.shown.interleaved) return s.next > c.shown.last_sector;
  if (s.at_vobu || s.next <= s.vobu_end) return false;
  return step_after_vobu(s).kind == UnitStep::Kind::kCellEnds;
}

// Moves an interleaved walk on to the VOBU that follows the one just read,
// and marks the cell done when no block of it is left.  Where the walk goes
// after a VOBU is decided here, when reading goes on, so that an angle chosen
// at the end of a unit takes effect there.
void walk_on(kestrel_stream_t &s) {
  const PlanCell &c = cell_of(s);
  if (!c.shown.interleaved) {
    s.cell_done = s.next > c.shown.last_sector;
    return;
  }
  if (s.at_vobu || s.next <= s.vobu_end) return;
  s.cell_done = !go_to_next_vobu(s) && !s.failed;
}

// The ticks of the cells before slot `index`, as they play now.
int64_t ticks_before(const kestrel_stream_t &s, std::size_t index) {
  int64_t ticks = 0;
  for (std::size_t i = 0; i < index && i < s.plan.slots.size(); ++i) {
    const PlanSlot &slot = s.plan.slots[i];
    ticks += slot.choices[slot.choice(s.angle)].ticks;
  }
  return ticks;
}

// The VOBU of choice `choice` of a slot that plays at `ticks` into it: the
// last one whose pack's elapsed time is not after it.  Plain cells are
// searched by halves over the VOBU address map; interleaved ones walked unit
// by unit as reading walks them, the seek landing on the last VOBU the walk
// reaches.
bool find_vobu(const kestrel_stream_t &s, const PlanSlot &slot, std::size_t choice, int64_t ticks,
               uint32_t &found, int64_t &found_at) {
  const PlanCell &c = slot.choices[choice];
  std::vector<unsigned char> block(DVD_BLOCK_LEN);
  dsi_t dsi;
  // The elapsed time of the VOBU at `sector`, its DSI left in `dsi`.
  const auto time_at = [&](uint32_t sector, int64_t &at) {
    if (KestrelBlocks(s.video.get(), static_cast<int32_t>(sector), 1, block.data()) != 1 ||
        kestrel_nav_pack(block.data(), nullptr, &dsi) != 0)
      return false;
    at = std::max<int64_t>(kestrel_time_pts(&dsi.dsi_gi.c_eltm), 0);
    return true;
  };
  found = c.shown.first_sector;
  found_at = 0;
  if (!c.shown.interleaved && s.admap != nullptr) {
    // The map is the disc's: it may be unsorted, and then the halves mean
    // nothing; the cell's first VOBU is the answer then.
    const auto [begin, end] = vobu_starts(s);
    if (begin == end) return true;
    const uint32_t *lo = std::lower_bound(begin, end, c.shown.first_sector);
    const uint32_t *hi = std::upper_bound(lo, end, c.shown.last_sector);
    while (hi - lo > 1) {
      const uint32_t *mid = lo + (hi - lo) / 2;
      int64_t at = 0;
      if (!time_at(*mid, at)) return false;
      if (at <= ticks) {
        lo = mid;
        found_at = at;
      } else {
        hi = mid;
      }
    }
    if (lo != end && *lo >= c.shown.first_sector && *lo <= c.shown.last_sector) found = *lo;
    return true;
  }
  const UnitCell &unit = slot.units[choice];
  uint32_t sector = c.shown.first_sector;
  for (uint64_t steps = 0; steps <= c.blocks(); ++steps) {
    int64_t at = 0;
    if (!time_at(sector, at)) return false;
    if (!vobu_fault(unit, sector, dsi).empty() || at > ticks) return true;
    found = sector;
    found_at = at;
    const UnitStep step = unit_step(slot.units, choice, choice, sector, dsi);
    if (step.kind != UnitStep::Kind::kNext) return true;
    sector = step.sector;
  }
  return true;
}

}  // namespace

// A title's entry in the title table, its angles checked, and its title
// set's information with the tables a plan needs: false, with a message,
// when any is not there.
bool find_title(disc_reader_t *reader, int32_t title, int32_t angle, title_info_t &info,
                IfoPtr &vts) {
  const log_sink_t &log = reader->log;
  IfoPtr vmg(ifoOpen(reader, 0));
  if (!vmg || !vmg->tt_srpt || !vmg->tt_srpt->title) {
    report(log, KESTREL_LOG_ERROR, "libkestrel: The disc's title table cannot be read.\n");
    return false;
  }
  const int titles = vmg->tt_srpt->nr_of_srpts;
  if (title < 1 || title > titles) {
    report(log, KESTREL_LOG_ERROR, "libkestrel: There is no title %d; the disc has %d.\n", title,
           titles);
    return false;
  }
  info = vmg->tt_srpt->title[title - 1];
  vmg.reset();
  const int angles = std::max<int>(info.nr_of_angles, 1);
  if (angle < 1 || angle > angles) {
    report(log, KESTREL_LOG_ERROR, "libkestrel: Title %d has %d angle%s; there is no angle %d.\n",
           title, angles, angles == 1 ? "" : "s", angle);
    return false;
  }
  vts.reset(info.title_set_nr >= 1 && info.title_set_nr <= 99 ? ifoOpen(reader, info.title_set_nr)
                                                              : nullptr);
  if (!vts || vts->vts_ptt_srpt == nullptr || vts->vts_pgcit == nullptr) {
    report(log, KESTREL_LOG_ERROR,
           "libkestrel: Title %d: the chapter and program chain tables of title set %d cannot be "
           "read.\n",
           title, info.title_set_nr);
    return false;
  }
  return true;
}

// The plan of a title whose information find_title found, its warnings
// reported; false, with a message, when there is none.
bool build_title_plan(disc_reader_t *reader, const ifo_file_t &vts, const title_info_t &info,
                      int32_t title, Plan &plan) {
  std::string why;
  if (!plan_title(vts, info, title, plan, why)) {
    report(reader->log, KESTREL_LOG_ERROR, "libkestrel: %s\n", why.c_str());
    return false;
  }
  for (const std::string &warning : plan.warnings)
    report(reader->log, KESTREL_LOG_WARN, "libkestrel: %s\n", warning.c_str());
  return true;
}

kestrel_stream_t *open_title(disc_reader_t *reader, int32_t title, int32_t angle) {
  StreamPtr s(new kestrel_stream_t());
  s->reader = reader;
  title_info_t info{};
  if (!find_title(reader, title, angle, info, s->ifo)) return nullptr;
  s->angles = std::max<int>(info.nr_of_angles, 1);
  s->angle = angle;
  if (!open_video(*s, info.title_set_nr, READ_DOMAIN_TITLE_VOB)) {
    report(reader->log, KESTREL_LOG_ERROR,
           "libkestrel: Title %d: title set %d has no title video.\n", title, info.title_set_nr);
    return nullptr;
  }
  set_admap(*s, s->ifo->vts_vobu_admap);
  if (!build_title_plan(reader, *s->ifo, info, title, s->plan)) return nullptr;
  const auto where = [&](const PlanCell &c) {
    return "Title " + decimal(title) + ", chapter " + decimal(c.shown.chapter) + ": ";
  };
  return check_video(*s, where) ? s.release() : nullptr;
}

int32_t title_cells(disc_reader_t *reader, int32_t title, int32_t angle,
                    std::vector<kestrel_stream_cell_t> &cells) {
  title_info_t info{};
  IfoPtr vts;
  Plan plan;
  if (!find_title(reader, title, angle, info, vts) ||
      !build_title_plan(reader, *vts, info, title, plan))
    return -1;
  for (const PlanSlot &slot : plan.slots) cells.push_back(slot.choices[slot.choice(angle)].shown);
  return static_cast<int32_t>(cells.size());
}

kestrel_stream_t *open_menu(disc_reader_t *reader, int32_t set, int32_t unit, int32_t pgcn) {
  const log_sink_t &log = reader->log;
  StreamPtr s(new kestrel_stream_t());
  s->reader = reader;
  s->ifo.reset(set >= 0 && set <= 99 ? ifoOpen(reader, set) : nullptr);
  const ifo_file_t *ifo = s->ifo.get();
  if (ifo == nullptr) {
    report(log, KESTREL_LOG_ERROR, "libkestrel: Menu %d:%d:%d: title set %d cannot be read.\n", set,
           unit, pgcn, set);
    return nullptr;
  }
  const pgci_ut_t *units = ifo->pgci_ut;
  const int count = units == nullptr ? 0 : units->nr_of_lus;
  if (unit < 1 || unit > count) {
    report(log, KESTREL_LOG_ERROR,
           "libkestrel: Menu %d:%d:%d: there is no language unit %d; the title set has %d.\n", set,
           unit, pgcn, unit, count);
    return nullptr;
  }
  // A chain may hold no cells (a menu of commands alone): it plays nothing.
  const pgcit_t *table = units->lu[unit - 1].pgcit;
  const pgc_t *pgc =
      table != nullptr && table->pgci_srp != nullptr && pgcn >= 1 && pgcn <= table->nr_of_pgci_srp
          ? table->pgci_srp[pgcn - 1].pgc
          : nullptr;
  if (pgc == nullptr) {
    report(log, KESTREL_LOG_ERROR,
           "libkestrel: Menu %d:%d:%d: there is no program chain %d in language unit %d.\n", set,
           unit, pgcn, pgcn, unit);
    return nullptr;
  }
  if (!open_video(*s, set, READ_DOMAIN_MENU_VOB)) {
    report(log, KESTREL_LOG_ERROR, "libkestrel: Menu %d:%d:%d: title set %d has no menu video.\n",
           set, unit, pgcn, set);
    return nullptr;
  }
  set_admap(*s, ifo->menu_vobu_admap);
  const std::string named =
      "Menu " + decimal(set) + ":" + decimal(unit) + ":" + decimal(pgcn) + ": ";
  std::string why;
  if (!plan_menu(*pgc, pgcn, s->plan, why)) {
    report(log, KESTREL_LOG_ERROR, "libkestrel: %s%s.\n", named.c_str(), why.c_str());
    return nullptr;
  }
  return check_video(*s, [&](const PlanCell &) { return named; }) ? s.release() : nullptr;
}

int32_t read_stream(kestrel_stream_t &s, unsigned char *data, int32_t count) {
  if (s.failed) return -1;
  if (count <= 0) return 0;
  for (;;) {
    if (s.slot >= s.plan.slots.size()) return 0;
    if (!s.cell_done) walk_on(s);
    if (s.failed) return -1;
    if (s.cell_done) {
      enter(s, s.slot + 1);
      continue;
    }
    // Every step of a walk moves forward inside its cell, and this bound
    // holds whatever the disc's addresses say.
    if (s.budget == 0)
      return fail(s, "The stream has yielded every block its cells hold; it ends.");
    count = static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(count), s.budget));
    const int32_t got = cell_of(s).shown.interleaved ? read_interleaved(s, data, count)
                                                     : read_plain(s, data, count);
    if (got > 0) s.budget -= static_cast<uint64_t>(got);
    return got;
  }
}

int32_t stream_position(const kestrel_stream_t &s, kestrel_stream_position_t &position) {
  if (s.failed) return -1;
  // A finished cell stands for the start of the next one.
  const bool done = s.cell_done || at_cell_end(s);
  const std::size_t index = s.slot + (done ? 1 : 0);
  if (index >= s.plan.slots.size()) return -1;
  const PlanSlot &slot = s.plan.slots[index];
  const PlanCell &c = done ? slot.choices[slot.choice(s.angle)] : cell_of(s);
  const int64_t cell_ticks = done ? 0 : s.cell_ticks;
  position = {};
  position.chapter = c.shown.chapter;
  position.cell_index = static_cast<int32_t>(index);
  position.cell = c.shown.cell;
  position.angle = c.shown.angle;
  position.sector = done ? c.shown.first_sector : s.next;
  position.rate = c.shown.rate;
  const int64_t frame_ticks = kestrel_frame_ticks(c.shown.rate != 0 ? c.shown.rate : 25);
  position.cell_frames = cell_ticks / frame_ticks;
  position.stream_frames = (ticks_before(s, index) + cell_ticks) / frame_ticks;
  return 0;
}

int32_t seek_chapter(kestrel_stream_t &s, int32_t chapter) {
  for (std::size_t i = 0; i < s.plan.slots.size(); ++i)
    if (s.plan.slots[i].choices.front().shown.chapter == chapter) {
      restart(s, i);
      return 0;
    }
  return -1;
}

int32_t seek_time(kestrel_stream_t &s, int64_t ticks) {
  int64_t start = 0;
  for (std::size_t i = 0; i < s.plan.slots.size(); ++i) {
    const PlanSlot &slot = s.plan.slots[i];
    const int64_t length = slot.choices[slot.choice(s.angle)].ticks;
    const bool last = i + 1 == s.plan.slots.size();
    if (ticks >= start + length && !last) {
      start += length;
      continue;
    }
    if (ticks >= start + length) return -1;
    uint32_t sector = 0;
    int64_t at = 0;
    if (!find_vobu(s, slot, slot.choice(s.angle), ticks - start, sector, at)) return -1;
    restart(s, i);
    s.next = sector;
    s.cell_ticks = at;
    return 0;
  }
  return -1;
}

// Past damage at `sector` of the cell being read: the first VOBU of the
// cell, for the angle playing, that starts after it.  In an interleaved
// cell, first where the last navigation pack read leads (the next VOBU of
// its unit, or the angle's next unit); then the VOBU address map's entries
// after the sector, each entered only when its own pack reads and says it
// is of this cell (the other angles' units lie in between).  In a plain
// cell, the map's first entry after the sector; without a map to search,
// the VOBU after the last navigation pack found before the sector.  False
// when the cell holds none.
bool vobu_after(kestrel_stream_t &s, uint32_t sector, uint32_t &found) {
  const PlanSlot &slot = s.plan.slots[s.slot];
  const PlanCell &c = cell_of(s);
  const uint32_t last = c.shown.last_sector;
  if (sector >= last) return false;
  std::vector<unsigned char> block(DVD_BLOCK_LEN);
  dsi_t dsi;
  const auto pack_at = [&](uint32_t at) {
    return KestrelBlocks(s.video.get(), static_cast<int32_t>(at), 1, block.data()) == 1 &&
           kestrel_nav_pack(block.data(), nullptr, &dsi) == 0;
  };
  const auto [begin, end] = vobu_starts(s);
  if (c.shown.interleaved) {
    if (s.nav_sector >= c.shown.first_sector && s.nav_sector <= sector &&
        vobu_fault(slot.units[s.playing], s.nav_sector, s.dsi).empty()) {
      const UnitStep step = step_after_vobu(s);
      if ((step.kind == UnitStep::Kind::kNext || step.kind == UnitStep::Kind::kSwitch) &&
          step.sector > sector) {
        if (step.kind == UnitStep::Kind::kSwitch) s.playing = step.choice;
        found = step.sector;
        return true;
      }
    }
    // Each entry is looked at once: the map's length bounds the search.
    for (const uint32_t *at = std::upper_bound(begin, end, sector); at != end && *at <= last; ++at)
      if (pack_at(*at) && vobu_fault(slot.units[s.playing], *at, dsi).empty()) {
        found = *at;
        return true;
      }
    return false;
  }
  if (begin != end) {
    const uint32_t *at = std::upper_bound(begin, end, sector);
    if (at == end || *at > last) return false;
    found = *at;
    return true;
  }
  // The cell's blocks before the sector, from the last: at most the cell.
  for (uint32_t at = sector; at-- > c.shown.first_sector;)
    if (pack_at(at)) {
      const uint64_t next = uint64_t{at} + dsi.dsi_gi.vobu_ea + 1;
      if (next <= sector || next > last) return false;
      found = static_cast<uint32_t>(next);
      return true;
    }
  return false;
}

int32_t skip_damage(kestrel_stream_t &s, uint32_t sector) {
  if (s.slot >= s.plan.slots.size()) return 0;
  uint32_t found = 0;
  const PlanCell &c = cell_of(s);
  s.failed = false;
  // Never back over blocks already read: the walk's bound (its budget)
  // counts every block it yields.
  const uint32_t from = s.in_cell && s.next > 0 ? std::max(sector, s.next - 1) : sector;
  if (s.in_cell && !s.cell_done && sector >= c.shown.first_sector &&
      sector <= c.shown.last_sector && vobu_after(s, from, found)) {
    s.next = found;
    s.at_vobu = true;
    s.vobu_end = 0;
  } else {
    enter(s, s.slot + 1);
  }
  make_view(s);
  return 0;
}

void set_angle(kestrel_stream_t &s, int32_t angle) {
  s.angle = angle;
  // A plain cell, or a block that is not interleaved, changes at the next
  // cell; an interleaved block at the end of the unit being read.
  make_view(s);
}

}  // namespace kestrel
