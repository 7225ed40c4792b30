// Which title is the main feature, and why, in words.  The library compares
// the titles by the cells they play, follows the jumps of first play and of
// the title menu, and chooses the main feature (kestrel_disc_titles); the
// tool says what it found: each title's relations, each way as the chains
// it passes, and the reasons for the choice.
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
  // The titles it plays one after another, whole, in this order.
  std::vector<int> plays;
  uint64_t sectors = 0;  // of the cells in play order, each time played
};

// A title that the first-play chain or a title menu's chain leads to: the
// chains passed through on the way and the command that names the title.
struct JumpTarget {
  int title = 0;
  std::string from;  // "first play" or "the title menu"
  // The hops after the start: "the title menu", "title 1", "VMGM pgc 2",
  // "the title menu's button 1" where a menu's button took the way on.  The
  // start is a hop of its own only when its button did.  A long way keeps
  // its ends and, between them, "N more chains".
  std::vector<std::string> through;
  std::string command;       // as kestrel_cmd_text writes it
  bool from_button = false;  // the first hop is a button of the start
};

struct MainFeature {
  int title = 0;  // 0: no title has a known play order
  bool by_jumps = false;
  std::vector<std::string> reasons;
};

// What the library found, in the tool's words.
struct TitlesEvidence {
  std::vector<TitleEvidence> titles;  // in the order of the record's titles
  std::vector<JumpTarget> targets;
  MainFeature main_feature;
  int longest_title = 0;
};

TitlesEvidence title_evidence(const kestrel_disc_titles_t &found);

// Title numbers as a phrase: "title 3", "titles 1-4 and 6-8".
std::string titles_phrase(std::vector<int> numbers);

// The mark of a title that plays others in a row, as info and titles show
// it after the title's other marks: " (plays titles 1, 2 and 3 in a row)",
// in the order it plays them; "" for any other title.
std::string play_all_mark(const TitleEvidence &evidence);

}  // namespace kestrel::tool
