// The disc's titles compared, where first play and the title menu lead, and
// the main feature: on play orders made up for each case, on chains built
// by hand into copies of the sample disc, and on the authored discs.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "support/capture.h"
#include "support/ifo_builder.h"
#include "support/test_data.h"
#include "support/title_plays.h"
#include "titles/titles.h"

namespace kestrel::test {
namespace {

using titles::CellSpan;
using titles::Target;
using titles::TitlePlay;

std::vector<int> list(int32_t count, const int32_t *values) {
  return count > 0 ? std::vector<int>(values, values + count) : std::vector<int>{};
}

// The record made of made-up titles and targets, as kestrel_disc_titles
// hands it out.
TitlesPtr made(const std::vector<TitlePlay> &titles, const std::vector<Target> &targets = {}) {
  TitlesPtr out(titles::make_disc_titles(titles, targets));
  EXPECT_NE(out, nullptr);
  return out;
}

const kestrel_title_relations_t &of(const TitlesPtr &t, int number) {
  return *t->titles[number - 1];
}

TEST(CompareTitles, OrderRepeatsDuplicatesShufflesAndSharing) {
  const TitlesPtr t = made({
      title(1, {1, 2, 3}, 30),     // in disc order
      title(2, {1, 2, 3}, 30),     // the same sequence: a duplicate
      title(3, {3, 1, 2}, 30),     // the same cells shuffled
      title(4, {1, 2, 2, 3}, 40),  // a repeat: the same cells, another sequence
      title(5, {2, 3}, 20),        // some of them, in order
      title(6, {1, 2, 3}, 30, 2),  // the same sectors in another title set: other cells
      title(7, {}, -1),            // no play order
  });
  ASSERT_EQ(t->title_count, 7);
  for (int n = 1; n <= 7; ++n) {
    EXPECT_EQ(of(t, n).number, n);
    EXPECT_EQ(of(t, n).size, sizeof(kestrel_title_relations_t));
  }
  const auto &t1 = of(t, 1);
  EXPECT_EQ(list(t1.cell_count, t1.cells), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(t1.in_disc_order, 1);
  EXPECT_EQ(t1.repeat_count, 0);
  EXPECT_EQ(list(t1.duplicate_count, t1.duplicate_of), (std::vector<int>{2}));
  EXPECT_EQ(list(t1.shuffle_count, t1.shuffle_of), (std::vector<int>{3, 4}));
  EXPECT_EQ(list(t1.sharing_count, t1.shares_cells_with), (std::vector<int>{5}));
  EXPECT_EQ(t1.sectors, 300u);
  EXPECT_EQ(t1.ticks, 30 * 90000);
  EXPECT_EQ(of(t, 3).in_disc_order, 0);
  EXPECT_EQ(list(of(t, 3).shuffle_count, of(t, 3).shuffle_of), (std::vector<int>{1, 2, 4}));
  // Cell 2 played twice, back to back: not in disc order, a repeat.
  const auto &t4 = of(t, 4);
  EXPECT_EQ(t4.in_disc_order, 0);
  EXPECT_EQ(list(t4.repeat_count, t4.repeats), (std::vector<int>{2}));
  EXPECT_EQ(t4.sectors, 400u);
  const auto &t5 = of(t, 5);
  EXPECT_EQ(t5.in_disc_order, 1);
  EXPECT_EQ(list(t5.cell_count, t5.cells), (std::vector<int>{2, 3}));
  EXPECT_EQ(list(t5.sharing_count, t5.shares_cells_with), (std::vector<int>{1, 2, 3, 4}));
  const auto &t6 = of(t, 6);
  EXPECT_EQ(t6.duplicate_count + t6.shuffle_count + t6.sharing_count, 0);
  const auto &t7 = of(t, 7);
  EXPECT_EQ(t7.cell_count, 0);
  EXPECT_EQ(t7.cells, nullptr);
  EXPECT_EQ(t7.in_disc_order, 0);
  EXPECT_EQ(t7.ticks, -1);
  // No title plays others in a row here.
  for (int n = 1; n <= 7; ++n) EXPECT_EQ(of(t, n).plays_count, 0) << n;
}

// A cell that starts inside the one before it is not in disc order, even
// when its first sector is higher.
TEST(CompareTitles, OverlappingCellsAreNotInDiscOrder) {
  TitlePlay t{1, 1, {{100, 199}, {150, 249}}, 90000};
  EXPECT_EQ(of(made({t}), 1).in_disc_order, 0);
  t.cells = {{100, 199}, {200, 249}};
  EXPECT_EQ(of(made({t}), 1).in_disc_order, 1);
}

// Which titles a title plays in a row: episodes 1-3 (cells 1-2, 3, 4-5)
// beside the others of each case.
struct RowCase {
  const char *name;
  std::vector<TitlePlay> others;       // titles 4 and on
  std::vector<std::vector<int>> rows;  // what each of titles 4 and on plays in a row
};

void PrintTo(const RowCase &c, std::ostream *out) { *out << c.name; }

const RowCase kRows[] = {
    {"the episodes in a row", {title(4, {1, 2, 3, 4, 5}, 5)}, {{1, 2, 3}}},
    {"the episodes in another order: a shuffle", {title(4, {3, 1, 2, 4, 5}, 5)}, {{}}},
    {"two episodes", {title(4, {3, 4, 5}, 3)}, {{2, 3}}},
    {"an episode twice", {title(4, {1, 2, 1, 2}, 4)}, {{}}},
    {"one episode alone is a duplicate", {title(4, {3}, 1)}, {{}}},
    {"part of an episode", {title(4, {1, 2, 3, 4}, 4)}, {{}}},
    {"more than the episodes", {title(4, {1, 2, 3, 4, 5, 6}, 6)}, {{}}},
    {"the episodes of another title set", {title(4, {1, 2, 3, 4, 5}, 5, 2)}, {{}}},
    // A title that plays episodes 1 and 2 is itself a row; the play-all
    // title is told as the episodes, the finest row.
    {"the finest row", {title(4, {1, 2, 3, 4, 5}, 5), title(5, {1, 2, 3}, 3)}, {{1, 2, 3}, {1, 2}}},
    // A duplicate of an episode: the lower number.
    {"the lowest numbers", {title(4, {1, 2, 3, 4, 5}, 5), title(5, {3}, 1)}, {{1, 2, 3}, {}}},
};

class Rows : public ::testing::TestWithParam<RowCase> {};

TEST_P(Rows, PlaysTitlesInARow) {
  std::vector<TitlePlay> titles = {title(1, {1, 2}, 2), title(2, {3}, 1), title(3, {4, 5}, 2)};
  for (const TitlePlay &t : GetParam().others) titles.push_back(t);
  const TitlesPtr t = made(titles);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(of(t, n).plays_count, 0) << n;
  for (std::size_t i = 0; i < GetParam().rows.size(); ++i) {
    const auto &r = of(t, static_cast<int>(i) + 4);
    EXPECT_EQ(list(r.plays_count, r.plays), GetParam().rows[i]) << "title " << i + 4;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Rows, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return "case" + std::to_string(info.index); });

// A target of the made-up cases: the start alone, whose command names it.
Target reach(int title, int32_t from = KESTREL_FROM_FIRST_PLAY) {
  Target t{title, from, {titles::Step{}}};
  t.steps[0].domain =
      from == KESTREL_FROM_FIRST_PLAY ? KESTREL_STEP_FIRST_PLAY : KESTREL_STEP_MANAGER_MENU;
  return t;
}

struct MainCase {
  const char *name;
  std::vector<TitlePlay> titles;
  std::vector<Target> targets;
  int title, rule, target;
  std::vector<int> reached;
  int passed_over, longest_sound, longest;
};

void PrintTo(const MainCase &c, std::ostream *out) { *out << c.name; }

const MainCase kMain[] = {
    {"the first-play target, though a decoy is longer",
     {title(1, {3, 1, 2}, 60), title(2, {1, 2, 3}, 30)},
     {reach(2)},
     2,
     KESTREL_MAIN_BY_JUMPS,
     0,
     {2},
     0,
     2,
     1},
    {"a target through another title: a warning's post command",
     {title(1, {9}, 10), title(2, {1, 2, 3}, 60), title(3, {1, 2}, 20)},
     {reach(1), reach(2)},
     2,
     KESTREL_MAIN_BY_JUMPS,
     1,
     {1, 2},
     0,
     2,
     2},
    {"no jump: the longest title in disc order",
     {title(1, {3, 1, 2}, 60), title(2, {1, 2, 3}, 30), title(3, {1, 2, 3}, 30)},
     {},
     2,
     KESTREL_MAIN_LONGEST_SOUND,
     -1,
     {},
     0,
     2,
     1},
    {"a target that repeats cells is no evidence",
     {title(1, {1, 2, 2, 3}, 60), title(2, {1, 2, 3}, 30)},
     {reach(1, KESTREL_FROM_TITLE_MENU)},
     2,
     KESTREL_MAIN_LONGEST_SOUND,
     -1,
     {},
     0,
     2,
     1},
    {"nothing in disc order: the longest",
     {title(1, {2, 1}, 20), title(2, {1, 2, 1}, 30)},
     {},
     2,
     KESTREL_MAIN_LONGEST,
     -1,
     {},
     0,
     0,
     2},
    {"no play order at all", {title(1, {}, -1)}, {}, 0, KESTREL_MAIN_NONE, -1, {}, 0, 0, 0},
    // The usual commercial layout: first play jumps to a warning whose post
    // command calls the title menu, and the film is its button 1.
    {"a warning first, the film a button away",
     {title(1, {1, 2, 3}, 7200), title(2, {9}, 30)},
     {reach(2), reach(1), reach(1, KESTREL_FROM_TITLE_MENU)},
     1,
     KESTREL_MAIN_BY_JUMPS,
     1,
     {1, 2},
     0,
     1,
     1},
    {"a menu's own button names the title",
     {title(1, {1, 2, 3}, 7200)},
     {reach(1, KESTREL_FROM_TITLE_MENU)},
     1,
     KESTREL_MAIN_BY_JUMPS,
     0,
     {1},
     0,
     1,
     1},
    // The film's button could not be read: the warning alone is reached, and
    // a jump does not make a title of less than half the longest sound
    // title the main feature.
    {"a jump to a warning of less than half the film",
     {title(1, {1, 2, 3}, 7200), title(2, {9}, 30)},
     {reach(2)},
     1,
     KESTREL_MAIN_LONGEST_SOUND,
     -1,
     {2},
     2,
     1,
     1},
    // Half exactly is enough: a film beside a bonus title twice as long.
    {"a jump to a title of half the longest",
     {title(1, {1, 2, 3}, 7200), title(2, {9}, 3600)},
     {reach(2)},
     2,
     KESTREL_MAIN_BY_JUMPS,
     0,
     {2},
     0,
     1,
     1},
};

class MainFeature : public ::testing::TestWithParam<MainCase> {};

TEST_P(MainFeature, ChoosesByTheEvidence) {
  const MainCase &c = GetParam();
  const TitlesPtr t = made(c.titles, c.targets);
  const kestrel_main_feature_t &m = *t->main_feature;
  EXPECT_EQ(m.size, sizeof m);
  EXPECT_EQ(m.title, c.title);
  EXPECT_EQ(m.rule, c.rule);
  EXPECT_EQ(m.target, c.target);
  EXPECT_EQ(list(m.reached_count, m.reached), c.reached);
  EXPECT_EQ(m.passed_over, c.passed_over);
  EXPECT_EQ(m.longest_sound, c.longest_sound);
  EXPECT_EQ(t->longest_title, c.longest);
  EXPECT_EQ(t->target_count, static_cast<int32_t>(c.targets.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, MainFeature, ::testing::ValuesIn(kMain),
                         [](const auto &info) { return "case" + std::to_string(info.index); });

// ---- The jump search, through kestrel_disc_titles --------------------------

std::string hex(const uint8_t *bytes, std::size_t size) {
  std::string out;
  char two[3];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// A step as text: "FP", "VMGM 1:2 title", "VTSM 1:1:1 root", "TT 1:1 title 1",
// with " button N" and the command's bytes.
std::string text(const kestrel_path_step_t &s) {
  static const char *const kMenus[8] = {"",       "",       " title",  " root", " sub-picture",
                                        " audio", " angle", " chapter"};
  std::string out;
  switch (s.domain) {
    case KESTREL_STEP_FIRST_PLAY:
      out = "FP";
      break;
    case KESTREL_STEP_MANAGER_MENU:
      out = "VMGM " + std::to_string(s.unit) + ":" + std::to_string(s.pgc);
      break;
    case KESTREL_STEP_SET_MENU:
      out = "VTSM " + std::to_string(s.title_set) + ":" + std::to_string(s.unit) + ":" +
            std::to_string(s.pgc);
      break;
    case KESTREL_STEP_TITLE:
      out = "TT " + std::to_string(s.title_set) + ":" + std::to_string(s.pgc) + " title " +
            std::to_string(s.title);
      break;
    default:
      out = "?";
  }
  if (s.menu >= 0 && s.menu < 8) out += kMenus[s.menu];
  if (s.button != 0) out += " button " + std::to_string(s.button);
  return out + " " + hex(s.command, sizeof s.command);
}

// A target as text: "2 from FP: FP 30..; VMGM 1:1 title 30..", with
// "(N more)" where steps were left out.
std::string text(const kestrel_jump_target_t &t) {
  std::string out = std::to_string(t.title) +
                    (t.from == KESTREL_FROM_FIRST_PLAY ? " from FP:" : " from the title menu:");
  for (int32_t i = 0; i < t.step_count; ++i) {
    out += (i ? "; " : " ") + text(*t.steps[i]);
    if (t.omitted > 0 && i == t.omitted_after) out += "; (" + std::to_string(t.omitted) + " more)";
  }
  return out;
}

std::vector<std::string> targets_of(const std::string &disc) {
  const ReaderPtr reader = open_disc(disc);
  EXPECT_NE(reader, nullptr);
  if (!reader) return {};
  const TitlesPtr found(kestrel_disc_titles(reader.get()));
  EXPECT_NE(found, nullptr);
  if (!found) return {};
  std::vector<std::string> out;
  for (int32_t i = 0; i < found->target_count; ++i) {
    EXPECT_EQ(found->targets[i]->size, sizeof(kestrel_jump_target_t));
    out.push_back(text(*found->targets[i]));
  }
  return out;
}

// The sample disc's first play goes to the title menu, which has no
// command that names a title: its buttons do, as its authoring wrote them
// (sample.xml): button 1 plays title 1, button 2 title 2, button 3 goes to
// title set 1's root menu, whose one button plays title 1 again.
TEST(JumpSearch, FollowsTheButtonsOfMenus) {
  for (const std::string &disc :
       {authored_disc("sample").directory(), authored_disc("sample").image()}) {
    SCOPED_TRACE(disc);
    EXPECT_EQ(targets_of(disc),
              (std::vector<std::string>{
                  "1 from FP: FP 3006000100c00000; VMGM 1:1 title button 1 3002000000010000",
                  "2 from FP: FP 3006000100c00000; VMGM 1:1 title button 2 3002000000020000",
                  "1 from the title menu: VMGM 1:1 title button 1 3002000000010000",
                  "2 from the title menu: VMGM 1:1 title button 2 3002000000020000"}));
  }
}

// A chain table of 9,998 chains that link each to the next, named by 99
// language units: the search takes the table once, keeps a link to the
// step before instead of a copy of the way, and keeps the way's ends.
TEST(JumpSearch, ALongChainOfLinksInATableManyUnitsShare) {
  const CopiedDisc disc(authored_disc("sample").video_ts());
  disc.put_table("VIDEO_TS.IFO", kVmgPgciUt, linked_menu_chains(99, 9998, 2));
  const auto link = [](int to) {
    char bytes[17];
    std::snprintf(bytes, sizeof bytes, "20040000000%05x", to);
    return std::string(bytes);
  };
  const auto chain = [&](int k) { return "VMGM 1:" + std::to_string(k) + " " + link(k + 1); };
  // First play still jumps to VMGM pgc 1, now the first chain of the table.
  const auto ends = [&](int omitted) {
    return "; (" + std::to_string(omitted) + " more); " + chain(9995) + "; " + chain(9996) + "; " +
           chain(9997) + "; VMGM 1:9998 3002000000020000";
  };
  const std::string title_menu = "VMGM 1:1 title " + link(2);
  EXPECT_EQ(
      targets_of(disc.root()),
      (std::vector<std::string>{"2 from FP: FP 3006000100c00000; " + title_menu + "; " + chain(2) +
                                    "; " + chain(3) + "; " + chain(4) + ends(9990),
                                "2 from the title menu: " + title_menu + "; " + chain(2) + "; " +
                                    chain(3) + "; " + chain(4) + "; " + chain(5) + ends(9989)}));
}

// ---- The jump search on chains built by hand ---------------------------------
//
// Each case is the sample disc (first play: JumpSS VMGM pgc 1; titles 1 and
// 2 of title sets 1 and 2, each with the post command CallSS VMGM pgc 1,
// resume cell 1, as sample.xml writes them) with the video manager's menu
// table, and title set 1's where given, replaced by chains without cells,
// and first play's jump made JumpTT 1 where asked.

Bytes command(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }
const Bytes kJumpTT1 = command({0x30, 0x02, 0, 0, 0, 1, 0, 0});
const Bytes kJumpTT2 = command({0x30, 0x02, 0, 0, 0, 2, 0, 0});
Bytes link_pgcn(uint8_t pgc) { return command({0x20, 0x04, 0, 0, 0, 0, 0, pgc}); }
// JumpSS to the root menu of title set `set`, its title 1.
Bytes root_menu_of(uint8_t set) { return command({0x30, 0x06, 0, 1, set, 0x83, 0, 0}); }
const Bytes kJumpVtsTT1 = command({0x30, 0x03, 0, 0, 0, 1, 0, 0});

struct JumpCase {
  const char *name;
  std::vector<MenuChainSpec> manager_menus;
  std::vector<MenuChainSpec> set_menus;  // title set 1's, when not empty
  bool first_play_to_title_1;
  std::vector<std::string> targets;
};

void PrintTo(const JumpCase &c, std::ostream *out) { *out << c.name; }

const std::string kFirstPlay = "FP 3006000100c00000";   // JumpSS VMGM pgc 1
const std::string kCallTitleMenu = "3008000101c00000";  // CallSS VMGM pgc 1, resume cell 1

const JumpCase kJumps[] = {
    {"a menu chain links to another, which jumps to a title",
     {{0x82, {link_pgcn(2)}, {}}, {0, {kJumpTT2}, {}}},
     {},
     false,
     {"2 from FP: " + kFirstPlay + "; VMGM 1:1 title 2004000000000002; VMGM 1:2 3002000000020000",
      "2 from the title menu: VMGM 1:1 title 2004000000000002; VMGM 1:2 3002000000020000"}},
    {"the title menu goes to a title set's root menu, which jumps to a title of its set",
     {{0x82, {root_menu_of(1)}, {}}},
     {{0x83, {kJumpVtsTT1}, {}}},
     false,
     {"1 from FP: " + kFirstPlay + "; VMGM 1:1 title 3006000101830000; VTSM 1:1:1 root " +
          "3003000000010000",
      "1 from the title menu: VMGM 1:1 title 3006000101830000; VTSM 1:1:1 root "
      "3003000000010000"}},
    {"a title's post command calls the title menu, which jumps to a title",
     {{0x82, {kJumpTT2}, {}}},
     {},
     true,
     {"1 from FP: FP 3002000000010000",
      "2 from FP: FP 3002000000010000; TT 1:1 title 1 " + kCallTitleMenu +
          "; VMGM 1:1 title 3002000000020000",
      "2 from the title menu: VMGM 1:1 title 3002000000020000"}},
    {"a cycle of links, one of which also jumps",
     {{0x82, {link_pgcn(2)}, {}}, {0, {link_pgcn(3)}, {}}, {0, {link_pgcn(1), kJumpTT1}, {}}},
     {},
     false,
     {"1 from FP: " + kFirstPlay +
          "; VMGM 1:1 title 2004000000000002; VMGM 1:2 2004000000000003; VMGM 1:3 "
          "3002000000010000",
      "1 from the title menu: VMGM 1:1 title 2004000000000002; VMGM 1:2 2004000000000003; "
      "VMGM 1:3 3002000000010000"}},
    {"a cycle that leads nowhere",
     {{0x82, {link_pgcn(2)}, {}}, {0, {link_pgcn(1)}, {}}},
     {},
     false,
     {}},
    // From the video manager a title set menu must be named with its set:
    // set 0 names none.
    {"a JumpSS to a title set menu of set 0", {{0x82, {root_menu_of(0)}, {}}}, {}, false, {}},
    // A post command is followed too, after the pre commands.
    {"a post command",
     {{0x82, {}, {kJumpTT2}}},
     {},
     false,
     {"2 from FP: " + kFirstPlay + "; VMGM 1:1 title 3002000000020000",
      "2 from the title menu: VMGM 1:1 title 3002000000020000"}},
};

class JumpCases : public ::testing::TestWithParam<JumpCase> {};

TEST_P(JumpCases, FindsTheTargetsAndTheirWays) {
  const JumpCase &c = GetParam();
  const CopiedDisc disc(authored_disc("sample").video_ts());
  disc.put_table("VIDEO_TS.IFO", kVmgPgciUt, menu_chains(c.manager_menus));
  if (!c.set_menus.empty()) disc.put_table("VTS_01_0.IFO", kVtsPgciUt, menu_chains(c.set_menus));
  if (c.first_play_to_title_1) {
    ASSERT_TRUE(replace_first_play_second_pre(disc, kJumpTT1)) << "not a JumpSS";
  }
  EXPECT_EQ(targets_of(disc.root()), c.targets);
}

INSTANTIATE_TEST_SUITE_P(Cases, JumpCases, ::testing::ValuesIn(kJumps),
                         [](const auto &info) { return "case" + std::to_string(info.index); });

// Real discs reach their feature through two to six chains: each hop is a
// step of the way, with the command that took it on.
TEST(JumpSearch, WaysOfTwoToSixChains) {
  for (int chains = 2; chains <= 6; ++chains) {
    SCOPED_TRACE(chains);
    const CopiedDisc disc(authored_disc("sample").video_ts());
    disc.put_table("VIDEO_TS.IFO", kVmgPgciUt, linked_menu_chains(1, chains, 1));
    std::string way = "VMGM 1:1 title 2004000000000002";
    for (int k = 2; k < chains; ++k)
      way += "; VMGM 1:" + std::to_string(k) + " 200400000000000" + std::to_string(k + 1);
    way += "; VMGM 1:" + std::to_string(chains) + " 3002000000010000";
    const std::vector<std::string> found = targets_of(disc.root());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], "1 from FP: " + kFirstPlay + "; " + way);
    EXPECT_EQ(found[1], "1 from the title menu: " + way);
  }
}

// The decoy disc, as its authoring wrote it (decoy.xml, "plays" facts):
// eight titles over title 5's six cells, the others shuffled, title 3 the
// longest for repeating cells, first play jumping to title 5.
TEST(DiscTitles, TheDecoyDiscsEvidence) {
  const ReaderPtr reader = open_disc(decoy_disc().image());
  ASSERT_NE(reader, nullptr);
  const TitlesPtr found(kestrel_disc_titles(reader.get()));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->size, sizeof(kestrel_disc_titles_t));
  ASSERT_EQ(found->title_count, 8);
  std::vector<int> others;
  for (const auto &line : decoy_disc().lines) {
    if (line.at(0) != "plays") continue;
    const int number = std::stoi(line.at(1));
    const kestrel_title_relations_t &t = *found->titles[number - 1];
    std::vector<int> cells;
    for (std::size_t i = 2; i < line.size(); ++i) cells.push_back(std::stoi(line[i]));
    EXPECT_EQ(list(t.cell_count, t.cells), cells) << "title " << number;
    EXPECT_EQ(t.shuffle_count, 7) << "title " << number;
    EXPECT_EQ(t.plays_count, 0) << "title " << number;
  }
  EXPECT_EQ(found->longest_title, 3);
  const kestrel_main_feature_t &main = *found->main_feature;
  EXPECT_EQ(main.title, 5);
  EXPECT_EQ(main.rule, KESTREL_MAIN_BY_JUMPS);
  ASSERT_EQ(main.target, 0);
  EXPECT_EQ(text(*found->targets[0]), "5 from FP: FP 3002000000050000");
}

// The episode disc, as its authoring wrote it ("plays T CLIPS" facts):
// titles 1-3 one clip each, title 4 the three in a row, title 5 the same
// clips in another order.  Each clip is one cell, laid out where a title
// first names it.
TEST(DiscTitles, ThePlayAllTitleOfADiscOfEpisodes) {
  std::map<int, std::vector<int>> clips;
  for (const auto &line : episodes_disc().lines)
    if (line.at(0) == "plays")
      for (std::size_t i = 2; i < line.size(); ++i)
        clips[std::stoi(line.at(1))].push_back(std::stoi(line[i]));
  ASSERT_EQ(clips.size(), 5u);
  ASSERT_EQ(clips[4], (std::vector<int>{1, 2, 3}));  // the episodes' clips in a row
  ASSERT_NE(clips[5], clips[4]);
  for (const std::string &disc : {episodes_disc().image(), episodes_disc().directory()}) {
    SCOPED_TRACE(disc);
    const ReaderPtr reader = open_disc(disc);
    ASSERT_NE(reader, nullptr);
    const TitlesPtr found(kestrel_disc_titles(reader.get()));
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(found->title_count, 5);
    // The cell each clip became, by the episode that names it alone.
    std::map<int, int> cell_of;
    for (int e = 1; e <= 3; ++e) {
      const kestrel_title_relations_t &t = *found->titles[e - 1];
      ASSERT_EQ(t.cell_count, 1);
      cell_of[clips[e][0]] = t.cells[0];
    }
    for (int n = 1; n <= 5; ++n) {
      const kestrel_title_relations_t &t = *found->titles[n - 1];
      std::vector<int> cells;
      for (const int clip : clips[n]) cells.push_back(cell_of[clip]);
      EXPECT_EQ(list(t.cell_count, t.cells), cells) << "title " << n;
      const std::vector<int> row = n == 4 ? std::vector<int>{1, 2, 3} : std::vector<int>{};
      EXPECT_EQ(list(t.plays_count, t.plays), row) << "title " << n;
    }
    const kestrel_title_relations_t &all = *found->titles[3], &decoy = *found->titles[4];
    EXPECT_EQ(all.in_disc_order, 1);
    EXPECT_EQ(decoy.in_disc_order, 0);
    EXPECT_EQ(list(decoy.shuffle_count, decoy.shuffle_of), std::vector<int>{4});
  }
}

// No reader, and a disc without a video manager: no record, and a message.
TEST(DiscTitles, NothingWithoutAVideoManager) {
  EXPECT_EQ(kestrel_disc_titles(nullptr), nullptr);
  kestrel_disc_titles_free(nullptr);
  const CopiedDisc disc(authored_disc("sample").video_ts());
  disc.remove("VIDEO_TS.IFO");
  disc.remove("VIDEO_TS.BUP");
  const ReaderPtr reader = disc.open();
  ASSERT_NE(reader, nullptr);
  CaptureStderr capture;
  EXPECT_EQ(kestrel_disc_titles(reader.get()), nullptr);
  const std::string err = capture.release();
  EXPECT_NE(err.find("libkestrel: The disc's titles: the video manager cannot be read.\n"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace kestrel::test
