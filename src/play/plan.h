// The plan of the play layer: a title's or a menu's play order as data,
// built from the information-file records alone.  No reads, no logger: it
// says why when it cannot be built, and its callers report.
//
// A title plays its chapters in the order of its title set's chapter table;
// each chapter names a program chain and a program, and runs from that
// program's entry cell up to the next program's entry cell (or the end of
// the chain).  An angle block is a run of cells of block type 1, the first
// with block mode 1 ("first cell"), the last with mode 3: it plays one of its
// cells, the k-th for angle k.  This file is the one home of those rules and
// of cell times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/ifo_types.h"
#include "kestrel/title_info.h"
#include "kestrel/title_stream.h"
#include "play/unit_step.h"

namespace kestrel {

// One cell of the play order.
struct PlanCell {
  kestrel_stream_cell_t shown{};
  int64_t ticks = 0;  // its playing time in 90 kHz ticks (0 when not readable)
  uint32_t blocks() const { return shown.last_sector - shown.first_sector + 1; }
};

// One place in the play order: a plain cell, or the cells of an angle block
// in angle order, and the same cells as the unit step sees them.
struct PlanSlot {
  std::vector<PlanCell> choices;
  std::vector<UnitCell> units;
  // The choice that plays at `angle` (from 1): that angle's cell, or the
  // block's last for an angle it does not have.
  std::size_t choice(int32_t angle) const;
};

struct Plan {
  std::vector<PlanSlot> slots;
  // The blocks the largest choice of every slot holds, together: no pass
  // over the play order yields more, whatever the disc's addresses say.
  uint64_t budget = 0;
  // What the plan left out, said as warnings: chapters beyond 999.
  std::vector<std::string> warnings;
};

// The most chapters a title has: the format numbers them 1 to 999.
inline constexpr int kMostChapters = KESTREL_MAX_CHAPTERS;
// The most cells a play order holds.  Real titles play a few hundred; a
// crafted chapter table can name the same long chain thousands of times.
inline constexpr std::size_t kMostSlots = std::size_t{1} << 16;

// The play order of title `title` (as the video manager numbers it; for the
// messages) whose title search entry is `info`, from its title set's
// information `vts`.  False, with `why` ("Title 1, chapter 2: program 3 of
// program chain 1 is not there."), when a chapter names what is not there.
bool plan_title(const ifo_file_t &vts, const title_info_t &info, int32_t title, Plan &plan,
                std::string &why);

// The play order of menu chain `pgc` (number `pgcn` in its table): its
// cells, each in the program that holds it.  A chain of commands alone plays
// nothing.  False, with `why` (after "Menu S:U:P: "), when a cell cannot be.
bool plan_menu(const pgc_t &pgc, int32_t pgcn, Plan &plan, std::string &why);

// A cell's playing time in 90 kHz ticks, from its frames at its rate; -1
// when its stored time does not read.
int64_t cell_ticks(const kestrel_stream_cell_t &cell);

// The first cell of the plan that lies outside a video of `blocks` blocks
// (its sectors run backwards or past the end), or null; `why` says how.
const PlanCell *outside_video(const Plan &plan, int32_t blocks, std::string &why);

}  // namespace kestrel
