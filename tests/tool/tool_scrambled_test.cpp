// Scrambled discs (CSS), recognised and said: a copy of the rip disc whose
// title video has the scrambling bits of its PES headers set by the test,
// from its first pack or only past the packs a sample looks at.  info says
// so with the packs it sampled; the commands that write a title refuse it
// and leave no file; backup copies it and says the copy is scrambled; the
// clean disc says nothing of the kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool/tool_runner.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A copy of a disc's image (the rip disc's by default); the blocks of one
// of its video files (the title video VTS_01_1.VOB) whose packs the test
// scrambled.
struct ScrambledDisc {
  TempDir dir;
  std::string image = dir / "scrambled.iso";
  std::vector<bool> scrambled;
  uint32_t first_cell = 0;  // the title's first cell, in the video

  // Sets PES_scrambling_control to 01 in every packet with an MPEG-2 PES
  // header in the packs of blocks `from` on.
  explicit ScrambledDisc(uint32_t from, const DiscFacts &disc = rip_disc(),
                         const std::string &file = "VTS_01_1.VOB") {
    fs::copy_file(disc.image(), image);
    const FileFact *vob = disc.file(file);
    std::vector<uint8_t> bytes = read_file(image);
    const uint64_t blocks = vob->size / DVD_BLOCK_LEN;
    for (uint64_t b = 0; b < blocks; ++b) {
      const uint64_t pack = (vob->extent + b) * DVD_BLOCK_LEN;
      bool set = false;
      // The pack header and its stuffing, then packet after packet.
      uint64_t at = pack + 14 + (bytes.at(pack + 13) & 7);
      while (at + 7 <= pack + DVD_BLOCK_LEN && bytes.at(at) == 0 && bytes.at(at + 1) == 0 &&
             bytes.at(at + 2) == 1) {
        const uint8_t id = bytes.at(at + 3);
        // Not the system header, padding or the navigation packets.
        if (b >= from && (id == 0xBD || id >= 0xC0) && (bytes.at(at + 6) & 0xC0) == 0x80) {
          bytes.at(at + 6) |= 0x10;
          set = true;
        }
        at += 6 + ((bytes.at(at + 4) << 8) | bytes.at(at + 5));
      }
      scrambled.push_back(set);
    }
    write_file(image, bytes);
    // Where the title starts, as the library reads it from the disc.
    disc_reader_t *reader = DVDOpen(image.c_str());
    kestrel_stream_cell_t *cells = nullptr;
    if (reader && kestrel_title_cells(reader, 1, 1, &cells) > 0) first_cell = cells[0].first_sector;
    kestrel_cells_free(cells);
    DVDClose(reader);
  }

  // Of the blocks a sample of `count` at the title's start looks at, those
  // scrambled.
  int scrambled_at_start(uint32_t count) const {
    int n = 0;
    for (uint32_t b = first_cell; b < first_cell + count && b < scrambled.size(); ++b)
      n += scrambled[b] ? 1 : 0;
    return n;
  }
};

// The one line of a title that is not written.
void expect_refused(const ProcessResult &run, const std::string &sector, const std::string &what) {
  EXPECT_EQ(run.status, 1) << what;
  EXPECT_EQ(run.err.find("kestrel: "), 0u) << what << run.err;
  EXPECT_NE(run.err.find(": title 1 is scrambled (CSS) at sector " + sector), std::string::npos)
      << what << run.err;
  EXPECT_NE(run.err.find(": kestrel reads discs as they are and does not descramble; kestrel "
                         "backup can still copy the disc, its bytes as they are\n"),
            std::string::npos)
      << what << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << what << run.err;
}

TEST(Scrambled, InfoSaysSoWithThePacksItSampled) {
  const ScrambledDisc disc(0);
  const int scrambled = disc.scrambled_at_start(8);
  ASSERT_GT(scrambled, 0);
  ProcessResult run = kestrel({"info", disc.image});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string counted = std::to_string(scrambled) + " of 8 packs sampled";
  EXPECT_NE(run.out.find("\n  scrambled (CSS): " + counted + " in title set 1 are scrambled\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\ntitle set 1: scrambled (CSS): " + counted +
                         " are scrambled; kestrel does not descramble\n"),
            std::string::npos)
      << run.out;

  run = kestrel({"info", disc.image, "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  json doc = json::parse(run.out);
  EXPECT_EQ(doc["title_sets"][0]["scrambling"],
            json({{"packs_sampled", 8}, {"packs_scrambled", scrambled}}));
  EXPECT_EQ(doc["titles"][0]["scrambled"], true);

  // The clean disc: nothing said, the same packs sampled.
  run = kestrel({"info", rip_disc().image()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("scrambled (CSS)"), std::string::npos) << run.out;
  run = kestrel({"info", rip_disc().image(), "--json"});
  doc = json::parse(run.out);
  EXPECT_EQ(doc["title_sets"][0]["scrambling"],
            json({{"packs_sampled", 8}, {"packs_scrambled", 0}}));
  EXPECT_EQ(doc["titles"][0]["scrambled"], false);

  // The document holds to the installed schema.
  const std::string source = KESTREL_SOURCE_DATA_DIR "/..";
  const std::string build = fs::path(KESTREL_TOOL).parent_path().parent_path();
  run = run_process({"/usr/bin/python3", source + "/tool/info_schema.py", build, disc.image, "--"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
}

// Scrambled from its first pack, or only from block 200 on, well past the
// first VOBU a sample looks at: every command that writes the title stops
// with the line, and nothing stays under the names asked for.
TEST(Scrambled, WritersRefuseAndLeaveNoFile) {
  for (const uint32_t from : {0u, 200u}) {
    const ScrambledDisc disc(from);
    ASSERT_TRUE(disc.scrambled.at(from + 1)) << from;
    if (from > 0) {
      ASSERT_EQ(disc.scrambled_at_start(64), 0);
    }
    // The first scrambled block, as a sector of the title's video.
    uint32_t first = 0;
    while (!disc.scrambled.at(first)) ++first;
    const std::string sector = std::to_string(first);
    const struct {
      std::string command, output;
    } cases[] = {{"extract", "title.vob"},
                 {"rip", "title.mkv"},
                 {"subtitles", "title"},
                 {"scan", ""}};  // scan writes its report only
    for (const auto &c : cases) {
      TempDir out;
      const std::string what = c.command + " from block " + std::to_string(from);
      const ProcessResult run = c.output.empty()
                                    ? kestrel({c.command, disc.image, "1"})
                                    : kestrel({c.command, disc.image, "1", "-o", out / c.output});
      expect_refused(run, sector, what);
      EXPECT_EQ(run.out, "") << what;
      EXPECT_EQ(names_in(out.path()), std::vector<std::string>{}) << what;
    }
  }
  // To standard output: refused before its first byte when the title's
  // start is scrambled.
  const ScrambledDisc disc(0);
  const ProcessResult run = kestrel({"extract", disc.image, "1"});
  expect_refused(run, "1", "extract to standard output");
  EXPECT_EQ(run.out, "");
}

// A menu's video is checked as a title's is.
TEST(Scrambled, AScrambledMenuIsRefusedToo) {
  const ScrambledDisc disc(0, authored_disc("sample"), "VIDEO_TS.VOB");
  uint32_t first = 0;
  while (!disc.scrambled.at(first)) ++first;
  TempDir out;
  const ProcessResult run =
      kestrel({"extract", disc.image, "--menu", "0:1:1", "-o", out / "menu.vob"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.find("kestrel: " + disc.image + ": menu 0:1:1 is scrambled (CSS) at sector " +
                         std::to_string(first) + ": kestrel reads discs as they are"),
            0u)
      << run.err;
  EXPECT_TRUE(fs::is_empty(out.path()));
  // Its titles are not: they are extracted as they are.
  const ProcessResult title = kestrel({"extract", disc.image, "1", "-o", out / "title.vob"});
  EXPECT_EQ(title.status, 0) << title.err;
}

TEST(Scrambled, BackupCopiesAsItIsAndSaysSo) {
  const ScrambledDisc disc(0);
  TempDir out;
  ProcessResult run = kestrel({"backup", disc.image, out.str()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "kestrel: the copy is scrambled (CSS), as the disc is: title set 1 (" +
                         std::to_string(disc.scrambled_at_start(8)) +
                         " of 8 packs sampled); kestrel copies the bytes as they are and does "
                         "not descramble them\n");
  // Byte for byte the scrambled video.
  const FileFact *vob = rip_disc().file("VTS_01_1.VOB");
  const std::vector<uint8_t> image = read_file(disc.image);
  const auto at = image.begin() + static_cast<std::ptrdiff_t>(vob->extent) * DVD_BLOCK_LEN;
  EXPECT_TRUE(read_file(out / "VIDEO_TS/VTS_01_1.VOB") ==
              std::vector<uint8_t>(at, at + static_cast<std::ptrdiff_t>(vob->size)));

  // The clean disc's copy says nothing of the kind.
  TempDir clean;
  run = kestrel({"backup", rip_disc().image(), clean.str()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace kestrel::test
