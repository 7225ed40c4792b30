// How titles compare by the cells they play, and which one the evidence makes
// the main feature, on play orders made up for each case.
#include "title_evidence.h"

#include <gtest/gtest.h>

#include "support/ifo_builder.h"
#include "support/test_data.h"

namespace kestrel::tool {
namespace {

// Cells of title set 1 that lie one after another: cell k (from 1) covers
// sectors 100k to 100k + 99.
CellSpan cell(int k) {
  return {static_cast<uint32_t>(100 * k), static_cast<uint32_t>(100 * k + 99)};
}

TitlePlay title(int number, std::vector<int> cells, int64_t seconds, int set = 1) {
  TitlePlay t{number, set, {}, seconds * 90000};
  for (const int k : cells) t.cells.push_back(cell(k));
  return t;
}

TEST(CompareTitles, OrderRepeatsDuplicatesShufflesAndSharing) {
  const std::vector<TitlePlay> titles = {
      title(1, {1, 2, 3}, 30),     // in disc order
      title(2, {1, 2, 3}, 30),     // the same sequence: a duplicate
      title(3, {3, 1, 2}, 30),     // the same cells shuffled
      title(4, {1, 2, 2, 3}, 40),  // a repeat: the same cells, another sequence
      title(5, {2, 3}, 20),        // some of them, in order
      title(6, {1, 2, 3}, 30, 2),  // the same sectors in another title set: other cells
      title(7, {}, -1),            // no play order
  };
  const std::vector<TitleEvidence> e = compare_titles(titles);
  ASSERT_EQ(e.size(), titles.size());
  EXPECT_EQ(e[0].cells, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(e[0].in_disc_order);
  EXPECT_TRUE(e[0].sound());
  EXPECT_EQ(e[0].duplicate_of, (std::vector<int>{2}));
  EXPECT_EQ(e[0].shuffle_of, (std::vector<int>{3, 4}));
  EXPECT_EQ(e[0].shares_cells_with, (std::vector<int>{5}));
  EXPECT_EQ(e[0].sectors, 300u);
  EXPECT_FALSE(e[2].in_disc_order);
  EXPECT_EQ(e[2].shuffle_of, (std::vector<int>{1, 2, 4}));
  // Cell 2 played twice, back to back: not in disc order, a repeat.
  EXPECT_FALSE(e[3].in_disc_order);
  EXPECT_EQ(e[3].repeats, (std::vector<int>{2}));
  EXPECT_EQ(e[3].sectors, 400u);
  EXPECT_FALSE(e[3].sound());
  EXPECT_TRUE(e[4].in_disc_order);
  EXPECT_EQ(e[4].cells, (std::vector<int>{2, 3}));
  EXPECT_EQ(e[4].shares_cells_with, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(e[5].duplicate_of.empty());
  EXPECT_TRUE(e[5].shuffle_of.empty());
  EXPECT_TRUE(e[5].shares_cells_with.empty());
  EXPECT_FALSE(e[6].sound());
  EXPECT_FALSE(e[6].in_disc_order);
}

// A cell that starts inside the one before it is not in disc order, even
// when its first sector is higher.
TEST(CompareTitles, OverlappingCellsAreNotInDiscOrder) {
  TitlePlay t{1, 1, {{100, 199}, {150, 249}}, 90000};
  EXPECT_FALSE(compare_titles({t})[0].in_disc_order);
  t.cells = {{100, 199}, {200, 249}};
  EXPECT_TRUE(compare_titles({t})[0].in_disc_order);
}

struct Case {
  const char *name;
  std::vector<TitlePlay> titles;
  std::vector<JumpTarget> targets;
  int main;
  std::vector<std::string> reasons;
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

const JumpTarget kFirstPlayTo2{2, "first play", {}, "JumpTT 2"};

const Case kCases[] = {
    {"the first-play target, though a decoy is longer",
     {title(1, {3, 1, 2}, 60), title(2, {1, 2, 3}, 30)},
     {kFirstPlayTo2},
     2,
     {"first play jumps to it", "plays its 3 cells in disc order",
      "title 1 reuses its cells out of order"}},
    {"a target through another title: a warning's post command",
     {title(1, {9}, 10), title(2, {1, 2, 3}, 60), title(3, {1, 2}, 20)},
     {{1, "first play", {}, "JumpTT 1"}, {2, "first play", {"title 1"}, "JumpTT 2"}},
     2,
     {"first play leads to it through title 1",
      "the longest of titles 1-2 that the jumps and buttons lead to",
      "plays its 3 cells in disc order", "title 3 plays some of its cells"}},
    {"no jump: the longest title in disc order",
     {title(1, {3, 1, 2}, 60), title(2, {1, 2, 3}, 30), title(3, {1, 2, 3}, 30)},
     {},
     2,
     {"no jump from first play or the title menu leads to a title",
      "plays its 3 cells in disc order", "the longest title that does",
      "title 3 plays the same cells in the same order", "title 1 reuses its cells out of order"}},
    {"a target that repeats cells is no evidence",
     {title(1, {1, 2, 2, 3}, 60), title(2, {1, 2, 3}, 30)},
     {{1, "the title menu", {}, "JumpTT 1"}},
     2,
     {"no title that first play or the title menu leads to plays its cells in disc order "
      "without repeats",
      "plays its 3 cells in disc order", "the longest title that does",
      "title 1 reuses its cells out of order"}},
    {"nothing in disc order: the longest",
     {title(1, {2, 1}, 20), title(2, {1, 2, 1}, 30)},
     {},
     2,
     {"no jump from first play or the title menu leads to a title",
      "no title plays its cells in disc order without repeats", "the longest title",
      "title 1 reuses its cells out of order"}},
    {"no play order at all", {title(1, {}, -1)}, {}, 0, {"no title's play order can be read"}},
    // The usual commercial layout: first play jumps to a warning whose post
    // command calls the title menu, and the film is its button 1.
    {"a warning first, the film a button away",
     {title(1, {1, 2, 3}, 7200), title(2, {9}, 30)},
     {kFirstPlayTo2,
      {1, "first play", {"title 2", "the title menu's button 1"}, "JumpTT 1"},
      {1, "the title menu", {"the title menu's button 1"}, "JumpTT 1", true}},
     1,
     {"first play leads to it through title 2, then the title menu's button 1",
      "the longest of titles 1-2 that the jumps and buttons lead to",
      "plays its 3 cells in disc order"}},
    {"a menu's own button names the title",
     {title(1, {1, 2, 3}, 7200)},
     {{1, "the title menu", {"the title menu's button 1"}, "JumpTT 1", true}},
     1,
     {"the title menu's button 1 jumps to it", "plays its 3 cells in disc order"}},
    // The film's button could not be read: the warning alone is reached, and
    // a jump does not make a title of less than half the longest sound
    // title the main feature.
    {"a jump to a warning of less than half the film",
     {title(1, {1, 2, 3}, 7200), title(2, {9}, 30)},
     {kFirstPlayTo2},
     1,
     {"title 2, the longest title in disc order that first play or the title menu leads to, "
      "lasts 00:00:30, less than half of this one's 02:00:00",
      "plays its 3 cells in disc order", "the longest title that does"}},
    // Half exactly is enough: a film beside a bonus title twice as long.
    {"a jump to a title of half the longest",
     {title(1, {1, 2, 3}, 7200), title(2, {9}, 3600)},
     {kFirstPlayTo2},
     2,
     {"first play jumps to it", "plays its 1 cell in disc order"}},
};

class MainFeatureCases : public ::testing::TestWithParam<Case> {};

TEST_P(MainFeatureCases, ChoosesAndSaysWhy) {
  const Case &c = GetParam();
  const MainFeature main = choose_main_feature(c.titles, compare_titles(c.titles), c.targets);
  EXPECT_EQ(main.title, c.main);
  EXPECT_EQ(main.reasons, c.reasons);
}

INSTANTIATE_TEST_SUITE_P(Cases, MainFeatureCases, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return "case" + std::to_string(info.index); });

// A target in words, to compare whole.
std::string text(const JumpTarget &t) {
  std::string out = "title " + std::to_string(t.title) + " from " + t.from + " through [";
  for (std::size_t i = 0; i < t.through.size(); ++i) out += (i ? "; " : "") + t.through[i];
  return out + "] by " + t.command + (t.from_button ? " (its button)" : "");
}

std::vector<std::string> texts(const std::vector<JumpTarget> &targets) {
  std::vector<std::string> out;
  for (const JumpTarget &t : targets) out.push_back(text(t));
  return out;
}

std::vector<JumpTarget> targets_of(const std::string &disc) {
  test::ReaderPtr reader = test::open_disc(disc);
  EXPECT_NE(reader, nullptr);
  if (!reader) return {};
  test::IfoPtr vmg(ifoOpen(reader.get(), 0));
  EXPECT_NE(vmg, nullptr);
  return vmg ? find_jump_targets(reader.get(), *vmg) : std::vector<JumpTarget>{};
}

// The sample disc's first play goes to the title menu, which has no
// command that names a title: its buttons do, as its authoring wrote them
// (sample.xml): button 1 plays title 1, button 2 title 2, button 3 goes to
// title set 1's root menu, whose one button plays title 1 again.
TEST(FindJumpTargets, FollowsTheButtonsOfMenus) {
  for (const std::string &disc :
       {test::authored_disc("sample").directory(), test::authored_disc("sample").image()}) {
    SCOPED_TRACE(disc);
    EXPECT_EQ(texts(targets_of(disc)),
              (std::vector<std::string>{
                  "title 1 from first play through [the title menu's button 1] by JumpTT 1",
                  "title 2 from first play through [the title menu's button 2] by JumpTT 2",
                  "title 1 from the title menu through [the title menu's button 1] by JumpTT 1 "
                  "(its button)",
                  "title 2 from the title menu through [the title menu's button 2] by JumpTT 2 "
                  "(its button)"}));
  }
}

// A chain table of 9,998 chains that link each to the next, named by 99
// language units: the search takes the table once, keeps a link to the
// step before instead of a copy of the path, and shows the path's ends.
TEST(FindJumpTargets, ALongChainOfLinksInATableManyUnitsShare) {
  const test::CopiedDisc disc(test::authored_disc("sample").video_ts());
  const test::Bytes ifo = test::with_table(disc.file("VIDEO_TS.IFO"), test::kVmgPgciUt,
                                           test::linked_menu_chains(99, 9998, 2));
  test::write_file(disc.file("VIDEO_TS.IFO"), ifo);
  test::write_file(disc.file("VIDEO_TS.BUP"), ifo);
  // First play still jumps to VMGM pgc 1, now the first chain of the table.
  EXPECT_EQ(texts(targets_of(disc.root())),
            (std::vector<std::string>{
                "title 2 from first play through [the title menu; VMGM pgc 2; VMGM pgc 3; VMGM "
                "pgc 4; 9990 more chains; VMGM pgc 9995; VMGM pgc 9996; VMGM pgc 9997; VMGM pgc "
                "9998] by JumpTT 2",
                "title 2 from the title menu through [VMGM pgc 2; VMGM pgc 3; VMGM pgc 4; VMGM "
                "pgc 5; 9989 more chains; VMGM pgc 9995; VMGM pgc 9996; VMGM pgc 9997; VMGM pgc "
                "9998] by JumpTT 2"}));
}

TEST(TitlesPhrase, RunsOfNumbers) {
  EXPECT_EQ(titles_phrase({5}), "title 5");
  EXPECT_EQ(titles_phrase({8, 1, 2, 3, 4, 6, 7}), "titles 1-4 and 6-8");
  EXPECT_EQ(titles_phrase({1, 3, 7}), "titles 1, 3 and 7");
  EXPECT_EQ(titles_phrase({2, 3}), "titles 2-3");
}

}  // namespace
}  // namespace kestrel::tool
