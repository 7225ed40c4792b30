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

#include "support/angle_disc.h"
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

// --keep-going: the VOBUs the damage touches are left out whole, reading goes
// on at the next VOBU (or cell), and the closing report names what was lost.
// What is lost is worked out here from the disc's own VOBU address map, and
// checked against the commands' outputs: extract's bytes are the clean
// extract's less exactly those VOBUs' (the title plays the video file in
// its order); the rip's pictures, by ffmpeg's checksums of each decoded
// frame, are the clean rip's less exactly those in the times the report
// names, its audio is where the clean rip has it outside them, and its
// duration is the title's.
struct KeptGoing {
  const char *name;
  uint32_t first, last;  // the damaged blocks of VTS_01_1.VOB
  int fill;              // -1: refused; else the byte they are filled with
  const char *why;       // as the report says it
};
const KeptGoing kKeptGoing[] = {
    {"RefusedInsideACell", 250, 250, -1, "unreadable from sector 250"},
    {"RefusedAtTheTitlesStart", 2, 2, -1, "unreadable from sector 2"},
    {"RefusedAcrossACellBoundary", 310, 320, -1, "unreadable from sector 310"},
    {"ZerosFromAVobuStart", 225, 270, 0, "zeros at sectors 225-270"},
    {"ZerosIntoTheNextCell", 300, 330, 0, "zeros at sectors 300-330"},
    {"OtherBytesInsideAVobu", 400, 409, 0xEE, "not MPEG packs at sectors 400-409"},
};

// The VOBUs the damage touches, from the first's start to the last's end:
// as the address map has them (each ends where the next starts).
std::pair<uint32_t, uint32_t> lost_vobus(uint32_t first, uint32_t last) {
  const std::vector<Vobu> vobus = raw_vobus(rip_disc().video_ts());
  const auto blocks =
      static_cast<uint32_t>(fs::file_size(rip_disc().video_ts() + "/VTS_01_1.VOB") / kBlock);
  uint32_t from = 0, to = 0;
  for (std::size_t i = 0; i < vobus.size(); ++i) {
    const uint32_t end = i + 1 < vobus.size() ? vobus[i + 1].sector - 1 : blocks - 1;
    if (vobus[i].sector <= first) from = vobus[i].sector;
    if (vobus[i].sector <= last) to = end;
  }
  return {from, to};
}

// A decoded frame's (or a packet's) presentation time, in milliseconds, and
// its checksum: ffmpeg's framemd5 of one stream.
std::map<int64_t, std::string> checksums(const std::string &file, const char *stream,
                                         bool decoded) {
  const std::string text =
      shell_output("ffmpeg -v quiet -copyts -i '" + file + "' -map 0:" + stream +
                   (decoded ? "" : " -c copy") + " -f framemd5 - 2>/dev/null");
  std::map<int64_t, std::string> frames;
  std::istringstream lines(text);
  int64_t num = 1, den = 1000;
  for (std::string line; std::getline(lines, line);) {
    long long a = 0, b = 0;
    if (std::sscanf(line.c_str(), "#tb 0: %lld/%lld", &a, &b) == 2) num = a, den = b;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string f; std::getline(parts, f, ',');) fields.push_back(f);
    if (fields.size() < 6) continue;
    const int64_t pts = std::stoll(fields[2]);
    frames[std::llround(static_cast<double>(pts) * 1000.0 * static_cast<double>(num) /
                        static_cast<double>(den))] = fields[5];
  }
  return frames;
}

double duration_of(const std::string &file) {
  return std::stod(
      shell_output("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'"));
}

int64_t clock_ms(const std::string &text) {
  int h = 0, m = 0, s = 0, ms = 0;
  EXPECT_EQ(std::sscanf(text.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms), 4) << text;
  return ((int64_t{h} * 60 + m) * 60 + s) * 1000 + ms;
}

class KeepGoing : public testing::TestWithParam<KeptGoing> {
 protected:
  // The clean extract and rip, once.
  static void SetUpTestSuite() {
    clean_ = new TempDir;
    ASSERT_EQ(kestrel({"extract", rip_disc().video_ts(), "1", "-o", *clean_ / "t.vob"}).status, 0);
    ASSERT_EQ(kestrel({"rip", rip_disc().video_ts(), "1", "-o", *clean_ / "t.mkv"}).status, 0);
  }
  static void TearDownTestSuite() {
    delete clean_;
    clean_ = nullptr;
  }
  static TempDir *clean_;
};
TempDir *KeepGoing::clean_ = nullptr;

TEST_P(KeepGoing, WritersSkipTheDamagedVobusAndSayWhatWasLost) {
  const KeptGoing &d = GetParam();
  TempDir disc, out;
  fs::copy(rip_disc().video_ts(), disc / "VIDEO_TS");
  const std::string vob = disc / "VIDEO_TS/VTS_01_1.VOB";
  fs::permissions(vob, fs::perms::owner_read | fs::perms::owner_write);
  std::vector<std::string> environment;
  if (d.fill < 0)
    environment =
        with_shim({"KESTREL_BAD_FILE=VTS_01_1.VOB",
                   "KESTREL_BAD_BLOCKS=" + std::to_string(d.first) + "-" + std::to_string(d.last)});
  else
    write_at(vob, uint64_t{d.first} * kBlock,
             std::vector<uint8_t>((d.last - d.first + 1) * kBlock, static_cast<uint8_t>(d.fill)));
  const auto [from, to] = lost_vobus(d.first, d.last);
  const std::string sectors =
      " (sectors " + std::to_string(from) + "-" + std::to_string(to) + ": " + d.why + ")\n";

  // extract: the clean bytes less the damaged VOBUs'.
  const ProcessResult extract =
      kestrel({"extract", disc.str(), "1", "-o", out / "t.vob", "--keep-going", "-q"}, environment);
  EXPECT_EQ(extract.status, 1);
  std::vector<uint8_t> expected = read_file(*clean_ / "t.vob");
  expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(from * kBlock),
                 expected.begin() + static_cast<std::ptrdiff_t>((to + 1) * kBlock));
  EXPECT_TRUE(read_file(out / "t.vob") == expected)
      << "the extract is not the clean one less " << from << "-" << to;
  // Its report: the header, then a line per chapter the range plays in,
  // each ending with the range's sectors and why; the first names where the
  // first lost VOBU plays, as its navigation pack says.
  const std::string header = "kestrel: " + disc.str() + ": title 1: 1 damaged range was skipped; ";
  ASSERT_EQ(extract.err.rfind(header + (out / "t.vob") + " is incomplete:\n", 0), 0) << extract.err;
  std::vector<std::string> lines;
  {
    std::istringstream text(extract.err);
    std::string line;
    std::getline(text, line);
    while (std::getline(text, line)) lines.push_back(line + "\n");
  }
  ASSERT_FALSE(lines.empty());
  const std::string place = place_of(from);  // " (chapter C, TIME, VOBU at sector V)"
  const std::string chapter_and_time = place.substr(2, place.find(", VOBU") - 2);
  EXPECT_EQ(lines[0].rfind("kestrel:   title 1, " + chapter_and_time + "-", 0), 0) << lines[0];
  // The times lost, and the blocks, which add up to the range's.
  std::vector<std::pair<int64_t, int64_t>> lost_times;
  int64_t blocks = 0;
  for (const std::string &line : lines) {
    EXPECT_EQ(line.size() > sectors.size() &&
                  line.compare(line.size() - sectors.size(), sectors.size(), sectors) == 0,
              true)
        << line << " does not end with" << sectors;
    const std::size_t dash = line.find('-', line.find(", 00:"));
    ASSERT_NE(dash, std::string::npos) << line;
    lost_times.emplace_back(clock_ms(line.substr(dash - 12, 12)), clock_ms(line.substr(dash + 1)));
    blocks += std::stoll(line.substr(line.find(": ", dash) + 2));
  }
  EXPECT_EQ(blocks, int64_t{to} - from + 1);
  const auto lost_at = [&](int64_t ms) {
    for (const auto &[start, end] : lost_times)
      if (ms >= start - 1 && ms < end - 1) return true;
    return false;
  };

  // rip: kept, as long as the title, its pictures the clean rip's less
  // exactly those of the times lost.
  const std::string mkv = out / "t.mkv";
  const ProcessResult rip =
      kestrel({"rip", disc.str(), "1", "-o", mkv, "--keep-going", "-q"}, environment);
  EXPECT_EQ(rip.status, 1);
  ASSERT_TRUE(fs::exists(mkv));
  EXPECT_EQ(rip.err.substr(rip.err.find('\n') + 1), extract.err.substr(extract.err.find('\n') + 1));
  EXPECT_NEAR(duration_of(mkv), duration_of(*clean_ / "t.mkv"), 0.0005);
  const auto clean_frames = checksums(*clean_ / "t.mkv", "v:0", true);
  const auto frames = checksums(mkv, "v:0", true);
  int missing = 0;
  for (const auto &[ms, sum] : clean_frames) {
    const auto kept = frames.find(ms);
    if (lost_at(ms)) {
      EXPECT_EQ(kept, frames.end()) << "a picture at " << ms << " ms, in the times lost";
      ++missing;
    } else {
      EXPECT_TRUE(kept != frames.end() && kept->second == sum)
          << "the picture at " << ms << " ms is not the clean rip's";
    }
  }
  EXPECT_GT(missing, 0);
  EXPECT_EQ(frames.size() + static_cast<std::size_t>(missing), clean_frames.size());
  // The audio outside the gap where the clean rip has it, the same bytes:
  // a program stream carries audio up to a second ahead of its pictures, so
  // what a lost VOBU held plays before its pictures.  After the gap the
  // demultiplexer's parser may take the first audio frame's time for the
  // second (its first bytes completed a frame the damage cut), so a packet
  // may stand one frame (32 ms) early there, never more.
  const auto clean_audio = checksums(*clean_ / "t.mkv", "a:0", false);
  const auto audio = checksums(mkv, "a:0", false);
  const auto near_gap = [&](int64_t ms) {
    for (const auto &[start, end] : lost_times)
      if (ms >= start - 1000 && ms < end + 100) return true;
    return false;
  };
  const auto in_clean = [&](int64_t ms, const std::string &sum) {
    for (int64_t shift = 0; shift <= 32; ++shift) {
      const auto found = clean_audio.find(ms + shift);
      if (found != clean_audio.end() && found->second == sum) return true;
    }
    return false;
  };
  int kept = 0;
  for (const auto &[ms, sum] : audio) {
    if (near_gap(ms)) continue;
    EXPECT_TRUE(in_clean(ms, sum)) << "the audio packet at " << ms << " ms is not the clean rip's";
    ++kept;
  }
  int outside = 0;
  for (const auto &[ms, sum] : clean_audio) outside += near_gap(ms) ? 0 : 1;
  EXPECT_GE(kept + 1, outside);
  EXPECT_LE(kept, outside);

  // subtitles: both files kept, the same report.
  const ProcessResult subtitles =
      kestrel({"subtitles", disc.str(), "1", "-o", out / "s", "--keep-going", "-q"}, environment);
  EXPECT_EQ(subtitles.status, 1);
  EXPECT_EQ(subtitles.err, header + (out / "s.idx") + " and " + (out / "s.sub") +
                               " is incomplete:\n" +
                               extract.err.substr(extract.err.find('\n') + 1));
  EXPECT_TRUE(fs::exists(out / "s.idx") && fs::exists(out / "s.sub"));
}

INSTANTIATE_TEST_SUITE_P(Writers, KeepGoing, testing::ValuesIn(kKeptGoing),
                         [](const auto &info) { return std::string(info.param.name); });

// In an interleaved angle block, the stream goes on at the angle's next
// VOBU: in the same unit, or (after a unit's last VOBU) at the angle's next
// unit, past the other angles' units.  The angle disc's blocks say their own
// sectors, so extract's output shows exactly which were left out: the
// damaged VOBU of angle 1 (3 blocks), nothing of any other.  Angle 1's
// second unit plays from 2.400 s (5 VOBUs of 0.48 s before it).
TEST(KeepGoingAngles, TheAnglesNextVobuIsWhereReadingGoesOn) {
  static_assert(AngleDisc::kFramesPerVobu == 12);
  const struct {
    const char *name;
    uint32_t offset;  // of the damaged block, from the unit's first sector
    int vobu;         // the unit's VOBU it lies in (0 or 1)
    const char *times;
  } cases[] = {{"its navigation pack", 0, 0, "00:00:02.400-00:00:02.880"},
               {"inside its first VOBU", 1, 0, "00:00:02.400-00:00:02.880"},
               {"inside the unit's last VOBU", 4, 1, "00:00:02.880-00:00:03.360"}};
  const auto sectors_in = [](const std::vector<uint8_t> &bytes) {
    std::vector<uint32_t> sectors;
    for (std::size_t at = 0; at + kBlock <= bytes.size(); at += kBlock)
      sectors.push_back(AngleDisc::sector_of(bytes.data() + at));
    return sectors;
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    AngleDisc disc;
    TempDir out;
    ASSERT_EQ(kestrel({"extract", disc.root(), "1", "-o", out / "clean.vob"}).status, 0);
    const uint32_t unit = disc.unit[0][1].first, bad = unit + c.offset;
    const uint32_t vobu = unit + static_cast<uint32_t>(c.vobu) * 3;
    const ProcessResult run = kestrel(
        {"extract", disc.root(), "1", "-o", out / "t.vob", "--keep-going", "-q"},
        with_shim({"KESTREL_BAD_FILE=VTS_01_1.VOB",
                   "KESTREL_BAD_BLOCKS=" + std::to_string(bad) + "-" + std::to_string(bad)}));
    EXPECT_EQ(run.status, 1);
    std::vector<uint32_t> expected = sectors_in(read_file(out / "clean.vob"));
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [&](uint32_t s) { return s >= vobu && s < vobu + 3; }),
                   expected.end());
    EXPECT_EQ(sectors_in(read_file(out / "t.vob")), expected);
    // After a unit's last VOBU the range runs on to the angle's next unit;
    // the other angles' units in it are no part of the blocks lost.
    const uint32_t end = c.vobu == 0 ? vobu + 2 : disc.unit[0][2].first - 1;
    EXPECT_EQ(run.err, "kestrel: " + disc.root() + ": title 1: 1 damaged range was skipped; " +
                           (out / "t.vob") +
                           " is incomplete:\n"
                           "kestrel:   title 1, angle 1, chapter 2 (in an angle block), " +
                           c.times + ": 3 blocks (sectors " + std::to_string(vobu) + "-" +
                           std::to_string(end) + ": unreadable from sector " + std::to_string(bad) +
                           ")\n");
  }
}

}  // namespace
}  // namespace kestrel::test
