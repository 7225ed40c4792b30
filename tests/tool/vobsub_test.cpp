// VobSub packs and index, read back by ffmpeg: units of every size around
// a pack's room come back whole, in their streams, at their times.
#include "vobsub.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace kestrel::tool {
namespace {

using test::shell_output;
using test::TempDir;
using test::write_file;

// A sub-picture unit as a disc carries one: its size in its first two
// bytes, then bytes that vary from unit to unit.
std::vector<uint8_t> unit(std::size_t size, unsigned seed) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + seed * 7) >> 1);
  bytes[0] = static_cast<uint8_t>(size >> 8);
  bytes[1] = static_cast<uint8_t>(size & 0xFF);
  return bytes;
}

std::vector<uint8_t> file_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(VobSub, UnitsAroundAPacksRoomComeBackWholeAtTheirTimes) {
  // The first pack holds 2019 bytes of a unit, each after it 2024: a unit
  // that fills it, one that leaves too little for a padding packet, one that
  // leaves exactly enough, and units over two and three packs.
  const std::size_t sizes[] = {2019, 2015, 2013, 2014, 4043, 4044, 6067, 100, 53220};
  TempDir dir;
  std::vector<uint8_t> sub;
  std::vector<VobSubStream> streams = {{1, "fr", "French", {}}, {0, "", "", {}}};
  std::vector<uint8_t> expected[2];
  std::string times[2];
  int64_t time = 0;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    // Alternately stream 1 and stream 0 (sub-streams 0x21 and 0x20), 1.5 s
    // apart.
    const std::size_t s = i % 2;
    const std::vector<uint8_t> u = unit(sizes[i], static_cast<unsigned>(i));
    streams[s].entries.push_back({time, static_cast<int64_t>(sub.size())});
    vobsub_packs(sub, u.data(), u.size(), streams[s].index, time);
    expected[s].insert(expected[s].end(), u.begin(), u.end());
    times[s] += std::to_string(time / 90) + "\n";
    time += 135000;
  }
  // Whole packs, each a pack header at its start.
  ASSERT_EQ(sub.size() % 2048, 0u);
  for (std::size_t at = 0; at < sub.size(); at += 2048)
    EXPECT_EQ(std::vector<uint8_t>(sub.begin() + at, sub.begin() + at + 4),
              (std::vector<uint8_t>{0, 0, 1, 0xBA}))
        << at;

  const uint32_t palette[16] = {0x000000, 0xffffff, 0x123456};
  write_file(dir / "t.sub", sub);
  std::ofstream(dir / "t.idx") << vobsub_index(720, 480, palette, streams);
  const std::string idx = dir / "t.idx";
  for (std::size_t s = 0; s < 2; ++s) {
    const std::string out = dir / ("stream" + std::to_string(s));
    shell_output("ffmpeg -v error -i '" + idx + "' -map 0:s:" + std::to_string(s) +
                 " -c copy -f data '" + out + "'");
    EXPECT_EQ(file_bytes(out), expected[s]) << "stream " << s;
    EXPECT_EQ(shell_output("ffprobe -v error -select_streams s:" + std::to_string(s) +
                           " -show_entries packet=pts -of csv=p=0 '" + idx + "'"),
              times[s]);
  }
  EXPECT_EQ(shell_output("ffprobe -v error -show_entries stream=width,height:stream_tags=language "
                         "-of csv=p=0 '" +
                         idx + "'"),
            "720,480,fr\n720,480,--\n");
}

// What a disc records as a language is not trusted into the index: only two
// letters name one.
TEST(VobSub, OnlyTwoLettersNameALanguage) {
  const uint32_t palette[16] = {};
  for (const char *bad : {"e", "e\n", "E1", "en,", "\x01\x02"}) {
    const std::string text = vobsub_index(720, 576, palette, {{0, bad, "", {}}});
    EXPECT_NE(text.find("\nid: --, index: 0\n"), std::string::npos) << text;
  }
  EXPECT_NE(vobsub_index(720, 576, palette, {{3, "de", "German", {}}}).find("\nid: de, index: 3\n"),
            std::string::npos);
}

TEST(VobSub, ForcedOnlyStreamsComeFirstMarkedAndTheLineEndsOff) {
  const uint32_t palette[16] = {};
  // Streams 0 and 2 mixed, 1 and 3 forced only.
  std::vector<VobSubStream> streams;
  for (int i = 0; i < 4; ++i) {
    VobSubStream s;
    s.index = i;
    s.language = "en";
    s.forced_only = i % 2 == 1;
    streams.push_back(s);
  }
  const std::string text = vobsub_index(720, 576, palette, streams);
  // The file's own line stays OFF; each section says where it changes.
  EXPECT_NE(text.find("\nforced subs: OFF\npalette:"), std::string::npos) << text;
  const auto at = [&](int index) { return text.find("index: " + std::to_string(index) + "\n"); };
  EXPECT_LT(at(1), at(3));
  EXPECT_LT(at(3), at(0));
  EXPECT_LT(at(0), at(2));
  EXPECT_EQ(text.substr(at(1), 25), "index: 1\nforced subs: ON\n");
  EXPECT_EQ(text.substr(at(3), 11), "index: 3\n\n#");
  EXPECT_EQ(text.substr(at(0), 26), "index: 0\nforced subs: OFF\n");
  EXPECT_EQ(text.substr(at(2)), "index: 2\n");
  // langidx still names the first stream of the disc's order.
  EXPECT_NE(text.find("\nlangidx: 0\n"), std::string::npos);
  // Without forced-only streams, nothing changes.
  for (VobSubStream &s : streams) s.forced_only = false;
  const std::string plain = vobsub_index(720, 576, palette, streams);
  EXPECT_EQ(plain.find("forced subs: ON"), std::string::npos);
  EXPECT_EQ(plain.find("forced subs: OFF"), plain.rfind("forced subs: OFF"));
}

}  // namespace
}  // namespace kestrel::tool
