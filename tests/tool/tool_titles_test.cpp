// Which title is the main feature, and the evidence for it, on the disc
// authored as protected discs are: eight titles over title 5's cells, the
// others shuffled, title 3 the longest for repeating cells, and first play
// jumping to title 5.  What each title plays is what the authoring script
// wrote into its program chain ("plays" facts), not what the tool says.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/ifo_builder.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool/tool_runner.h"

namespace kestrel::test {
namespace {

using nlohmann::json;

// "plays T C1 C2 ...": title T plays title 5's cells C1, C2 ... in that order.
std::map<int, std::vector<int>> plays(const DiscFacts &facts) {
  std::map<int, std::vector<int>> out;
  for (const auto &line : facts.lines) {
    if (line.at(0) != "plays") continue;
    std::vector<int> &cells = out[std::stoi(line.at(1))];
    for (std::size_t i = 2; i < line.size(); ++i) cells.push_back(std::stoi(line[i]));
  }
  return out;
}

class Decoy : public ::testing::TestWithParam<bool> {
 protected:
  std::string disc() const { return GetParam() ? decoy_disc().image() : decoy_disc().directory(); }
};

INSTANTIATE_TEST_SUITE_P(ImageAndDirectory, Decoy, ::testing::Bool());

TEST_P(Decoy, InfoNamesTheFirstPlayTargetAndSaysWhy) {
  const ProcessResult run = kestrel({"info", disc()});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char *line : {
           // The decoy is the longest title; the evidence still picks title 5.
           "longest title: 3\n",
           "main feature: title 5 (first play jumps to it; plays its 6 cells in disc order; "
           "titles 1-4 and 6-8 reuse its cells out of order)\n",
           "1 angle, 6 chapters (main feature)\n  cells: 1 2 3 4 5 6 in disc order; ",
           "1 angle, 10 chapters (shuffle of title 5)\n  cells: 1 2 3 2 3 4 5 4 5 6 out of disc "
           "order, repeats 2 3 4 5; ",
       })
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin:\n" << run.out;
}

TEST_P(Decoy, JsonCarriesTheEvidence) {
  const ProcessResult run = kestrel({"info", disc(), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json doc = json::parse(run.out);
  EXPECT_EQ(doc["main_feature"]["title"], 5);
  EXPECT_EQ(doc["main_feature"]["by_jumps"], true);
  EXPECT_EQ(doc["longest_title"], 3);
  ASSERT_FALSE(doc["jumps"].empty());
  EXPECT_EQ(doc["jumps"][0], json({{"title", 5},
                                   {"from", "first play"},
                                   {"through", json::array()},
                                   {"command", "JumpTT 5"}}));

  const auto asked = plays(decoy_disc());
  ASSERT_EQ(asked.size(), 8u);
  const json &titles = doc["titles"];
  ASSERT_EQ(titles.size(), 8u);
  // Title 5's cells, by number: the sectors every title must name for them.
  std::map<int, json> sectors;
  for (const json &cell : titles[4]["cells"]) sectors[cell["number"]] = cell;
  ASSERT_EQ(sectors.size(), 6u);
  for (const auto &[number, cells] : asked) {
    SCOPED_TRACE("title " + std::to_string(number));
    const json &t = titles[static_cast<std::size_t>(number - 1)];
    ASSERT_EQ(t["cells"].size(), cells.size());
    EXPECT_EQ(t["cell_count"], cells.size());
    uint64_t size = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      EXPECT_EQ(t["cells"][i], sectors[cells[i]]);
      size += t["cells"][i]["last_sector"].get<uint64_t>() -
              t["cells"][i]["first_sector"].get<uint64_t>() + 1;
    }
    EXPECT_EQ(t["size"]["sectors"], size);
    EXPECT_EQ(t["size"]["bytes"], size * 2048);
    EXPECT_EQ(t["in_disc_order"], number == 5);
    EXPECT_EQ(t["repeats"], number == 3 ? json({2, 3, 4, 5}) : json::array());
    EXPECT_EQ(t["duplicate_of"], json::array());
    std::vector<int> others;
    for (int o = 1; o <= 8; ++o)
      if (o != number) others.push_back(o);
    EXPECT_EQ(t["shuffle_of"], json(others));
  }
}

TEST_P(Decoy, TitlesMarksTheMainFeatureAndLeavesOutShortTitles) {
  ProcessResult run = kestrel({"titles", disc()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("title  5: set  1,   6 chapters, 00:00:06.000, 1 angle, audio en, "
                         "subpictures none (main feature)\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("title  3: set  1,  10 chapters, 00:00:10.000, 1 angle"),
            std::string::npos)
      << run.out;
  // Title 3 (10 s) is the one longer than 7 s; the main feature is still
  // chosen among all, and so not shown, but title 3 is marked, as info marks
  // it, by what it plays: the authoring gave it the main feature's cells
  // with some twice (decoy.facts: "plays 3 1 2 3 2 3 4 5 4 5 6").
  run = kestrel({"titles", disc(), "--min-duration", "7"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "title  3: set  1,  10 chapters, 00:00:10.000, 1 angle, audio en, subpictures none "
            "(shuffle of title 5)\n"
            "note: 7 titles shorter than 7 seconds are left out\n");
  run = kestrel({"info", disc(), "--json", "--min-duration", "6.5"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json doc = json::parse(run.out);
  ASSERT_EQ(doc["titles"].size(), 1u);
  EXPECT_EQ(doc["titles"][0]["number"], 3);
  EXPECT_EQ(doc["main_feature"]["title"], 5);
  EXPECT_EQ(doc["notes"], json({"7 titles shorter than 6.5 seconds are left out"}));
}

// The commands dvdauthor wrote for "jump title 5;", "g3 = 1;" and
// "call vmgm menu;".
TEST_P(Decoy, CommandsInWords) {
  const ProcessResult run = kestrel({"commands", disc()});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char *text : {
           "first play:\n  pre 1: JumpTT 5\n",
           "menu 0:1:1 (en, title menu):\n  pre 1: Set g3 = 1\n",
           "title 5 (title set 1, program chain 1):\n  post 1: CallSS VMGM title menu, resume "
           "cell 1\n",
       })
    EXPECT_NE(run.out.find(text), std::string::npos) << text << "\nin:\n" << run.out;
}

// Damage to one cell is named in every title and chapter that plays it, as
// the authoring wrote the titles.
TEST_P(Decoy, BackupNamesTheTitlesAndChaptersDamageHits) {
  const ProcessResult info = kestrel({"info", disc(), "--json"});
  ASSERT_EQ(info.status, 0) << info.err;
  const json cell3 = json::parse(info.out)["titles"][4]["cells"][2];
  const int first = cell3["first_sector"], last = cell3["last_sector"];
  // The title video's blocks are those of the image file at its extent.
  const DiscFacts &facts = decoy_disc();
  const uint32_t base = GetParam() ? facts.file("VTS_01_1.VOB")->extent : 0;
  const std::string file = GetParam() ? "decoy.iso" : "VTS_01_1.VOB";
  const auto bad = [&](int from, int to) {
    return with_shim({"KESTREL_BAD_FILE=" + file,
                      "KESTREL_BAD_BLOCKS=" + std::to_string(base + static_cast<uint32_t>(from)) +
                          "-" + std::to_string(base + static_cast<uint32_t>(to))});
  };
  TempDir out;
  ProcessResult run = kestrel({"backup", disc(), out.str(), "--quiet"}, bad(first, last));
  EXPECT_EQ(run.status, 1);
  const std::string blocks = ": " + std::to_string(last - first + 1) + " blocks\n";
  int lines = 0;
  for (const auto &[title, cells] : plays(facts))
    for (std::size_t k = 0; k < cells.size(); ++k) {
      if (cells[k] != 3) continue;
      const std::string line =
          "kestrel:   title " + std::to_string(title) + ", chapter " + std::to_string(k + 1) + ", ";
      const auto at = run.err.find(line);
      ASSERT_NE(at, std::string::npos) << line << "\nin:\n" << run.err;
      EXPECT_EQ(run.err.substr(run.err.find('\n', at) - blocks.size() + 1, blocks.size()), blocks);
      ++lines;
    }
  // Title 3 plays cell 3 twice; every title once at least.
  EXPECT_EQ(lines, 9);
  EXPECT_EQ(run.err.find("outside play"), std::string::npos) << run.err;
}

// The usual commercial layout, made of the sample disc: first play jumps to
// title 2 (2 s), whose post command calls the title menu (sample.xml), and
// the title menu's button 1 plays title 1 (4 s).  The title first play
// jumps to is not the main feature for that alone.
TEST(MainFeature, TheFilmAButtonAwayFromTheIntroFirstPlayJumpsTo) {
  const CopiedDisc disc(authored_disc("sample").video_ts());
  // First play's second pre command ("jump menu 1", a JumpSS) becomes
  // JumpTT 2, in the information file and its backup.
  ASSERT_TRUE(replace_first_play_second_pre(disc, {0x30, 0x02, 0, 0, 0, 2, 0, 0}))
      << "not a JumpSS";

  ProcessResult run = kestrel({"info", disc.root()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("main feature: title 1 (first play leads to it through title 2, then the "
                         "title menu's button 1; the longest of titles 1-2 that the jumps and "
                         "buttons lead to; plays its 4 cells in disc order)\n"),
            std::string::npos)
      << run.out;
  run = kestrel({"info", disc.root(), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json doc = json::parse(run.out);
  EXPECT_EQ(doc["main_feature"]["title"], 1);
  EXPECT_EQ(doc["main_feature"]["by_jumps"], true);
  ASSERT_GE(doc["jumps"].size(), 2u);
  EXPECT_EQ(doc["jumps"][0], json({{"title", 2},
                                   {"from", "first play"},
                                   {"through", json::array()},
                                   {"command", "JumpTT 2"}}));
  EXPECT_EQ(doc["jumps"][1], json({{"title", 1},
                                   {"from", "first play"},
                                   {"through", {"title 2", "the title menu's button 1"}},
                                   {"command", "JumpTT 1"}}));
  run = kestrel({"titles", disc.root()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("title  1: set  1,   4 chapters, 00:00:04.000, 1 angle, audio en fr, "
                         "subpictures en (main feature)\n"),
            std::string::npos)
      << run.out;
}

// A hostile menu table: 99 language units name one table of 9,998 chains,
// each linking to the next, the last jumping to title 1.  The main feature
// is found, and its path is shown by its ends.
TEST(MainFeature, ALongChainOfLinksIsShownByItsEnds) {
  const CopiedDisc disc(authored_disc("sample").video_ts());
  disc.put_table("VIDEO_TS.IFO", kVmgPgciUt, linked_menu_chains(99, 9998, 1));
  const ProcessResult run = kestrel({"info", disc.root()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string line =
      "main feature: title 1 (first play leads to it through the title menu, then VMGM pgc 2, "
      "then VMGM pgc 3, then VMGM pgc 4, then 9990 more chains, then VMGM pgc 9995, then VMGM "
      "pgc 9996, then VMGM pgc 9997, then VMGM pgc 9998; plays its 4 cells in disc order)\n";
  const auto at = run.out.find("main feature: ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(run.out.substr(at, run.out.find('\n', at) + 1 - at), line);
}

// The episode disc: title 4 plays the clips of titles 1, 2 and 3 one after
// another, title 5 the same clips in another order ("plays" facts).  info
// and titles mark the one, not the other; the JSON names the row.
TEST(PlayAll, InfoAndTitlesMarkTheTitleThatPlaysTheEpisodesInARow) {
  const std::map<int, std::vector<int>> clips = plays(episodes_disc());
  ASSERT_EQ(clips.at(4), (std::vector<int>{1, 2, 3}));
  const std::string mark = " (plays titles 1, 2 and 3 in a row)";
  for (const std::string &disc : {episodes_disc().image(), episodes_disc().directory()}) {
    SCOPED_TRACE(disc);
    ProcessResult run = kestrel({"titles", disc});
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
      ++number;
      const bool marked = line.size() >= mark.size() &&
                          line.compare(line.size() - mark.size(), mark.size(), mark) == 0;
      EXPECT_EQ(marked, number == 4) << line;
    }
    EXPECT_EQ(number, 5);
    run = kestrel({"info", disc});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(", 3 chapters (main feature)" + mark + "\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(", 3 chapters (shuffle of title 4)\n"), std::string::npos) << run.out;
    run = kestrel({"info", disc, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json doc = json::parse(run.out);
    ASSERT_EQ(doc["titles"].size(), 5u);
    for (int n = 1; n <= 5; ++n)
      EXPECT_EQ(doc["titles"][n - 1]["plays_titles"], n == 4 ? json({1, 2, 3}) : json::array())
          << "title " << n;
  }
}

TEST(MinDuration, RefusesWhatIsNotANumberOfSeconds) {
  for (const char *command : {"info", "titles"})
    for (const char *value : {"-1", "x", "nan", "5s"}) {
      const ProcessResult run =
          kestrel({command, decoy_disc().directory(), "--min-duration", value});
      EXPECT_EQ(run.status, 2) << command << " " << value;
      EXPECT_NE(run.err.find("--min-duration: must be a number of seconds, 0 or more"),
                std::string::npos)
          << run.err;
      EXPECT_EQ(run.out, "");
    }
}

}  // namespace
}  // namespace kestrel::test
