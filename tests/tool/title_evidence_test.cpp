// The main feature and the ways to it in words, from what the library
// finds on play orders made up for each case and on the sample disc.  The
// findings themselves are tested beside the library (disc_titles_test.cpp).
#include "title_evidence.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/ifo_builder.h"
#include "support/test_data.h"
#include "support/title_plays.h"
#include "titles/titles.h"

namespace kestrel::tool {
namespace {

using titles::CellSpan;
using titles::Step;
using titles::Target;
using titles::TitlePlay;

using test::cell;
using test::title;
using test::TitlesPtr;

// Steps of a way: first play, the title menu (by its button, or by its
// commands), a title's chain.
Step first_play() { return {}; }
Step title_menu(int button = 0) {
  Step s;
  s.domain = KESTREL_STEP_MANAGER_MENU;
  s.unit = s.pgc = 1;
  s.menu = 2;
  s.button = button;
  return s;
}
Step title_chain(int title) {
  Step s;
  s.domain = KESTREL_STEP_TITLE;
  s.title_set = s.pgc = 1;
  s.title = title;
  return s;
}

// A way to `title`, whose last step's command is JumpTT `title`.
Target way(int title, std::vector<Step> steps) {
  const uint8_t jump[8] = {0x30, 0x02, 0, 0, 0, static_cast<uint8_t>(title), 0, 0};
  std::copy(std::begin(jump), std::end(jump), steps.back().command);
  const int32_t from = steps.front().domain == KESTREL_STEP_FIRST_PLAY ? KESTREL_FROM_FIRST_PLAY
                                                                       : KESTREL_FROM_TITLE_MENU;
  return {title, from, steps};
}

struct Case {
  const char *name;
  std::vector<TitlePlay> titles;
  std::vector<Target> targets;
  int main;
  std::vector<std::string> reasons;
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

const Target kFirstPlayTo2 = way(2, {first_play()});

const Case kCases[] = {
    {"the first-play target, though a decoy is longer",
     {title(1, {3, 1, 2}, 60), title(2, {1, 2, 3}, 30)},
     {kFirstPlayTo2},
     2,
     {"first play jumps to it", "plays its 3 cells in disc order",
      "title 1 reuses its cells out of order"}},
    {"a target through another title: a warning's post command",
     {title(1, {9}, 10), title(2, {1, 2, 3}, 60), title(3, {1, 2}, 20)},
     {way(1, {first_play()}), way(2, {first_play(), title_chain(1)})},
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
     {way(1, {title_menu()})},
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
     {kFirstPlayTo2, way(1, {first_play(), title_chain(2), title_menu(1)}),
      way(1, {title_menu(1)})},
     1,
     {"first play leads to it through title 2, then the title menu's button 1",
      "the longest of titles 1-2 that the jumps and buttons lead to",
      "plays its 3 cells in disc order"}},
    {"a menu's own button names the title",
     {title(1, {1, 2, 3}, 7200)},
     {way(1, {title_menu(1)})},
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

TEST_P(MainFeatureCases, SaysWhy) {
  const Case &c = GetParam();
  const TitlesPtr found(titles::make_disc_titles(c.titles, c.targets));
  ASSERT_NE(found, nullptr);
  const MainFeature main = title_evidence(*found).main_feature;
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
  const TitlesPtr found(kestrel_disc_titles(reader.get()));
  EXPECT_NE(found, nullptr);
  return found ? title_evidence(*found).targets : std::vector<JumpTarget>{};
}

// The sample disc's first play goes to the title menu, which has no
// command that names a title: its buttons do, as its authoring wrote them
// (sample.xml): button 1 plays title 1, button 2 title 2, button 3 goes to
// title set 1's root menu, whose one button plays title 1 again.
TEST(JumpTargetWords, FollowTheButtonsOfMenus) {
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
TEST(JumpTargetWords, ALongChainOfLinksIsShownByItsEnds) {
  const test::CopiedDisc disc(test::authored_disc("sample").video_ts());
  disc.put_table("VIDEO_TS.IFO", test::kVmgPgciUt, test::linked_menu_chains(99, 9998, 2));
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

// Made-up titles: 1 plays the cells of 2 and 3 in a row, 4 those of 3 and 2.
TEST(PlayAllMark, NamesTheTitlesInTheOrderPlayed) {
  const auto cells = [](uint32_t first, uint32_t count) {
    std::vector<CellSpan> out;
    for (uint32_t k = first; k < first + count; ++k) out.push_back({100 * k, 100 * k + 99});
    return out;
  };
  const std::vector<TitlePlay> plays = {{1, 1, cells(1, 3), 3 * 90000},
                                        {2, 1, cells(1, 2), 2 * 90000},
                                        {3, 1, cells(3, 1), 90000},
                                        {4, 1, {}, -1}};
  const TitlesPtr found(titles::make_disc_titles(plays, {}));
  ASSERT_NE(found, nullptr);
  const TitlesEvidence words = title_evidence(*found);
  EXPECT_EQ(play_all_mark(words.titles[0]), " (plays titles 2 and 3 in a row)");
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(play_all_mark(words.titles[i]), "") << i;
  TitleEvidence three;
  three.plays = {4, 2, 7};
  EXPECT_EQ(play_all_mark(three), " (plays titles 4, 2 and 7 in a row)");
}

TEST(TitlesPhrase, RunsOfNumbers) {
  EXPECT_EQ(titles_phrase({5}), "title 5");
  EXPECT_EQ(titles_phrase({8, 1, 2, 3, 4, 6, 7}), "titles 1-4 and 6-8");
  EXPECT_EQ(titles_phrase({1, 3, 7}), "titles 1, 3 and 7");
  EXPECT_EQ(titles_phrase({2, 3}), "titles 2-3");
}

}  // namespace
}  // namespace kestrel::tool
