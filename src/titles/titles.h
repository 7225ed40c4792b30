// The titles layer: how the disc's titles compare by the cells they play,
// where first play and the title menu lead, and which title is the main
// feature.  It stands on the play layer (a title's play order) and on the
// command decoder; nothing below includes it.
//
// In parts: the comparison and the choice (compare.cpp: pure functions of
// play orders and targets, table-tested on made-up titles), the jump search
// (jump_search.cpp: menu tables, title chains and the menus' navigation
// packs), and the C boundary (disc_titles.cpp: reads the play orders, runs
// the search, hands the record over).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrel/disc_titles.h"
#include "kestrel/ifo_types.h"

namespace kestrel::titles {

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

// How a title plays its cells, beside the other titles (the record's
// members, as vectors).
struct Relations {
  std::vector<int32_t> cells;
  bool in_disc_order = false;
  std::vector<int32_t> repeats;
  std::vector<int32_t> duplicate_of, shuffle_of, shares_cells_with, plays;
  uint64_t sectors = 0;

  // Plays cells, each once, in the order they lie on the disc.
  bool sound() const { return !cells.empty() && in_disc_order && repeats.empty(); }
};

// The relations of every title, in the order given.
std::vector<Relations> compare_titles(const std::vector<TitlePlay> &titles);

// One step of a way, as the record has it.
struct Step {
  int32_t domain = KESTREL_STEP_FIRST_PLAY;
  int32_t title_set = 0, unit = 0, pgc = 0, title = 0, menu = 0, button = 0;
  uint8_t command[8] = {};
};

// A title reached, with every step of a shortest way there (steps[0] the
// start).
struct Target {
  int32_t title = 0;
  int32_t from = KESTREL_FROM_FIRST_PLAY;
  std::vector<Step> steps;
};

// The most steps a way shows, counted as the record counts them, and the
// steps kept at each end of a longer one.
inline constexpr std::size_t kMostShownSteps = 9, kShownEnds = 4;

// The steps a way keeps, and how many it leaves out after which kept step:
// the one place a long way is shortened.
struct ShownWay {
  std::vector<Step> steps;
  int32_t omitted = 0, omitted_after = 0;
};
ShownWay shown_way(const std::vector<Step> &steps);

// The main feature as chosen from the titles, their relations and the
// targets (in the order found).
struct MainChoice {
  int32_t title = 0;
  int32_t rule = KESTREL_MAIN_NONE;
  int32_t target = -1;
  std::vector<int32_t> reached;
  int32_t passed_over = 0;
  int32_t longest_sound = 0;
};
MainChoice choose_main_feature(const std::vector<TitlePlay> &titles,
                               const std::vector<Relations> &relations,
                               const std::vector<Target> &targets);

// The title that plays longest, the first of equals; 0 when no length is
// known.
int32_t longest_title(const std::vector<TitlePlay> &titles);

// The record for these titles and targets, compared and chosen here; null
// when memory runs out.  Released by kestrel_disc_titles_free.
kestrel_disc_titles_t *make_disc_titles(const std::vector<TitlePlay> &titles,
                                        const std::vector<Target> &targets);

// Follows the jumps of first play, then of the video manager's title
// menus (see kestrel_disc_titles for what is followed and its bounds).
std::vector<Target> find_jump_targets(disc_reader_t *reader, const ifo_file_t &vmg);

// The menu an entry id names: bit 7 marks an entry chain, the low four bits
// name the menu (2 title, 3 root, 4 sub-picture, 5 audio, 6 angle, 7
// chapter).  0 for a chain that is none.
int menu_of_entry(uint8_t entry_id);

}  // namespace kestrel::titles
