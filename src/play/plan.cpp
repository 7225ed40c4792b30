#include "play/plan.h"

#include <algorithm>

#include "kestrel/time.h"
#include "util/diagnostics.h"

namespace kestrel {
namespace {

// A cell of a program chain as the plan keeps it.
PlanCell make_cell(const pgc_t &pgc, int pgcn, int cell, int chapter, int angle) {
  const cell_playback_t &playback = pgc.cell_playback[cell - 1];
  PlanCell c;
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
// slot.  False, with the reason, when a cell cannot be played.
bool add_cells(Plan &plan, const pgc_t &pgc, int pgcn, int first, int last, int chapter,
               std::string &why) {
  const auto add = [&](PlanSlot &slot, int c, int angle) {
    UnitCell unit;
    if (!unit_cell(pgc, pgcn, c, unit, why)) return false;
    slot.choices.push_back(make_cell(pgc, pgcn, c, chapter, angle));
    slot.units.push_back(unit);
    return true;
  };
  for (int c = first; c <= last; ++c) {
    const cell_playback_t &playback = pgc.cell_playback[c - 1];
    PlanSlot slot;
    if (!add(slot, c, 1)) return false;
    // An angle block: its first cell, then each cell up to its last one.  A
    // cell of a block whose first cell is not there plays as a plain cell.
    if (playback.block_type == 1 && playback.block_mode == 1) {
      int angle = 1;
      while (c < last && pgc.cell_playback[c].block_type == 1 &&
             pgc.cell_playback[c].block_mode >= 2) {
        ++c;
        if (!add(slot, c, ++angle)) return false;
        if (pgc.cell_playback[c - 1].block_mode == 3) break;
      }
    }
    if (plan.slots.size() >= kMostSlots) {
      why = "the play order runs past " + decimal(static_cast<int64_t>(kMostSlots)) + " cells";
      return false;
    }
    uint32_t most = 0;
    for (const PlanCell &choice : slot.choices) most = std::max(most, choice.blocks());
    plan.budget += most;
    plan.slots.push_back(std::move(slot));
  }
  return true;
}

// The program chain `pgcn` of a table, or null when it has no cells to play.
const pgc_t *chain(const pgcit_t *table, int pgcn) {
  if (table == nullptr || table->pgci_srp == nullptr || pgcn < 1 || pgcn > table->nr_of_pgci_srp)
    return nullptr;
  const pgc_t *pgc = table->pgci_srp[pgcn - 1].pgc;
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

}  // namespace

std::size_t PlanSlot::choice(int32_t angle) const {
  return std::min<std::size_t>(static_cast<std::size_t>(std::max(angle, 1)), choices.size()) - 1;
}

bool plan_title(const ifo_file_t &vts, const title_info_t &info, int32_t title, Plan &plan,
                std::string &why) {
  const std::string named = "Title " + decimal(title);
  const vts_ptt_srpt_t *ptts = vts.vts_ptt_srpt;
  if (ptts == nullptr || ptts->title == nullptr || vts.vts_pgcit == nullptr) {
    why = named + ": the chapter and program chain tables of title set " +
          decimal(info.title_set_nr) + " cannot be read.";
    return false;
  }
  if (info.vts_ttn < 1 || info.vts_ttn > ptts->nr_of_srpts) {
    why = named + " is title " + decimal(info.vts_ttn) + " of title set " +
          decimal(info.title_set_nr) + ", which has " + decimal(ptts->nr_of_srpts) + ".";
    return false;
  }
  const ptt_title_t &chapters = ptts->title[info.vts_ttn - 1];
  // A crafted chapter table can list thousands of chapters, each naming the
  // same long program: the play order would repeat it as often.
  const int played = std::min<int>(chapters.nr_of_ptts, kMostChapters);
  if (chapters.nr_of_ptts > kMostChapters)
    plan.warnings.push_back(named + " lists " + decimal(chapters.nr_of_ptts) +
                            " chapters; the first " + decimal(kMostChapters) + " are played.");
  std::string cause;
  for (int i = 0; chapters.ptt != nullptr && i < played; ++i) {
    const ptt_info_t &ptt = chapters.ptt[i];
    const pgc_t *pgc = chain(vts.vts_pgcit, ptt.pgcn);
    int first = 0, last = 0;
    const std::string where = named + ", chapter " + decimal(i + 1) + ": ";
    if (pgc == nullptr || !program_cells(*pgc, ptt.pgn, first, last)) {
      why = where + "program " + decimal(ptt.pgn) + " of program chain " + decimal(ptt.pgcn) +
            " is not there.";
      return false;
    }
    if (!add_cells(plan, *pgc, ptt.pgcn, first, last, i + 1, cause)) {
      why = where + cause + ".";
      return false;
    }
  }
  if (plan.slots.empty()) {
    why = named + " has no chapters.";
    return false;
  }
  return true;
}

bool plan_menu(const pgc_t &pgc, int32_t pgcn, Plan &plan, std::string &why) {
  const int cells = pgc.cell_playback != nullptr ? pgc.nr_of_cells : 0;
  // A menu's "chapters" are its chain's programs: a cell plays in the last
  // program that starts at or before it.
  for (int cell = 1; cell <= cells; ++cell) {
    int program = 1;
    for (int p = 1; pgc.program_map != nullptr && p <= pgc.nr_of_programs; ++p)
      if (pgc.program_map[p - 1] <= cell) program = p;
    if (!add_cells(plan, pgc, pgcn, cell, cell, program, why)) return false;
  }
  return true;
}

const PlanCell *outside_video(const Plan &plan, int32_t blocks, std::string &why) {
  for (const PlanSlot &slot : plan.slots)
    for (const PlanCell &c : slot.choices) {
      const kestrel_stream_cell_t &s = c.shown;
      if (s.last_sector >= s.first_sector && s.last_sector < static_cast<uint32_t>(blocks))
        continue;
      why = "cell " + decimal(s.cell) + " of program chain " + decimal(s.pgcn) +
            " lies outside the video (sectors " + decimal(s.first_sector) + " to " +
            decimal(s.last_sector) + ", of " + decimal(blocks) + ")";
      return &c;
    }
  return nullptr;
}

int64_t cell_ticks(const kestrel_stream_cell_t &cell) {
  return cell.frames < 0 ? -1 : cell.frames * kestrel_frame_ticks(cell.rate);
}

}  // namespace kestrel
