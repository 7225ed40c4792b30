// kestrel extract, run as a user runs it: a title's stream is its video in
// play order, to standard output or a file; chapters, angles and menus by
// the numbers info shows; what is not there is one line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "support/angle_disc.h"
#include "support/ifo_builder.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool/tool_runner.h"

namespace kestrel::test {
namespace {

using nlohmann::json;

std::vector<uint32_t> sectors_in(const std::string &bytes) {
  std::vector<uint32_t> sectors;
  for (std::size_t at = 0; at + DVD_BLOCK_LEN <= bytes.size(); at += DVD_BLOCK_LEN)
    sectors.push_back(
        AngleDisc::sector_of(reinterpret_cast<const unsigned char *>(bytes.data() + at)));
  return sectors;
}

TEST(Extract, ATitleIsItsTitleVideoOnStandardOutputOrInAFile) {
  const DiscFacts &disc = authored_disc("sample");
  for (const std::string &path : {disc.image(), disc.directory()}) {
    const ProcessResult run = kestrel({"extract", path, "2"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out == file_text(disc.directory() + "/VIDEO_TS/VTS_02_1.VOB")) << path;
  }
  TempDir out;
  const ProcessResult run = kestrel({"extract", disc.image(), "1", "-o", out / "title.vob"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(file_text(out / "title.vob") ==
              file_text(disc.directory() + "/VIDEO_TS/VTS_01_1.VOB"));
}

TEST(Extract, AnglesAndChapterRangesGiveTheirSectors) {
  AngleDisc disc;
  const struct {
    std::vector<std::string> args;
    std::vector<SectorRange> expected;
  } cases[] = {
      {{"--angle", "2", "--chapters", "2-3"},
       {disc.unit[1][0], disc.unit[1][1], disc.unit[1][2], disc.p2}},
      {{"--angle", "3", "--chapters", "4"}, {disc.plain_angle[2]}},
      {{"--chapters", "1"}, {disc.p1}},
      {{"--angle", "3"},
       {disc.p1, disc.unit[2][0], disc.unit[2][1], disc.unit[2][2], disc.p2, disc.plain_angle[2]}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"extract", disc.root(), "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult run = kestrel(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(sectors_in(run.out), sectors_of(c.expected)) << c.args.back();
  }
}

// Every menu info lists extracts by the coordinates it shows.
TEST(Extract, EveryMenuInfoListsExtractsByItsCoordinates) {
  const DiscFacts &disc = authored_disc("sample");
  const ProcessResult info = kestrel({"info", "--json", disc.image()});
  ASSERT_EQ(info.status, 0);
  const json doc = json::parse(info.out);
  std::vector<std::string> coordinates;
  const auto collect = [&](const json &languages) {
    for (const json &language : languages)
      for (const json &chain : language["chains"]) coordinates.push_back(chain["coordinates"]);
  };
  collect(doc["menus"]);
  for (const json &set : doc["title_sets"])
    if (set.contains("menus")) collect(set["menus"]);
  ASSERT_EQ(coordinates, (std::vector<std::string>{"0:1:1", "1:1:1", "1:1:2"}));
  for (const std::string &c : coordinates) {
    const ProcessResult run = kestrel({"extract", disc.image(), "--menu", c});
    EXPECT_EQ(run.status, 0) << c << ": " << run.err;
    // 1:1:2 is the chapter menu the authoring tool adds of itself, with
    // commands and no video.
    EXPECT_EQ(run.out.empty(), c == "1:1:2") << c;
    EXPECT_EQ(run.out.size() % DVD_BLOCK_LEN, 0u) << c;
  }
}

TEST(Extract, WhatIsNotThereIsOneLineAndUsageErrorsExitTwo) {
  const std::string disc = authored_disc("sample").image();
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"3"}, 1, "kestrel: " + disc + ": there is no title 3; the disc has 2 titles\n"},
      {{"1", "--angle", "2"},
       1,
       "kestrel: " + disc + ": title 1 has 1 angle; there is no angle 2\n"},
      {{"2", "--chapters", "3"},
       1,
       "kestrel: " + disc + ": title 2 has 2 chapters; there is no chapter 3\n"},
      {{"1", "--chapters", "2-7"},
       1,
       "kestrel: " + disc + ": title 1 has 4 chapters; there is no chapter 7\n"},
      {{"--menu", "2:1:1"}, 1, "kestrel: " + disc + ": there is no menu 2:1:1\n"},
      {{"--menu", "1:1:9"}, 1, "kestrel: " + disc + ": there is no menu 1:1:9\n"},
      {{}, 2, "TITLE (or --menu) is required"},
      {{"1", "--menu", "0:1:1"}, 2, "a title and --menu exclude each other"},
      {{"1", "--chapters", "3-1"},
       2,
       "--chapters: Value 3-1 is not a chapter (3) or a range (2-5)"},
      {{"--menu", "0:1"}, 2, "--menu: Value 0:1 is not SET:UNIT:PGC"},
      {{"1", "--angle", "10"}, 2, "--angle: Value 10 not in range 1 to 9"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"extract", disc};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult run = kestrel(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    if (c.status == 1)
      EXPECT_EQ(run.err, c.err);
    else
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
}

// A menu whose program map names its one cell twice has programs 1 and 2,
// and its cell plays as program 2: there is no chapter 1 to start from.
TEST(Extract, AChapterAMenuLeavesOutIsNotThere) {
  CopiedDisc disc(authored_disc("sample").video_ts());
  const std::vector<uint8_t> ifo = read_file(disc.file("VTS_01_0.IFO"));
  const auto be16 = [&](std::size_t at) { return std::size_t{ifo.at(at)} << 8 | ifo.at(at + 1); };
  const auto be32 = [&](std::size_t at) { return be16(at) << 16 | be16(at + 2); };
  // The menu table's first language unit, and its first program chain.
  const std::size_t table = be32(kVtsPgciUt) * DVD_BLOCK_LEN;
  const std::size_t unit = table + be32(table + 8 + 4);
  const std::size_t pgc = unit + be32(unit + 8 + 4);
  ASSERT_EQ(ifo.at(pgc + 2), 1);  // one program
  ASSERT_EQ(ifo.at(pgc + 3), 1);  // of one cell
  const std::size_t map = pgc + be16(pgc + 0xE6);
  ASSERT_GE(be16(pgc + 0xE8), be16(pgc + 0xE6) + 2);  // room for a second entry
  disc.patch("VTS_01_0.IFO", pgc + 2, {2});
  disc.patch("VTS_01_0.IFO", map, {1, 1});

  const ProcessResult whole = kestrel({"extract", disc.root(), "--menu", "1:1:1"});
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_FALSE(whole.out.empty());
  const ProcessResult run =
      kestrel({"extract", disc.root(), "--menu", "1:1:1", "--chapters", "1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "kestrel: " + disc.root() + ": menu 1:1:1 has no chapter 1\n");
}

}  // namespace
}  // namespace kestrel::test
