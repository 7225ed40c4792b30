// Damaged video stops every command that writes a title (extract, rip,
// subtitles) at the same place, named the same way, with nothing written:
// a block the disc refuses in the middle of a read of many blocks, and
// blocks a copy wrote as zeros.  Where the damage lies is worked out here
// from the rip disc's own bytes: the title set's VOBU address map and the
// navigation packs of its undamaged video, read raw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool/tool_runner.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kBlock = 2048;

uint32_t be32(const std::vector<uint8_t> &b, std::size_t at) {
  return uint32_t{b.at(at)} << 24 | uint32_t{b.at(at + 1)} << 16 | uint32_t{b.at(at + 2)} << 8 |
         b.at(at + 3);
}

// A VOBU of the title video, as its navigation pack has it.
struct Vobu {
  uint32_t sector = 0;
  int vob = 0, cell = 0;   // the video object and cell ids (DSI general information)
  uint32_t start_ptm = 0;  // its first picture's presentation time (PCI)
};

// The title set's VOBU address map (VTSI_MAT byte 0xE4 gives its sector;
// a 4-byte last byte, then the start sectors) and each VOBU's navigation
// pack: the PCI's data at byte 0x2D of the block, the DSI's at 0x407.
std::vector<Vobu> raw_vobus(const std::string &video_ts) {
  const std::vector<uint8_t> ifo = read_file(video_ts + "/VTS_01_0.IFO");
  const std::vector<uint8_t> vob = read_file(video_ts + "/VTS_01_1.VOB");
  const std::size_t map = std::size_t{be32(ifo, 0xE4)} * kBlock;
  const uint32_t last_byte = be32(ifo, map);
  std::vector<Vobu> vobus;
  for (std::size_t at = map + 4; at + 3 <= map + last_byte; at += 4) {
    Vobu v;
    v.sector = be32(ifo, at);
    const std::size_t nav = std::size_t{v.sector} * kBlock;
    v.start_ptm = be32(vob, nav + 0x2D + 12);
    v.vob = vob.at(nav + 0x407 + 24) << 8 | vob.at(nav + 0x407 + 25);
    v.cell = vob.at(nav + 0x407 + 27);
    vobus.push_back(v);
  }
  return vobus;
}

// Where a sector plays, as the one line must name it: " (chapter C,
// HH:MM:SS.mmm, VOBU at sector V)".  The VOBU is the last the map starts at
// or before it; the rip disc's cells each start a chapter (5 of each), so
// the chapter is the cell's place among the (video object, cell) ids met;
// the time is the clips before the VOBU's one (their frame counts, as the
// authoring made them) and its first picture's time after its clip's first.
std::string place_of(uint32_t sector) {
  static const std::vector<Vobu> vobus = raw_vobus(rip_disc().video_ts());
  std::vector<int> clips;
  std::istringstream words(rip_disc().value("clips"));
  for (int frames; words >> frames;) clips.push_back(frames);
  const auto holder = std::prev(std::upper_bound(
      vobus.begin(), vobus.end(), sector, [](uint32_t s, const Vobu &v) { return s < v.sector; }));
  std::vector<std::pair<int, int>> cells;
  std::map<int, uint32_t> clip_start;
  for (auto v = vobus.begin(); v <= holder; ++v) {
    if (std::find(cells.begin(), cells.end(), std::pair{v->vob, v->cell}) == cells.end())
      cells.emplace_back(v->vob, v->cell);
    clip_start.emplace(v->vob, v->start_ptm);
  }
  int64_t frames = (holder->start_ptm - clip_start[holder->vob]) / 3003;
  for (int clip = 1; clip < holder->vob; ++clip) frames += clips.at(clip - 1);
  const int64_t ms = std::llround(static_cast<double>(frames) * 1001.0 / 30.0);
  char time[32];
  std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld.%03lld",
                static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return " (chapter " + std::to_string(cells.size()) + ", " + time + ", VOBU at sector " +
         std::to_string(holder->sector) + ")";
}

// What the line that stops a command on damage ends with: the option that
// goes on past it.
const std::string kKeepGoing = "; --keep-going skips the damage and goes on\n";

struct Damage {
  const char *name;
  // Blocks of VTS_01_1.VOB the disc refuses (through the shim), or that
  // the copy holds filled with one byte: zeros, or a byte that makes no pack.
  uint32_t first, last;
  int fill;  // -1: refused
};

// A refused block in the middle of a read of many blocks (every command
// reads the second clip's cell, 178-315, in one or a few reads); one at a
// cell's first VOBU, its navigation pack; one before the audio's first
// packets, where the rip's probing of its streams meets it; zeros from a
// VOBU's start over the next VOBU's navigation pack (its time then comes
// from the VOBU before); zeros from inside a VOBU on into the next cell and
// chapter; and blocks of other bytes, no packs either.
const Damage kDamage[] = {
    {"RefusedInsideARead", 250, 250, -1},  {"RefusedNavigationPack", 363, 363, -1},
    {"RefusedBeforeTheAudio", 2, 2, -1},   {"ZerosFromAVobuStart", 225, 270, 0},
    {"ZerosIntoTheNextCell", 300, 330, 0}, {"OtherBytesInsideAVobu", 400, 409, 0xEE},
};

// Each writer, to a file (or files) or to standard output.
struct Command {
  const char *name;
  const char *output;  // "" for standard output
};
const Command kCommands[] = {
    {"extract", "t.vob"}, {"extract", ""}, {"rip", "t.mkv"}, {"subtitles", "t"}};

class Damaged : public testing::TestWithParam<Damage> {};

TEST_P(Damaged, EveryWriterStopsAtTheSamePlaceAndWritesNothing) {
  const Damage &d = GetParam();
  TempDir disc;
  fs::copy(rip_disc().video_ts(), disc / "VIDEO_TS");
  const std::string vob = disc / "VIDEO_TS/VTS_01_1.VOB";
  fs::permissions(vob, fs::perms::owner_read | fs::perms::owner_write);
  std::vector<std::string> environment;
  const std::string first = std::to_string(d.first), last = std::to_string(d.last);
  std::string said = "kestrel: " + disc.str() + ": title 1 ";
  if (d.fill < 0) {
    environment =
        with_shim({"KESTREL_BAD_FILE=VTS_01_1.VOB", "KESTREL_BAD_BLOCKS=" + first + "-" + last});
    said += "stops at sector " + first + place_of(d.first) +
            ": the title's video cannot be read at sector " + first + kKeepGoing;
  } else {
    write_at(vob, uint64_t{d.first} * kBlock,
             std::vector<uint8_t>((d.last - d.first + 1) * kBlock, static_cast<uint8_t>(d.fill)));
    said += "holds no video at sectors " + first + "-" + last + place_of(d.first) + ": " +
            std::to_string(d.last - d.first + 1) +
            (d.fill == 0 ? " blocks of zeros where MPEG packs belong (a copy writes zeros for "
                           "what it could not read)"
                         : " blocks that are not MPEG packs") +
            kKeepGoing;
  }
  for (const Command &c : kCommands) {
    TempDir out;
    std::vector<std::string> args = {c.name, disc.str(), "1"};
    if (*c.output != '\0') args.insert(args.end(), {"-o", out / c.output});
    const ProcessResult run = kestrel(args, environment);
    EXPECT_EQ(run.status, 1) << c.name << " " << c.output;
    EXPECT_EQ(run.err, said) << c.name << " " << c.output;
    EXPECT_TRUE(fs::is_empty(out.path())) << c.name << " " << c.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, Damaged, testing::ValuesIn(kDamage),
                         [](const auto &info) { return std::string(info.param.name); });

// Damage just past a chapter range is no part of it: the rip of chapter 1
// reads on into chapter 2's cell only for the audio multiplexed ahead of
// chapter 1's last pictures, and a refused block, zeros, or other bytes
// there end that look-ahead quietly.  The rip is written, whole in its
// pictures, with not a word said.
TEST(RipDamage, DamageJustPastTheRangeEndsTheLookAheadQuietly) {
  const std::vector<Vobu> vobus = raw_vobus(rip_disc().video_ts());
  // Chapter 2's cell: the second (video object, cell) the VOBUs meet.
  const auto next = std::find_if(vobus.begin(), vobus.end(), [&](const Vobu &v) {
    return v.vob != vobus.front().vob || v.cell != vobus.front().cell;
  });
  ASSERT_NE(next, vobus.end());
  const uint32_t at = next->sector;
  const struct {
    const char *name;
    uint32_t first, last;
    int fill;  // -1: refused
  } cases[] = {{"refused at its start", at, at, -1},
               {"refused inside", at + 3, at + 3, -1},
               {"zeros", at, at + 20, 0},
               {"other bytes", at + 2, at + 6, 0xEE}};
  for (const auto &d : cases) {
    SCOPED_TRACE(d.name);
    TempDir disc, out;
    fs::copy(rip_disc().video_ts(), disc / "VIDEO_TS");
    const std::string vob = disc / "VIDEO_TS/VTS_01_1.VOB";
    fs::permissions(vob, fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::string> environment;
    const std::string first = std::to_string(d.first), last = std::to_string(d.last);
    if (d.fill < 0) {
      environment =
          with_shim({"KESTREL_BAD_FILE=VTS_01_1.VOB", "KESTREL_BAD_BLOCKS=" + first + "-" + last});
    } else {
      write_at(vob, uint64_t{d.first} * kBlock,
               std::vector<uint8_t>((d.last - d.first + 1) * kBlock, static_cast<uint8_t>(d.fill)));
    }
    const std::string mkv = out / "c1.mkv";
    const ProcessResult run =
        kestrel({"rip", disc.str(), "1", "--chapters", "1", "-o", mkv}, environment);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // Chapter 1's 26 pictures, as the authoring placed its second chapter.
    EXPECT_EQ(shell_output("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                           "stream=nb_read_packets -of csv=p=0 '" +
                           mkv + "' | head -1 | cut -d, -f1"),
              "26\n");
  }
}

}  // namespace
}  // namespace kestrel::test
