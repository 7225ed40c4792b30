// Which title is the main feature, and why.  Discs made to defeat copying
// list many titles over the same cells, each but the real one playing them
// shuffled, and a decoy that repeats cells to be the longest; the first-play
// chain still leads a player to the real title.  So the answer is taken from
// evidence the information files hold: where the first-play chain and the
// title menu lead, and how each title plays its cells.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"

namespace kestrel::tool {

// One cell a title plays: its sectors in its title set's title video.
struct CellSpan {
  uint32_t first = 0, last = 0;
  bool operator==(const CellSpan &) const = default;
};

// What a title plays, as its play order (at angle 1) has it.
struct TitlePlay {
  int number = 0;
  int title_set = 0;
  std::vector<CellSpan> cells;  // empty when its play order cannot be made
  int64_t ticks = -1;           // its playing time in 90 kHz ticks; -1 unknown
};

// How a title plays its cells, beside the other titles.
struct TitleEvidence {
  // Each cell played, as its number among its title set's cells that any
  // title plays, in disc order (from 1).
  std::vector<int> cells;
  bool in_disc_order = false;  // each cell after the one before on the disc
  std::vector<int> repeats;    // cells played more than once
  // Other titles that play the same cells in the same order (duplicates),
  // the same cells in another order or number (shuffles), or some of them.
  std::vector<int> duplicate_of, shuffle_of, shares_cells_with;
  uint64_t sectors = 0;  // of the cells in play order, each time played

  // Plays cells, each once, in the order they lie on the disc.
  bool sound() const { return !cells.empty() && in_disc_order && repeats.empty(); }
};

// The evidence of every title, in the order given.
std::vector<TitleEvidence> compare_titles(const std::vector<TitlePlay> &titles);

// A title that the first-play chain or a title menu's chain leads to: the
// chains passed through on the way and the command that names the title.
struct JumpTarget {
  int title = 0;
  std::string from;  // "first play" or "the title menu"
  // The hops after the start: "the title menu", "title 1", "VMGM pgc 2",
  // "the title menu's button 1" where a menu's button took the way on.  The
  // start is a hop of its own only when its button did.  A path of more than
  // nine hops shows its first and last four and, between them, "N more
  // chains".
  std::vector<std::string> through;
  std::string command;       // as kestrel_cmd_text writes it
  bool from_button = false;  // the first hop is a button of the start
};

// Follows the jumps, calls and links of the first-play chain and of the
// video manager's title menus (their pre, cell and post commands, the
// commands of their buttons, and those of each chain they reach: menus, and
// titles' own chains), without executing a condition: every branch is
// taken.  Buttons are read from the highlight of the navigation pack that
// starts each cell of a menu.  Each title is reported once per start, in the
// order found, with a shortest path.  Each chain is searched once per start,
// however many language units share its table; the search stands in at most
// 200,000 chains and reads at most 2,048 navigation packs.
std::vector<JumpTarget> find_jump_targets(disc_reader_t *reader, const ifo_file_t &vmg);

struct MainFeature {
  int title = 0;  // 0: no title has a known play order
  bool by_jumps = false;
  std::vector<std::string> reasons;
};

// The main feature: of the titles the jumps and buttons lead to, the
// longest that plays its cells in disc order without repeats, unless it
// lasts less than half as long as the longest such title of all (a warning
// or an intro that first play jumps to is not the film its menu leads to);
// failing that, the longest such title of all; failing that, the longest
// title.  The reasons say which evidence chose it, in words.
MainFeature choose_main_feature(const std::vector<TitlePlay> &titles,
                                const std::vector<TitleEvidence> &evidence,
                                const std::vector<JumpTarget> &targets);

// Title numbers as a phrase: "title 3", "titles 1-4 and 6-8".
std::string titles_phrase(std::vector<int> numbers);

}  // namespace kestrel::tool
