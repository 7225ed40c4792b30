// kestrel extract, run as a user runs it: a title's stream is its video in
// play order, to standard output or a file; chapters, angles and menus by
// the numbers info shows; what is not there is one line.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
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
namespace fs = std::filesystem;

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
    // 1:1:2 is the chapter menu the authoring tool adds of itself, with
    // commands and no video: there is nothing to extract, and info says so.
    const bool commands_only = c == "1:1:2";
    EXPECT_EQ(run.status, commands_only ? 1 : 0) << c << ": " << run.err;
    EXPECT_EQ(run.out.empty(), commands_only) << c;
    EXPECT_EQ(run.out.size() % DVD_BLOCK_LEN, 0u) << c;
    if (commands_only) {
      EXPECT_EQ(run.err,
                "kestrel: " + disc.image() + ": menu 1:1:2 holds commands only, no video\n");
    }
  }
  for (const json &set : doc["title_sets"])
    for (const json &language : set.value("menus", json::array()))
      for (const json &chain : language["chains"])
        EXPECT_EQ(chain["commands_only"], chain["coordinates"] == "1:1:2") << chain;
  const ProcessResult text = kestrel({"info", disc.image()});
  EXPECT_NE(text.out.find("1:1:2 (commands only)"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("1:1:1 (commands only)"), std::string::npos) << text.out;
}

// --chapters A- runs from chapter A to the title's last.
TEST(Extract, AnOpenRangeRunsToTheLastChapter) {
  AngleDisc disc;
  const ProcessResult run =
      kestrel({"extract", disc.root(), "1", "--angle", "2", "--chapters", "3-"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(sectors_in(run.out), sectors_of({disc.p2, disc.plain_angle[1]}));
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
       "--chapters: Value 3-1 is not a chapter (3) or a range (2-5, 2-)"},
      {{"1", "--chapters", "2-x"}, 2, "--chapters: Value 2-x is not a chapter"},
      {{"1", "--chapters", "2x"}, 2, "--chapters: Value 2x is not a chapter"},
      {{"1", "--chapters", "2,3"}, 2, "--chapters: Value 2,3 is not a chapter"},
      {{"1", "--chapters", "0"}, 2, "--chapters: Value 0 is not a chapter"},
      {{"1", "--chapters", "-2"}, 2, "is not a chapter"},
      {{"1", "--chapters", "2--3"}, 2, "--chapters: Value 2--3 is not a chapter"},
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
  const ProcessResult run = kestrel({"extract", disc.root(), "--menu", "1:1:1", "--chapters", "1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "kestrel: " + disc.root() + ": menu 1:1:1 has no chapter 1\n");
}

// An output that is the disc being read, or one of its files, by any name,
// is refused before anything is written: the disc is left as it was.
TEST(ExtractOutput, IsNeverTheDiscBeingRead) {
  CopiedDisc disc(authored_disc("sample").video_ts());
  TempDir elsewhere;
  fs::create_symlink(disc.file("VTS_01_1.VOB"), elsewhere / "link.vob");
  fs::create_hard_link(disc.file("VTS_01_1.VOB"), elsewhere / "hard.vob");
  TempDir image_dir;
  fs::copy_file(authored_disc("sample").image(), image_dir / "disc.iso");
  fs::create_symlink(image_dir / "disc.iso", image_dir / "image-link");
  const struct {
    std::string disc, output, said;
  } cases[] = {
      {disc.root(), disc.file("VTS_01_1.VOB"), "is a file of the disc being read"},
      {disc.root(), disc.file("VTS_01_0.IFO"), "is a file of the disc being read"},
      {disc.root(), elsewhere / "link.vob", "is a file of the disc being read"},
      {disc.root(), elsewhere / "hard.vob", "is a file of the disc being read"},
      {disc.root() + "/VIDEO_TS", disc.file("VTS_01_1.VOB"), "is a file of the disc being read"},
      {image_dir / "disc.iso", image_dir / "disc.iso", "is the disc being read"},
      {image_dir / "disc.iso", image_dir / "image-link", "is the disc being read"},
  };
  const Bytes vob = read_file(disc.file("VTS_01_1.VOB"));
  const Bytes ifo = read_file(disc.file("VTS_01_0.IFO"));
  const Bytes image = read_file(image_dir / "disc.iso");
  for (const auto &c : cases) {
    const ProcessResult run = kestrel({"extract", c.disc, "1", "-o", c.output});
    EXPECT_EQ(run.status, 1) << c.output;
    EXPECT_EQ(run.err, "kestrel: " + c.output + " " + c.said + "; it is not written over\n");
  }
  EXPECT_TRUE(read_file(disc.file("VTS_01_1.VOB")) == vob);
  EXPECT_TRUE(read_file(disc.file("VTS_01_0.IFO")) == ifo);
  EXPECT_TRUE(read_file(image_dir / "disc.iso") == image);
}

// A unit marked its angle's last in the middle of its cell ends the stream
// with the cause in the one line; the output is written whole or not at
// all: a file there before is as it was, and no temporary file stays.
TEST(ExtractOutput, AFailedExtractLeavesNothingUnderTheName) {
  AngleDisc disc;
  disc.patch_dsi32(disc.unit[0][0].first + 3, 38, 0x7FFFFFFF);
  TempDir out;
  write_file(out / "kept.vob", {1, 2, 3});
  for (const std::string name : {"new.vob", "kept.vob"}) {
    const ProcessResult run = kestrel({"extract", disc.root(), "1", "-o", out / name, "--force"});
    EXPECT_EQ(run.status, 1);
    // Where it stops: in chapter 2 (the angle block), at the start of the
    // unit's last VOBU, after P1's 3 VOBUs and the unit's first: 4 VOBUs of
    // 12 frames, at 25 frames a second.
    static_assert(AngleDisc::kFramesPerVobu == 12);
    EXPECT_EQ(run.err, "kestrel: " + disc.root() + ": title 1 stops at sector " +
                           std::to_string(disc.unit[0][0].last + 1) +
                           " (chapter 2, 00:00:01.920): the interleaved unit at sector " +
                           std::to_string(disc.unit[0][0].first + 3) +
                           " is marked its angle's last, but its cell goes on to sector " +
                           std::to_string(disc.block_cell[0].last) + "\n");
  }
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"kept.vob"});
  EXPECT_EQ(read_file(out / "kept.vob"), (Bytes{1, 2, 3}));
}

// In an angle block the stream reads a unit's navigation pack first, alone,
// then the rest of its VOBU: damage there is named as anywhere else, by the
// first damaged sector, the VOBU holding it and the time that VOBU plays at.
// Angle 1's second unit starts chapter 2's third VOBU: after P1's 3 VOBUs and
// 2 of the block's, 5 VOBUs of 12 frames at 25 frames a second.  Its own
// navigation pack written as zeros, that time comes from the VOBU before it
// in the angle (the first unit's last, which points at it).
TEST(ExtractOutput, DamageInAnAngleBlockIsNamedByItsFirstSector) {
  static_assert(AngleDisc::kFramesPerVobu == 12);
  const std::string time = "00:00:02.400";
  const struct {
    const char *name;
    uint32_t offset;  // from the unit's first sector
    bool zeros;       // written as zeros, or refused by the disc
  } cases[] = {{"refused after the navigation pack", 1, false},
               {"refused navigation pack", 0, false},
               {"navigation pack of zeros", 0, true},
               {"zeros after the navigation pack", 1, true}};
  for (const auto &c : cases) {
    AngleDisc disc;
    const uint32_t vobu = disc.unit[0][1].first, sector = vobu + c.offset;
    std::vector<std::string> environment;
    if (c.zeros)
      write_at(disc.vob_path(), uint64_t{sector} * DVD_BLOCK_LEN, Bytes(DVD_BLOCK_LEN, 0));
    else
      environment = with_shim(
          {"KESTREL_BAD_FILE=VTS_01_1.VOB",
           "KESTREL_BAD_BLOCKS=" + std::to_string(sector) + "-" + std::to_string(sector)});
    TempDir out;
    const ProcessResult run =
        kestrel({"extract", disc.root(), "1", "-o", out / "t.vob"}, environment);
    EXPECT_EQ(run.status, 1) << c.name;
    const std::string where =
        " (chapter 2, " + time + ", VOBU at sector " + std::to_string(vobu) + "): ";
    EXPECT_EQ(
        run.err,
        "kestrel: " + disc.root() + ": title 1 " +
            (c.zeros ? "holds no video at sector " + std::to_string(sector) + where +
                           "1 block of zeros where MPEG packs belong (a copy writes zeros "
                           "for what it could not read)"
                     : "stops at sector " + std::to_string(sector) + where +
                           "the title's video cannot be read at sector " + std::to_string(sector)) +
            "; --keep-going skips the damage and goes on\n")
        << c.name;
    EXPECT_TRUE(fs::is_empty(out.path())) << c.name;
  }
}

// Interrupted, the extract removes what it wrote and ends by its signal.
TEST(ExtractOutput, AnInterruptedExtractLeavesNothing) {
  const DiscFacts &facts = authored_disc("sample");
  TempDir out;
  const ProcessResult run =
      kestrel({"extract", facts.directory(), "1", "-o", out / "title.vob"},
              with_shim({"KESTREL_BAD_FILE=VTS_01_1.VOB", "KESTREL_BAD_BLOCKS=3-3",
                         "KESTREL_BAD_SIGNAL=" + std::to_string(SIGINT)}));
  EXPECT_EQ(run.signal, SIGINT) << run.err;
  EXPECT_EQ(run.err, "kestrel: interrupted; " + (out / "title.vob") + " was not written\n");
  EXPECT_TRUE(fs::is_empty(out.path()));
}

// Written through a link (with --force), the file it names is replaced and
// the link kept.
TEST(ExtractOutput, ALinkKeepsNamingTheFile) {
  const DiscFacts &facts = authored_disc("sample");
  TempDir out;
  fs::create_directory(out / "files");
  write_file(out / "files/title.vob", {9});
  fs::create_symlink("files/title.vob", out / "link.vob");
  const ProcessResult run =
      kestrel({"extract", facts.image(), "2", "-o", out / "link.vob", "--force"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(out / "link.vob"));
  EXPECT_TRUE(read_file(out / "files/title.vob") ==
              read_file(facts.directory() + "/VIDEO_TS/VTS_02_1.VOB"));
  EXPECT_EQ(names_in(out / "files"), std::vector<std::string>{"title.vob"});
}

// A title that cannot be played says why in its one line.
TEST(Extract, ATitleWithoutItsVideoSaysSo) {
  CopiedDisc disc(authored_disc("sample").video_ts());
  disc.remove("VTS_01_1.VOB");
  const ProcessResult run = kestrel({"extract", disc.root(), "1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kestrel: " + disc.root() + ": title 1: title set 1 has no title video\n");
}

// A chapter table that names one program 1,200 times: every command agrees
// that the title plays the 999 chapters a title can have.
TEST(Extract, EveryCommandAgreesOnTheChaptersATitlePlays) {
  const AngleDisc disc(std::vector<std::pair<uint16_t, uint16_t>>(1200, {3, 1}));
  const ProcessResult titles = kestrel({"titles", disc.root()});
  EXPECT_NE(titles.out.find("title  2: set  1, 999 chapters,"), std::string::npos) << titles.out;

  const ProcessResult info = kestrel({"info", "--json", "--title", "2", disc.root()});
  ASSERT_EQ(info.status, 0) << info.err;
  const json doc = json::parse(info.out);
  EXPECT_EQ(doc["titles"][0]["chapters"].size(), 999u);
  EXPECT_EQ(doc["notes"], json::array({"title 2 lists 1200 chapters; the first 999 are played"}));
  const uint32_t p1_blocks = disc.p1.last - disc.p1.first + 1;
  // Each chapter lasts as long as P1 (3 VOBUs of 12 frames at 25 a second).
  EXPECT_EQ(doc["titles"][0]["duration"]["frames"], 999 * 3 * AngleDisc::kFramesPerVobu);

  const ProcessResult chapters = kestrel({"chapters", disc.root(), "2"});
  std::size_t sections = 0;
  for (std::size_t at = 0; (at = chapters.out.find("[CHAPTER]", at)) != std::string::npos; ++at)
    ++sections;
  EXPECT_EQ(sections, 999u);

  const ProcessResult extract = kestrel({"extract", disc.root(), "2"});
  EXPECT_EQ(extract.status, 0) << extract.err;
  EXPECT_EQ(extract.out.size(), std::size_t{999} * p1_blocks * DVD_BLOCK_LEN);
}

// An angle block whose first cell lacks its mark: its cells play one after
// another, each angle's units walked in turn.  info's chapter 2 lasts as
// long as the three cells extract plays for it (72 frames each), where info
// used to count none of them.
TEST(Extract, InfoAndExtractAgreeOnABlockWithoutItsFirstCell) {
  AngleDisc disc;
  disc.patch_ifo(disc.cell_record(2), {0x95});  // block mode 2, not 1
  const ProcessResult info = kestrel({"info", "--json", "--title", "1", disc.root()});
  ASSERT_EQ(info.status, 0) << info.err;
  const json chapter = json::parse(info.out)["titles"][0]["chapters"][1];
  EXPECT_EQ(chapter["duration"]["frames"], 3 * 6 * AngleDisc::kFramesPerVobu);
  const ProcessResult extract = kestrel({"extract", disc.root(), "1", "--chapters", "2"});
  EXPECT_EQ(extract.status, 0) << extract.err;
  std::vector<SectorRange> cells;
  for (int a = 0; a < AngleDisc::kAngles; ++a)
    for (int u = 0; u < AngleDisc::kUnits; ++u) cells.push_back(disc.unit[a][u]);
  EXPECT_EQ(sectors_in(extract.out), sectors_of(cells));
}

}  // namespace
}  // namespace kestrel::test
