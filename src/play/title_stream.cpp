// The play layer: a title's or a menu's video in play order, built on the
// information files (chapter table, program chains) and the navigation packs,
// read through the file layer.
//
// The plan is a list of slots, one per place in the play order: a plain cell,
// or an angle block whose cells are the angles' choices.  Reading walks the
// chosen cell of each slot.  A plain cell is read straight through; an
// interleaved cell is walked VOBU by VOBU from its navigation packs, and at
// the end of each unit (ILVU) goes on where the pack says the angle's next
// unit begins.  Every address from the disc is checked against the cell and
// the file before it is followed, and every step moves forward, so a broken
// disc ends the stream with a message instead of looping or reading outside
// the title's video.
#include "kestrel/title_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "io/disc_reader.h"
#include "kestrel/ifo_read.h"
#include "kestrel/nav_read.h"
#include "kestrel/time.h"
#include "play/unit_step.h"
#include "util/diagnostics.h"

namespace kestrel {
namespace {

// Where the two packets of a navigation pack begin: after the pack header
// (14 bytes), the system header (24) and each packet's start code, length and
// sub-stream identifier.
constexpr std::size_t kPciOffset = 0x2D;
constexpr std::size_t kDsiOffset = 0x407;

// The most chapters a title has: the format numbers them 1 to 999.
constexpr int kMostChapters = 999;

// The most cells a play order may hold.  Real titles play a few hundred; a
// crafted chapter table can name the same long chain thousands of times.
constexpr std::size_t kMostSlots = 1 << 16;

// Whether a block is a navigation pack: a pack header, a system header, then
// the PCI packet (private stream 2, sub-stream 0) and the DSI packet (private
// stream 2, sub-stream 1) where the format puts them.
bool is_nav_pack(const unsigned char *block) {
  static constexpr unsigned char kPack[] = {0x00, 0x00, 0x01, 0xBA};
  static constexpr unsigned char kSystem[] = {0x00, 0x00, 0x01, 0xBB};
  static constexpr unsigned char kPrivate2[] = {0x00, 0x00, 0x01, 0xBF};
  return std::memcmp(block, kPack, 4) == 0 && std::memcmp(block + 14, kSystem, 4) == 0 &&
         std::memcmp(block + 38, kPrivate2, 4) == 0 && block[kPciOffset - 1] == 0x00 &&
         std::memcmp(block + kDsiOffset - 7, kPrivate2, 4) == 0 && block[kDsiOffset - 1] == 0x01;
}

struct IfoCloser {
  void operator()(ifo_file_t *ifo) const { ifoClose(ifo); }
};
using IfoPtr = std::unique_ptr<ifo_file_t, IfoCloser>;
struct FileCloser {
  void operator()(disc_file_t *file) const { DVDCloseFile(file); }
};
using FilePtr = std::unique_ptr<disc_file_t, FileCloser>;

// One cell as the plan keeps it.
struct Cell {
  kestrel_stream_cell_t shown{};
  int64_t ticks = 0;  // its playing time in 90 kHz ticks (0 when not readable)
  uint32_t blocks() const { return shown.last_sector - shown.first_sector + 1; }
};

// One place in the play order: a plain cell, or the cells of an angle block,
// and the same cells as the unit step sees them.
struct Slot {
  std::vector<Cell> choices;
  std::vector<UnitCell> units;
};

}  // namespace
}  // namespace kestrel

using namespace kestrel;

struct kestrel_stream_t {
  disc_reader_t *reader = nullptr;
  IfoPtr ifo;  // the title set (or menu) information, for its VOBU address map
  FilePtr video;
  int32_t video_blocks = 0;
  const vobu_admap_t *admap = nullptr;
  std::vector<Slot> slots;
  int32_t angles = 1;
  int32_t angle = 1;  // chosen
  std::vector<kestrel_stream_cell_t> view;
  // The blocks every slot's largest choice holds: no pass over the stream
  // (from its opening or a seek) yields more.  `budget` is what is left of
  // it in this pass.
  uint64_t full_budget = 0;
  uint64_t budget = 0;

  // Where reading stands.
  std::size_t slot = 0;
  std::size_t playing = 0;  // the choice of the slot being read
  bool in_cell = false;     // the cell has been entered
  // Its last block has been read.  The next cell is chosen only when reading
  // goes on, so that an angle chosen in between plays there.
  bool cell_done = false;
  uint32_t next = 0;  // the next sector read
  // Interleaved cells: the last sector of the VOBU being read, and whether
  // `next` is the start of a VOBU (whose navigation pack comes first).
  uint32_t vobu_end = 0;
  bool at_vobu = true;
  uint32_t nav_sector = 0;  // the sector of the last navigation pack read
  dsi_t dsi{};              // and its DSI
  int64_t cell_ticks = 0;   // elapsed in the cell, from the last pack
  bool failed = false;

  const Cell &cell() const { return slots[slot].choices[playing]; }
  std::size_t choice_for(const Slot &s) const {
    return std::min<std::size_t>(static_cast<std::size_t>(angle), s.choices.size()) - 1;
  }
  void make_view() {
    view.clear();
    for (std::size_t i = 0; i < slots.size(); ++i)
      view.push_back(slots[i].choices[i == slot && in_cell ? playing : choice_for(slots[i])].shown);
  }
  // Ends the stream with a message.
  int32_t fail(const std::string &why) {
    report(reader->log, KESTREL_LOG_ERROR, "libkestrel: %s\n", why.c_str());
    failed = true;
    return -1;
  }
};

namespace kestrel {
namespace {

// A number as text.  (Not std::to_string: its table of digits would be one
// more object the library shares with its callers' copies.)
std::string decimal(int64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  return text;
}

std::string sector_text(uint32_t sector) { return "sector " + decimal(sector); }

// A cell of a program chain as the plan keeps it.
Cell make_cell(const pgc_t &pgc, int pgcn, int cell, int chapter, int angle) {
  const cell_playback_t &playback = pgc.cell_playback[cell - 1];
  Cell c;
  c.shown.chapter = chapter;
  c.shown.pgcn = pgcn;
  c.shown.cell = cell;
  c.shown.angle = angle;
  c.shown.interleaved = playback.interleaved;
  c.shown.first_sector = playback.first_sector;
  c.shown.last_sector = playback.last_sector;
  int rate = 0;
  c.shown.frames = kestrel_time_frames(&playback.playback_time, &rate);
  c.shown.rate = rate;
  c.ticks = std::max<int64_t>(kestrel_time_pts(&playback.playback_time), 0);
  return c;
}

// Whether a cell's sectors run backwards or past the end of the video.
bool outside_video(const kestrel_stream_t &s, const cell_playback_t &playback) {
  return playback.last_sector < playback.first_sector ||
         playback.last_sector >= static_cast<uint32_t>(s.video_blocks);
}

// The cell as the unit step sees it.  An interleaved cell is walked by its
// navigation packs, which must carry its VOB and cell ids: a chain that does
// not say them gives nothing to check the walk against.
bool unit_cell(const pgc_t &pgc, int pgcn, int cell, UnitCell &unit, std::string &why) {
  const cell_playback_t &playback = pgc.cell_playback[cell - 1];
  unit.first_sector = playback.first_sector;
  unit.last_sector = playback.last_sector;
  unit.interleaved = playback.interleaved != 0;
  if (pgc.cell_position != nullptr) {
    unit.vob_id = pgc.cell_position[cell - 1].vob_id_nr;
    unit.cell_id = pgc.cell_position[cell - 1].cell_nr;
  } else if (unit.interleaved) {
    why = "cell " + decimal(cell) + " of program chain " + decimal(pgcn) +
          " is interleaved, but the chain does not say which VOB and cell it is";
    return false;
  }
  return true;
}

// Appends cells first..last of a chain to the plan, an angle block as one
// slot.  False, with the reason, when a cell's sectors make no sense.
bool add_cells(kestrel_stream_t &s, const pgc_t &pgc, int pgcn, int first, int last, int chapter,
               std::string &why) {
  const auto add = [&](Slot &slot, int c, int angle) {
    const cell_playback_t &playback = pgc.cell_playback[c - 1];
    if (outside_video(s, playback)) {
      why = "cell " + decimal(c) + " of program chain " + decimal(pgcn) +
            " lies outside the video (sectors " + decimal(playback.first_sector) + " to " +
            decimal(playback.last_sector) + ", of " + decimal(s.video_blocks) + ")";
      return false;
    }
    UnitCell unit;
    if (!unit_cell(pgc, pgcn, c, unit, why)) return false;
    slot.choices.push_back(make_cell(pgc, pgcn, c, chapter, angle));
    slot.units.push_back(unit);
    return true;
  };
  for (int c = first; c <= last; ++c) {
    const cell_playback_t &playback = pgc.cell_playback[c - 1];
    Slot slot;
    if (!add(slot, c, 1)) return false;
    // An angle block: its first cell, then each cell up to its last one.
    if (playback.block_type == 1 && playback.block_mode == 1) {
      int angle = 1;
      while (c < last && pgc.cell_playback[c].block_type == 1 &&
             pgc.cell_playback[c].block_mode >= 2) {
        ++c;
        if (!add(slot, c, ++angle)) return false;
        if (pgc.cell_playback[c - 1].block_mode == 3) break;
      }
    }
    if (s.slots.size() >= kMostSlots) {
      why = "the play order runs past " + decimal(kMostSlots) + " cells";
      return false;
    }
    uint32_t most = 0;
    for (const Cell &choice : slot.choices) most = std::max(most, choice.blocks());
    s.full_budget += most;
    s.slots.push_back(std::move(slot));
  }
  return true;
}

// The program chain `pgcn` of a table, or null.
const pgc_t *chain_at(const pgcit_t *table, int pgcn) {
  if (table == nullptr || pgcn < 1 || pgcn > table->nr_of_pgci_srp) return nullptr;
  return table->pgci_srp[pgcn - 1].pgc;
}

// The program chain `pgcn` of a table, or null when it has no cells to play.
const pgc_t *chain(const pgcit_t *table, int pgcn) {
  const pgc_t *pgc = chain_at(table, pgcn);
  if (pgc == nullptr || pgc->nr_of_cells == 0 || pgc->cell_playback == nullptr) return nullptr;
  return pgc;
}

// The cells of program `pgn` of a chain: its entry cell up to the cell before
// the next program's entry, or the end of the chain.
bool program_cells(const pgc_t &pgc, int pgn, int &first, int &last) {
  if (pgc.program_map == nullptr || pgn < 1 || pgn > pgc.nr_of_programs) return false;
  first = pgc.program_map[pgn - 1];
  last = pgn < pgc.nr_of_programs ? pgc.program_map[pgn] - 1 : pgc.nr_of_cells;
  return first >= 1 && first <= pgc.nr_of_cells && last >= first && last <= pgc.nr_of_cells;
}

using StreamPtr = std::unique_ptr<kestrel_stream_t>;

bool open_video(kestrel_stream_t &s, int set, read_domain_t domain) {
  s.video.reset(DVDOpenFile(s.reader, set, domain));
  if (!s.video) return false;
  s.video_blocks = DVDFileSize(s.video.get());
  return s.video_blocks > 0;
}

// Puts the stream on the first block of slot `index`.
void enter(kestrel_stream_t &s, std::size_t index) {
  s.slot = index;
  s.in_cell = false;
  s.cell_done = false;
  s.cell_ticks = 0;
  if (index >= s.slots.size()) return;
  s.playing = s.choice_for(s.slots[index]);
  s.next = s.cell().shown.first_sector;
  s.at_vobu = true;
  s.vobu_end = 0;
  s.in_cell = true;
}

// Reads the navigation pack at `sector` into `into` and decodes
// its DSI.  False, with the stream failed, when it is not there.
bool read_nav(kestrel_stream_t &s, uint32_t sector, unsigned char *into) {
  if (KestrelBlocks(s.video.get(), static_cast<int32_t>(sector), 1, into) != 1) {
    s.fail("The title's video cannot be read at " + sector_text(sector) + ".");
    return false;
  }
  if (!is_nav_pack(into)) {
    s.fail("No navigation pack at " + sector_text(sector) + ", where a VOBU should start.");
    return false;
  }
  navRead_DSI(&s.dsi, into + kDsiOffset);
  s.nav_sector = sector;
  s.cell_ticks = std::max<int64_t>(kestrel_time_pts(&s.dsi.dsi_gi.c_eltm), 0);
  return true;
}

// The elapsed time of the last navigation pack among blocks just read.
void note_times(kestrel_stream_t &s, const unsigned char *data, int32_t blocks) {
  for (int32_t i = blocks; i-- > 0;) {
    const unsigned char *block = data + static_cast<std::size_t>(i) * DVD_BLOCK_LEN;
    if (!is_nav_pack(block)) continue;
    dsi_t dsi;
    navRead_DSI(&dsi, block + kDsiOffset);
    s.cell_ticks = std::max<int64_t>(kestrel_time_pts(&dsi.dsi_gi.c_eltm), 0);
    return;
  }
}

// The unit step for the VOBU last entered in the cell being read.
UnitStep step_after_vobu(const kestrel_stream_t &s) {
  const Slot &slot = s.slots[s.slot];
  return unit_step(slot.units, s.playing, s.choice_for(slot), s.nav_sector, s.dsi);
}

// After the VOBU ending at s.vobu_end: where the walk goes on.  Returns false
// when the cell is done (or the stream failed).
bool next_vobu(kestrel_stream_t &s) {
  const UnitStep step = step_after_vobu(s);
  switch (step.kind) {
    case UnitStep::Kind::kCellEnds:
      return false;
    case UnitStep::Kind::kBroken:
      s.fail(step.why);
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

int32_t read_interleaved(kestrel_stream_t &s, unsigned char *data, int32_t count) {
  int32_t got = 0;
  if (s.at_vobu) {
    if (!read_nav(s, s.next, data)) return -1;
    // Every VOBU entered must be this cell's: an address from the disc may
    // lead into another angle's unit.
    const std::string fault = vobu_fault(s.slots[s.slot].units[s.playing], s.next, s.dsi);
    if (!fault.empty()) return s.fail(fault);
    s.vobu_end = s.next + s.dsi.dsi_gi.vobu_ea;
    s.at_vobu = false;
    s.next += 1;
    got = 1;
  }
  if (s.next <= s.vobu_end && got < count) {
    const auto want = static_cast<int32_t>(
        std::min<uint64_t>(static_cast<uint64_t>(count - got), uint64_t{s.vobu_end} - s.next + 1));
    const int32_t n =
        KestrelBlocks(s.video.get(), static_cast<int32_t>(s.next), static_cast<std::size_t>(want),
                      data + static_cast<std::size_t>(got) * DVD_BLOCK_LEN);
    if (n != want)
      return s.fail("The title's video cannot be read at " +
                    sector_text(s.next + static_cast<uint32_t>(std::max(n, 0))) + ".");
    s.next += static_cast<uint32_t>(n);
    got += n;
  }
  return got;
}

int32_t read_plain(kestrel_stream_t &s, unsigned char *data, int32_t count) {
  const Cell &c = s.cell();
  const auto want = static_cast<int32_t>(
      std::min<uint64_t>(static_cast<uint64_t>(count), uint64_t{c.shown.last_sector} - s.next + 1));
  const int32_t n = KestrelBlocks(s.video.get(), static_cast<int32_t>(s.next),
                                  static_cast<std::size_t>(want), data);
  if (n != want)
    return s.fail("The title's video cannot be read at " +
                  sector_text(s.next + static_cast<uint32_t>(std::max(n, 0))) + ".");
  note_times(s, data, n);
  s.next += static_cast<uint32_t>(n);
  return n;
}

// Whether the cell being read has no block left.  Where an interleaved walk
// goes after a VOBU is decided here, when reading goes on, so that an angle
// chosen at the end of a unit takes effect there.  False also when the walk
// fails.
bool cell_finished(kestrel_stream_t &s) {
  if (!s.cell().shown.interleaved) return s.next > s.cell().shown.last_sector;
  if (s.at_vobu || s.next <= s.vobu_end) return false;
  return !next_vobu(s) && !s.failed;
}

// Whether every block of the cell being read has been read, told without
// moving the walk: a plain cell read to its last sector; an interleaved one
// read to the end of a VOBU after which the unit step ends the cell.
bool at_cell_end(const kestrel_stream_t &s) {
  if (s.slot >= s.slots.size() || !s.in_cell) return false;
  const Cell &c = s.cell();
  if (!c.shown.interleaved) return s.next > c.shown.last_sector;
  if (s.at_vobu || s.next <= s.vobu_end) return false;
  return step_after_vobu(s).kind == UnitStep::Kind::kCellEnds;
}

int32_t read_stream(kestrel_stream_t &s, unsigned char *data, int32_t count) {
  if (s.failed) return -1;
  if (count <= 0) return 0;
  for (;;) {
    if (s.slot >= s.slots.size()) return 0;
    if (!s.cell_done && cell_finished(s)) s.cell_done = true;
    if (s.failed) return -1;
    if (s.cell_done) {
      enter(s, s.slot + 1);
      continue;
    }
    // Every step of a walk moves forward inside its cell, and this bound
    // holds whatever the disc's addresses say.
    if (s.budget == 0) return s.fail("The stream has yielded every block its cells hold; it ends.");
    count = static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(count), s.budget));
    const int32_t got =
        s.cell().shown.interleaved ? read_interleaved(s, data, count) : read_plain(s, data, count);
    if (got > 0) s.budget -= static_cast<uint64_t>(got);
    return got;
  }
}

kestrel_stream_t *open_title(disc_reader_t *reader, int32_t title, int32_t angle) {
  const log_sink_t &log = reader->log;
  IfoPtr vmg(ifoOpen(reader, 0));
  if (!vmg || !vmg->tt_srpt || !vmg->tt_srpt->title) {
    report(log, KESTREL_LOG_ERROR, "libkestrel: The disc's title table cannot be read.\n");
    return nullptr;
  }
  const int titles = vmg->tt_srpt->nr_of_srpts;
  if (title < 1 || title > titles) {
    report(log, KESTREL_LOG_ERROR, "libkestrel: There is no title %d; the disc has %d.\n", title,
           titles);
    return nullptr;
  }
  const title_info_t info = vmg->tt_srpt->title[title - 1];
  vmg.reset();
  StreamPtr s(new kestrel_stream_t());
  s->reader = reader;
  s->angles = std::max<int>(info.nr_of_angles, 1);
  if (angle < 1 || angle > s->angles) {
    report(log, KESTREL_LOG_ERROR, "libkestrel: Title %d has %d angle%s; there is no angle %d.\n",
           title, s->angles, s->angles == 1 ? "" : "s", angle);
    return nullptr;
  }
  s->angle = angle;
  s->ifo.reset(info.title_set_nr >= 1 && info.title_set_nr <= 99
                   ? ifoOpen(reader, info.title_set_nr)
                   : nullptr);
  const ifo_file_t *vts = s->ifo.get();
  if (vts == nullptr || vts->vts_ptt_srpt == nullptr || vts->vts_pgcit == nullptr) {
    report(log, KESTREL_LOG_ERROR,
           "libkestrel: Title %d: the chapter and program chain tables of title set %d cannot be "
           "read.\n",
           title, info.title_set_nr);
    return nullptr;
  }
  if (!open_video(*s, info.title_set_nr, READ_DOMAIN_TITLE_VOB)) {
    report(log, KESTREL_LOG_ERROR, "libkestrel: Title %d: title set %d has no title video.\n",
           title, info.title_set_nr);
    return nullptr;
  }
  s->admap = vts->vts_vobu_admap;
  const vts_ptt_srpt_t &ptts = *vts->vts_ptt_srpt;
  if (info.vts_ttn < 1 || info.vts_ttn > ptts.nr_of_srpts) {
    report(log, KESTREL_LOG_ERROR,
           "libkestrel: Title %d is title %d of title set %d, which has %d.\n", title, info.vts_ttn,
           info.title_set_nr, ptts.nr_of_srpts);
    return nullptr;
  }
  const ptt_title_t &chapters = ptts.title[info.vts_ttn - 1];
  // A title has at most 999 chapters (parts of title).  A crafted chapter
  // table can list thousands, each naming the same long program: the play
  // order would repeat it as often.
  const int played = std::min<int>(chapters.nr_of_ptts, kMostChapters);
  if (chapters.nr_of_ptts > kMostChapters)
    report(log, KESTREL_LOG_WARN,
           "libkestrel: Title %d lists %d chapters; the first %d are played.\n", title,
           chapters.nr_of_ptts, kMostChapters);
  std::string why;
  for (int i = 0; i < played; ++i) {
    const ptt_info_t &ptt = chapters.ptt[i];
    const pgc_t *pgc = chain(vts->vts_pgcit, ptt.pgcn);
    int first = 0, last = 0;
    if (pgc == nullptr || !program_cells(*pgc, ptt.pgn, first, last)) {
      report(log, KESTREL_LOG_ERROR,
             "libkestrel: Title %d, chapter %d: program %d of program chain %d is not there.\n",
             title, i + 1, ptt.pgn, ptt.pgcn);
      return nullptr;
    }
    if (!add_cells(*s, *pgc, ptt.pgcn, first, last, i + 1, why)) {
      report(log, KESTREL_LOG_ERROR, "libkestrel: Title %d, chapter %d: %s.\n", title, i + 1,
             why.c_str());
      return nullptr;
    }
  }
  if (s->slots.empty()) {
    report(log, KESTREL_LOG_ERROR, "libkestrel: Title %d has no chapters.\n", title);
    return nullptr;
  }
  enter(*s, 0);
  s->budget = s->full_budget;
  s->make_view();
  return s.release();
}

// A stream opened: its reader counts it, and stays open while it is.
kestrel_stream_t *held(kestrel_stream_t *stream) {
  if (stream != nullptr) ++stream->reader->open_streams;
  return stream;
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
  const pgc_t *pgc = chain_at(units->lu[unit - 1].pgcit, pgcn);
  if (pgc == nullptr) {
    report(log, KESTREL_LOG_ERROR,
           "libkestrel: Menu %d:%d:%d: there is no program chain %d in language unit %d.\n", set,
           unit, pgcn, pgcn, unit);
    return nullptr;
  }
  const int cells = pgc->cell_playback != nullptr ? pgc->nr_of_cells : 0;
  if (!open_video(*s, set, READ_DOMAIN_MENU_VOB)) {
    report(log, KESTREL_LOG_ERROR, "libkestrel: Menu %d:%d:%d: title set %d has no menu video.\n",
           set, unit, pgcn, set);
    return nullptr;
  }
  s->admap = ifo->menu_vobu_admap;
  // A menu's "chapters" are its chain's programs.
  std::string why;
  for (int cell = 1; cell <= cells; ++cell) {
    int program = 1;
    for (int p = 1; pgc->program_map != nullptr && p <= pgc->nr_of_programs; ++p)
      if (pgc->program_map[p - 1] <= cell) program = p;
    if (!add_cells(*s, *pgc, pgcn, cell, cell, program, why)) {
      report(log, KESTREL_LOG_ERROR, "libkestrel: Menu %d:%d:%d: %s.\n", set, unit, pgcn,
             why.c_str());
      return nullptr;
    }
  }
  enter(*s, 0);
  s->budget = s->full_budget;
  s->make_view();
  return s.release();
}

// The ticks of the cells before slot `index`, as they play now.
int64_t ticks_before(const kestrel_stream_t &s, std::size_t index) {
  int64_t ticks = 0;
  for (std::size_t i = 0; i < index && i < s.slots.size(); ++i)
    ticks += s.slots[i].choices[s.choice_for(s.slots[i])].ticks;
  return ticks;
}

// The VOBU of the current cell that plays at `ticks` into it: the last one
// whose pack's elapsed time is not after it.  Plain cells are searched by
// halves over the VOBU address map; interleaved ones walked unit by unit.
bool find_vobu(const kestrel_stream_t &s, const Slot &slot, std::size_t choice, int64_t ticks,
               uint32_t &found, int64_t &found_at) {
  const Cell &c = slot.choices[choice];
  std::vector<unsigned char> block(DVD_BLOCK_LEN);
  dsi_t dsi;
  // The elapsed time of the VOBU at `sector`, its DSI left in `dsi`.
  const auto time_at = [&](uint32_t sector, int64_t &at) {
    if (KestrelBlocks(s.video.get(), static_cast<int32_t>(sector), 1, block.data()) != 1 ||
        !is_nav_pack(block.data()))
      return false;
    navRead_DSI(&dsi, block.data() + kDsiOffset);
    at = std::max<int64_t>(kestrel_time_pts(&dsi.dsi_gi.c_eltm), 0);
    return true;
  };
  found = c.shown.first_sector;
  found_at = 0;
  if (!c.shown.interleaved && s.admap != nullptr && s.admap->last_byte + 1 >= VOBU_ADMAP_SIZE) {
    const uint32_t *begin = s.admap->vobu_start_sectors;
    const uint32_t *end = begin + (s.admap->last_byte + 1 - VOBU_ADMAP_SIZE) / 4;
    const uint32_t *lo = std::lower_bound(begin, end, c.shown.first_sector);
    const uint32_t *hi = std::upper_bound(lo, end, c.shown.last_sector);
    // The map is the disc's: it may be unsorted, and then the halves mean
    // nothing; the cell's first VOBU is the answer then.
    if (!std::is_sorted(begin, end)) return true;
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
  // Walk the cell's VOBUs as reading would, without yielding them; where
  // the walk would fail, the seek lands on the last VOBU it could reach.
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
}  // namespace kestrel

extern "C" {

kestrel_stream_t *kestrel_title_open(disc_reader_t *reader, int32_t title, int32_t angle) {
  if (reader == nullptr || called_from_logger(reader, "kestrel_title_open")) return nullptr;
  try {
    return held(open_title(reader, title, angle));
  } catch (...) {
    return nullptr;
  }
}

kestrel_stream_t *kestrel_menu_open(disc_reader_t *reader, int32_t title_set, int32_t unit,
                                    int32_t pgc) {
  if (reader == nullptr || called_from_logger(reader, "kestrel_menu_open")) return nullptr;
  try {
    return held(open_menu(reader, title_set, unit, pgc));
  } catch (...) {
    return nullptr;
  }
}

int32_t kestrel_stream_cells(const kestrel_stream_t *stream, const kestrel_stream_cell_t **cells) {
  if (stream == nullptr) return -1;
  if (cells != nullptr) *cells = stream->view.data();
  return static_cast<int32_t>(stream->view.size());
}

int32_t kestrel_stream_read(kestrel_stream_t *stream, unsigned char *data, int32_t block_count) {
  if (stream == nullptr || data == nullptr || block_count < 0 ||
      called_from_logger(stream->reader, "kestrel_stream_read"))
    return -1;
  try {
    return read_stream(*stream, data, block_count);
  } catch (...) {
    return -1;
  }
}

int32_t kestrel_stream_position(const kestrel_stream_t *stream,
                                kestrel_stream_position_t *position) {
  if (stream == nullptr || position == nullptr || stream->failed) return -1;
  // A finished cell stands for the start of the next one.
  const bool done = stream->cell_done || at_cell_end(*stream);
  const std::size_t index = stream->slot + (done ? 1 : 0);
  if (index >= stream->slots.size()) return -1;
  const Slot &slot = stream->slots[index];
  const Cell &c = done ? slot.choices[stream->choice_for(slot)] : stream->cell();
  const int64_t cell_ticks = done ? 0 : stream->cell_ticks;
  *position = {};
  position->chapter = c.shown.chapter;
  position->cell_index = static_cast<int32_t>(index);
  position->cell = c.shown.cell;
  position->angle = c.shown.angle;
  position->sector = done ? c.shown.first_sector : stream->next;
  position->rate = c.shown.rate;
  const int rate = c.shown.rate != 0 ? c.shown.rate : 25;
  // Ticks to frames at the cell's rate: 90000 ticks a second, and an NTSC
  // frame 3003 ticks long.
  const int64_t frame_ticks = rate == 30 ? 3003 : 3600;
  position->cell_frames = cell_ticks / frame_ticks;
  position->stream_frames = (ticks_before(*stream, index) + cell_ticks) / frame_ticks;
  return 0;
}

int32_t kestrel_stream_seek_chapter(kestrel_stream_t *stream, int32_t chapter) {
  if (stream == nullptr || called_from_logger(stream->reader, "kestrel_stream_seek_chapter"))
    return -1;
  for (std::size_t i = 0; i < stream->slots.size(); ++i) {
    if (stream->slots[i].choices.front().shown.chapter != chapter) continue;
    stream->failed = false;
    enter(*stream, i);
    stream->budget = stream->full_budget;
    stream->make_view();
    return 0;
  }
  return -1;
}

int32_t kestrel_stream_seek_time(kestrel_stream_t *stream, int64_t ticks) {
  if (stream == nullptr || ticks < 0 ||
      called_from_logger(stream->reader, "kestrel_stream_seek_time"))
    return -1;
  try {
    int64_t start = 0;
    for (std::size_t i = 0; i < stream->slots.size(); ++i) {
      const Slot &slot = stream->slots[i];
      const int64_t length = slot.choices[stream->choice_for(slot)].ticks;
      if (ticks >= start + length && i + 1 < stream->slots.size()) {
        start += length;
        continue;
      }
      if (ticks >= start + length) return -1;
      uint32_t sector = 0;
      int64_t at = 0;
      if (!find_vobu(*stream, slot, stream->choice_for(slot), ticks - start, sector, at)) return -1;
      stream->failed = false;
      enter(*stream, i);
      stream->next = sector;
      stream->at_vobu = true;
      stream->cell_ticks = at;
      stream->budget = stream->full_budget;
      stream->make_view();
      return 0;
    }
    return -1;
  } catch (...) {
    return -1;
  }
}

int32_t kestrel_stream_set_angle(kestrel_stream_t *stream, int32_t angle) {
  if (stream == nullptr || angle < 1 || angle > stream->angles ||
      called_from_logger(stream->reader, "kestrel_stream_set_angle"))
    return -1;
  stream->angle = angle;
  // A plain cell, or a block that is not interleaved, changes at the next
  // cell; an interleaved block at the end of the unit being read.
  stream->make_view();
  return 0;
}

void kestrel_stream_close(kestrel_stream_t *stream) {
  if (stream == nullptr || called_from_logger(stream->reader, "kestrel_stream_close")) return;
  disc_reader_t *reader = stream->reader;
  delete stream;
  // The reader's last stream: a DVDClose that waited for it takes effect.
  if (--reader->open_streams == 0 && reader->close_pending) DVDClose(reader);
}

}  // extern "C"
