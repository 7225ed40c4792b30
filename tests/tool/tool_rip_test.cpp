// `kestrel rip`: a title to Matroska, checked from outside the code with
// ffprobe and ffmpeg against the disc's own video objects and what the
// authoring asked for: the rip disc's three separately encoded NTSC clips,
// whose timestamps start over at each join.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool/tool_runner.h"

namespace kestrel::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// An NTSC frame, in milliseconds: Matroska counts whole milliseconds.
constexpr double kFrameMs = 1001.0 / 30.0;

json probe(const std::string &file, const std::string &what) {
  return json::parse(shell_output("ffprobe -v error -of json " + what + " '" + file + "'"));
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The MD5 of each decoded picture, in order, as ffmpeg's framemd5 gives it.
std::vector<std::string> picture_hashes(const std::string &file) {
  std::vector<std::string> hashes;
  for (const std::string &line :
       lines_of(shell_output("ffmpeg -v error -i '" + file + "' -map 0:v -f framemd5 -")))
    if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 2));
  return hashes;
}

// The decoded samples of an audio stream, as 16-bit words.
std::string samples(const std::string &file, const std::string &stream) {
  return shell_output("ffmpeg -v error -i '" + file + "' -map " + stream + " -f s16le - | md5sum");
}

// The sub-pictures' codec private data, as ffprobe shows it, names the
// picture's size and the palette the authoring asked for, back from the
// disc's Y Cr Cb within a step.
void expect_size_and_palette(const std::string &file, const std::string &stream) {
  const std::string extradata = shell_output("ffprobe -v error -select_streams " + stream +
                                             " -show_streams -show_data '" + file + "'");
  // A hex dump, with the bytes as text beside (a line break shown as '.').
  std::string text;
  for (const std::string &line : lines_of(extradata)) {
    const auto dump = line.rfind("  ");
    if (line.size() > 10 && line[8] == ':' && dump != std::string::npos)
      text += line.substr(dump + 2);
  }
  EXPECT_NE(text.find("size: 352x240."), std::string::npos) << text;
  const auto at = text.find("palette: ");
  ASSERT_NE(at, std::string::npos) << text;
  const std::vector<unsigned> asked = rip_palette();
  ASSERT_EQ(asked.size(), 16u);
  std::istringstream colours(text.substr(at + 9));
  for (unsigned want : asked) {
    std::string got;
    colours >> got;
    ASSERT_GE(got.size(), 6u) << text;
    const unsigned rgb = static_cast<unsigned>(std::stoul(got.substr(0, 6), nullptr, 16));
    for (int shift : {16, 8, 0})
      EXPECT_NEAR(int(rgb >> shift & 0xFF), int(want >> shift & 0xFF), 1) << got;
  }
}

// A stream's packets, copied out whole, as ffmpeg reads them: `map` picks
// the stream ("0:s:1", or "0:i:0x21" for the disc's sub-stream 0x21).
std::string stream_bytes(const std::string &file, const std::string &map) {
  return shell_output("ffmpeg -v quiet -i '" + file + "' -map " + map +
                      " -c copy -f data - | md5sum");
}

// The keyframes and clip lengths the authoring tools reported.
std::vector<int> keyframes() {
  for (const auto &words : rip_disc().probe)
    if (words.size() > 2 && words[2] == "keyframes") {
      std::vector<int> frames;
      for (std::size_t i = 3; i < words.size(); ++i) frames.push_back(std::stoi(words[i]));
      return frames;
    }
  return {};
}

class Rip : public testing::TestWithParam<bool> {
 protected:
  std::string disc() const { return GetParam() ? rip_disc().image() : rip_disc().directory(); }
  std::string vob() const { return rip_disc().video_ts() + "/VTS_01_1.VOB"; }
  TempDir out_;
};

// The whole title: every stream in the disc's order with its language, the
// pictures and samples of the disc, one timeline across the joins, and the
// chapters where the play order has them.
TEST_P(Rip, OneFileHoldsTheTitleAsTheDiscHasIt) {
  const std::string mkv = out_ / "title.mkv";
  const ProcessResult run = kestrel({"rip", disc(), "1", "-o", mkv});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  const json streams = probe(mkv, "-show_streams")["streams"];
  ASSERT_EQ(streams.size(), 5u) << streams.dump();
  const struct {
    const char *codec, *language;
    int is_default;
  } expected[] = {{"mpeg2video", nullptr, 1},
                  {"ac3", "eng", 1},
                  {"pcm_s16le", "fre", 0},
                  {"dvd_subtitle", "eng", 0},
                  {"dvd_subtitle", "spa", 0}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(streams[i]["codec_name"], expected[i].codec) << i;
    if (expected[i].language) {
      EXPECT_EQ(streams[i]["tags"]["language"], expected[i].language);
    }
    EXPECT_EQ(streams[i]["disposition"]["default"], expected[i].is_default) << i;
  }

  // The sub-pictures' colours and the picture's size.
  EXPECT_EQ(streams[3]["width"], 352);
  EXPECT_EQ(streams[3]["height"], 240);
  expect_size_and_palette(mkv, "s:0");

  // The pictures are the disc's, decoded independently, in play order.
  EXPECT_EQ(picture_hashes(mkv), picture_hashes(vob()));
  // The LPCM samples are the disc's; the AC-3 decodes to as many, less the
  // frames that start before the first picture (left out, not moved onto it).
  EXPECT_EQ(samples(mkv, "0:a:1"), samples(vob(), "0:a:1"));
  const auto decoded_bytes = [](const std::string &file) {
    return std::stoll(
        shell_output("ffmpeg -v error -i '" + file + "' -map 0:a:0 -f s16le - | wc -c"));
  };
  const std::vector<std::string> first_picture = lines_of(
      shell_output("ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 '" +
                   vob() + "' | grep -v N/A | sort -n | head -1"));
  ASSERT_EQ(first_picture.size(), 1u);
  long long early = 0;
  for (const std::string &line : lines_of(shell_output(
           "ffprobe -v error -select_streams a:0 -show_entries packet=pts -of csv=p=0 '" + vob() +
           "' | head -3")))
    if (std::stoll(line) < std::stoll(first_picture[0])) ++early;
  EXPECT_EQ(early, 1);
  EXPECT_EQ(decoded_bytes(mkv), decoded_bytes(vob()) - early * 1536 * 2);

  // Picture k at k frame times, across the joins where each clip's own
  // timestamps start over: the first at 0, and the 165 pictures of the three
  // clips one frame apart (to Matroska's millisecond).
  std::vector<int64_t> pts;
  for (const std::string &line : lines_of(shell_output(
           "ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 '" + mkv +
           "'")))
    pts.push_back(std::stoll(line));
  std::sort(pts.begin(), pts.end());
  ASSERT_EQ(pts.size(), 165u);
  for (std::size_t k = 0; k < pts.size(); ++k)
    EXPECT_NEAR(double(pts[k]), k * kFrameMs, 0.5) << "picture " << k;
  // No audio before 0, none overlapping the packet before it.
  for (const char *stream : {"a:0", "a:1"}) {
    double end = 0;
    for (const std::string &line :
         lines_of(shell_output("ffprobe -v error -select_streams " + std::string(stream) +
                               " -show_entries packet=pts,duration -of csv=p=0 '" + mkv + "'"))) {
      const double start = std::stod(line), length = std::stod(line.substr(line.find(',') + 1));
      EXPECT_GE(start, end - 1) << stream;  // a millisecond of rounding
      end = start + length;
    }
  }
  // Six subtitles a stream: two in each clip, 0.3 s and 1.0 s into it.
  const std::vector<std::string> subs = lines_of(shell_output(
      "ffprobe -v error -select_streams s:0 -show_entries packet=pts -of csv=p=0 '" + mkv + "'"));
  EXPECT_EQ(subs, (std::vector<std::string>{"300", "1000", "2302", "3002", "3804", "4504"}));

  // The chapters: at the joins (60 and 105 frames: the clips' lengths), and
  // at a keyframe inside the first and the last clip; the file ends with
  // the last picture.
  const json chapters = probe(mkv, "-show_chapters")["chapters"];
  ASSERT_EQ(chapters.size(), 5u);
  const std::vector<int> keys = keyframes();
  std::vector<int> frames;
  for (const json &c : chapters) {
    const double seconds = std::stod(c["start_time"].get<std::string>());
    const int frame = static_cast<int>(std::lround(seconds * 1000 / kFrameMs));
    EXPECT_NEAR(seconds * 1000, frame * kFrameMs, 0.001) << c.dump();
    frames.push_back(frame);
    EXPECT_NE(std::find(keys.begin(), keys.end(), frame), keys.end()) << frame;
  }
  EXPECT_EQ(frames[0], 0);
  EXPECT_EQ(frames[2], 60);
  EXPECT_EQ(frames[3], 105);
  EXPECT_TRUE(frames[1] > 0 && frames[1] < 60 && frames[4] > 105 && frames[4] < 165);
  EXPECT_EQ(chapters[0]["tags"]["title"], "Chapter 01");
  EXPECT_NEAR(std::stod(chapters[4]["end_time"].get<std::string>()), 165 * kFrameMs / 1000, 1e-6);
  EXPECT_NEAR(std::stod(probe(mkv, "-show_format")["format"]["duration"].get<std::string>()),
              165 * kFrameMs / 1000, 0.002);
}

// A range of chapters starts at 0: chapters 3 and 4 are the second clip and
// the first chapter of the third, their pictures the disc's from frame 60.
TEST_P(Rip, AChapterRangeStartsAtZero) {
  const std::string mkv = out_ / "part.mkv";
  const ProcessResult run = kestrel({"rip", disc(), "1", "--chapters", "3-4", "-o", mkv});
  ASSERT_EQ(run.status, 0) << run.err;
  const json chapters = probe(mkv, "-show_chapters")["chapters"];
  ASSERT_EQ(chapters.size(), 2u);
  EXPECT_EQ(chapters[0]["start_time"], "0.000000");
  EXPECT_NEAR(std::stod(chapters[1]["start_time"].get<std::string>()), 45 * kFrameMs / 1000, 1e-6);
  EXPECT_EQ(chapters[1]["tags"]["title"], "Chapter 04");
  const std::vector<std::string> all = picture_hashes(vob());
  const std::vector<std::string> part = picture_hashes(mkv);
  ASSERT_GE(all.size(), 60 + part.size());
  EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin() + 60));
  const std::vector<std::string> first = lines_of(shell_output(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 '" + mkv + "'"));
  EXPECT_EQ(first.front(), "0");
}

// VobSub: both sub-picture streams, each with its language, the size and
// the colours, and every unit as the disc carries it at its time in the
// title, read back by ffmpeg.
TEST_P(Rip, SubtitlesAsVobSub) {
  const std::string base = out_ / "subs";
  ProcessResult run = kestrel({"subtitles", disc(), "1", "-o", base});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string idx = base + ".idx";
  ASSERT_TRUE(fs::is_regular_file(base + ".sub"));
  const json streams = probe(idx, "-show_streams")["streams"];
  ASSERT_EQ(streams.size(), 2u) << streams.dump();
  const char *languages[] = {"en", "es"};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(streams[i]["codec_name"], "dvd_subtitle");
    EXPECT_EQ(streams[i]["tags"]["language"], languages[i]);
    EXPECT_EQ(streams[i]["width"], 352);
    EXPECT_EQ(streams[i]["height"], 240);
    const std::string id = i == 0 ? "0x20" : "0x21";
    EXPECT_EQ(stream_bytes(idx, "0:s:" + std::to_string(i)), stream_bytes(vob(), "0:i:" + id))
        << id;
    const std::vector<std::string> times =
        lines_of(shell_output("ffprobe -v error -select_streams s:" + std::to_string(i) +
                              " -show_entries packet=pts -of csv=p=0 '" + idx + "'"));
    EXPECT_EQ(times, (std::vector<std::string>{"300", "1000", "2302", "3002", "3804", "4504"}));
  }
  expect_size_and_palette(idx, "s:1");

  // Chapters 3 and 4, from 0: the second clip's two, and the third clip's
  // first (0.3 s into the clip that starts 45 frames on).
  run = kestrel({"subtitles", disc(), "1", "--chapters", "3-4", "-o", base + "-part.idx"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lines_of(shell_output("ffprobe -v error -select_streams s:0 -show_entries packet=pts "
                                  "-of csv=p=0 '" +
                                  base + "-part.idx'")),
            (std::vector<std::string>{"300", "1000", "1802"}));
}

INSTANTIATE_TEST_SUITE_P(BothForms, Rip, testing::Values(true, false),
                         [](const auto &info) { return info.param ? "image" : "directory"; });

// Every title of the other authored discs (the first two of many): every
// stream the title set's video holds, the languages the authoring gave, the
// pictures ffprobe counted in the disc's video, the first at 0, and the
// chapters.
TEST(RipAuthored, EveryTitleHasItsStreamsPicturesAndChapters) {
  // ISO 639-2/B for the authoring's two-letter codes.
  const std::map<std::string, std::string> bibliographic = {
      {"en", "eng"}, {"fr", "fre"}, {"de", "ger"}, {"ja", "jpn"}, {"es", "spa"}};
  TempDir out;
  for (const DiscFacts &facts : authored_discs()) {
    std::size_t done = 0;
    for (const TitleFact &title : facts.titles) {
      if (++done > 2) break;
      SCOPED_TRACE(facts.name + " title " + std::to_string(title.title));
      const std::string mkv = out / (facts.name + std::to_string(title.title) + ".mkv");
      const ProcessResult run =
          kestrel({"rip", facts.image(), std::to_string(title.title), "-o", mkv});
      ASSERT_EQ(run.status, 0) << run.err;

      // What the authoring and ffprobe said of the title set.
      std::vector<std::string> audio_codecs, audio_languages, subp_languages;
      std::size_t subpictures = 0;
      int frames = 0;
      double rate = 0;
      for (const auto &w : facts.probe) {
        if (w.size() < 3 || std::stoi(w[1]) != title.vts) continue;
        if (w[2] == "audio") audio_codecs.push_back(w.at(4) == "pcm_dvd" ? "pcm_s16le" : w.at(4));
        if (w[2] == "subtitle") ++subpictures;
        if (w[2] == "video") {
          frames = std::stoi(w.at(10));
          const std::string r = w.at(8);
          rate = std::stod(r.substr(0, r.find('/'))) / std::stod(r.substr(r.find('/') + 1));
        }
      }
      for (const auto &w : facts.lines)
        if (w.size() > 7 && w[0] == "vts" && std::stoi(w[1]) == title.vts) {
          std::istringstream audio(w[6]);
          for (std::string a; std::getline(audio, a, ',');)
            audio_languages.push_back(bibliographic.at(a.substr(a.find(':') + 1)));
          std::istringstream subp(w[8]);
          for (std::string l; std::getline(subp, l, ',');)
            if (l != "-") subp_languages.push_back(bibliographic.at(l));
        }

      const json streams = probe(mkv, "-show_streams")["streams"];
      ASSERT_EQ(streams.size(), 1 + audio_codecs.size() + subpictures) << streams.dump();
      EXPECT_EQ(streams[0]["codec_name"], "mpeg2video");
      for (std::size_t a = 0; a < audio_codecs.size(); ++a) {
        EXPECT_EQ(streams[1 + a]["codec_name"], audio_codecs[a]);
        if (a < audio_languages.size()) {
          EXPECT_EQ(streams[1 + a]["tags"]["language"], audio_languages[a]);
        }
      }
      for (std::size_t i = 0; i < subpictures; ++i) {
        const json &sub = streams[1 + audio_codecs.size() + i];
        EXPECT_EQ(sub["codec_name"], "dvd_subtitle");
        if (i < subp_languages.size()) {
          EXPECT_EQ(sub["tags"]["language"], subp_languages[i]);
        }
      }
      const std::vector<std::string> pts = lines_of(shell_output(
          "ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 '" + mkv +
          "'"));
      EXPECT_EQ(pts.size(), static_cast<std::size_t>(frames));
      ASSERT_FALSE(pts.empty());
      EXPECT_EQ(*std::min_element(pts.begin(), pts.end(),
                                  [](const std::string &a, const std::string &b) {
                                    return std::stoll(a) < std::stoll(b);
                                  }),
                "0");
      EXPECT_EQ(probe(mkv, "-show_chapters")["chapters"].size(),
                static_cast<std::size_t>(title.chapters));
      EXPECT_NEAR(std::stod(probe(mkv, "-show_format")["format"]["duration"].get<std::string>()),
                  frames / rate, 0.002);
    }
  }
}

// A stream's packets as ffprobe reads them, in file order: `select` picks
// the stream ("a:0", or "i:0x80" for the disc's sub-stream 0x80); times in
// the stream's own units (milliseconds in Matroska, 90 kHz ticks in a
// program stream), -1 when a packet has none.
struct ProbedPacket {
  int64_t pts = -1;
  int size = 0;
  std::string hash;
  bool own_time = false;  // the time of the pack it starts in, not one worked out
};

std::vector<ProbedPacket> probed_packets(const std::string &file, const std::string &select) {
  std::vector<ProbedPacket> packets;
  const json probed = probe(
      file, "-select_streams " + select +
                " -show_entries packet=pts,size,pos,data_hash -show_data_hash MD5")["packets"];
  for (const json &p : probed) {
    ProbedPacket packet;
    if (p.contains("pts")) packet.pts = p["pts"].get<int64_t>();
    packet.size = std::stoi(p["size"].get<std::string>());
    packet.hash = p.value("data_hash", "");
    packet.own_time = p.contains("pos");
    packets.push_back(packet);
  }
  return packets;
}

// The samples of an audio stream decoded to 16-bit words.
std::vector<uint8_t> decoded(const std::string &file, const std::string &map,
                             const std::string &to) {
  shell_output("ffmpeg -v error -y -i '" + file + "' -map " + map + " -f s16le '" + to + "'");
  return read_file(to);
}

// Each title of the test discs that has audio, with its chapter count.
struct TitleWithAudio {
  const DiscFacts &disc;
  int title, chapters;
};

std::vector<TitleWithAudio> titles_with_audio() {
  return {{rip_disc(), 1, 5},
          {authored_disc("ntsc"), 1, 4},
          {authored_disc("sample"), 1, 4},
          {authored_disc("sample"), 2, 2}};
}

// Every chapter start of every test disc with audio, ripped to the title's
// end (`--chapters N-`), against `kestrel extract` of the same chapters read
// by ffprobe, whose first picture is the origin.  A range that starts inside
// a stretch of video carries audio for the pictures before it: that audio is
// left out or cut at the first picture, never moved onto it.  Within the
// stretch the range starts in (until its times start over at a join), the
// rip's audio is the extract's from the first picture on, each packet at the
// extract's time; when that stretch runs to the title's end, it holds every
// AC-3 frame that starts before the last picture ends, and exactly the LPCM
// samples up to that end.
TEST(RipSync, EveryChapterStartKeepsTheAudioInSync) {
  const std::vector<TitleWithAudio> titles = titles_with_audio();
  TempDir out;
  for (const auto &t : titles) {
    for (int chapter = 1; chapter <= t.chapters; ++chapter) {
      const std::string range = std::to_string(chapter) + "-";
      SCOPED_TRACE(t.disc.name + " title " + std::to_string(t.title) + " chapters " + range);
      const std::string name = t.disc.name + std::to_string(t.title) + "-" + range;
      const std::string mkv = out / (name + ".mkv"), vob = out / (name + ".vob");
      for (const char *command : {"rip", "extract"}) {
        const ProcessResult run =
            kestrel({command, t.disc.image(), std::to_string(t.title), "--chapters", range, "-o",
                     command == std::string("rip") ? mkv : vob});
        ASSERT_EQ(run.status, 0) << command << ": " << run.err;
      }
      // The origin, and where the last picture ends.
      const json video = probe(vob, "-select_streams v:0 -show_streams")["streams"][0];
      const std::string rate = video["r_frame_rate"];
      const int64_t frame = 90000 * std::stoll(rate.substr(rate.find('/') + 1)) /
                            std::stoll(rate.substr(0, rate.find('/')));
      const std::vector<ProbedPacket> pictures = probed_packets(vob, "v:0");
      // The first stretch's pictures: until their times start over (those
      // of a stretch's pictures go back by a few frames in decoding order).
      int64_t origin = INT64_MAX, opening = -1;
      for (const ProbedPacket &p : pictures) {
        if (p.pts < 0) continue;
        if (opening < 0) opening = p.pts;
        if (p.pts < opening - 10 * frame) break;
        origin = std::min(origin, p.pts);
      }
      const auto end = static_cast<int64_t>(pictures.size()) * frame;

      std::vector<std::string> ids;
      const json streams = probe(vob, "-show_streams")["streams"];
      for (const json &s : streams)
        if (s["codec_type"] == "audio") ids.push_back(s["id"]);
      std::sort(ids.begin(), ids.end());  // the disc's order, here
      ASSERT_FALSE(ids.empty());
      for (std::size_t a = 0; a < ids.size(); ++a) {
        SCOPED_TRACE("audio " + ids[a]);
        // The stretch the range starts in: until the times start over.
        std::vector<ProbedPacket> stretch;
        const std::vector<ProbedPacket> all = probed_packets(vob, "i:" + ids[a]);
        for (const ProbedPacket &p : all) {
          if (!stretch.empty() && p.pts >= 0 && p.pts < stretch.back().pts) break;
          if (p.pts >= 0) stretch.push_back(p);
        }
        const bool to_the_end = stretch.size() == all.size();
        const std::vector<ProbedPacket> ripped = probed_packets(mkv, "a:" + std::to_string(a));
        ASSERT_FALSE(ripped.empty());
        ASSERT_FALSE(stretch.empty());
        if (ids[a] != "0xa0") {
          // AC-3: whole frames, of one size at one bit rate (a frame the
          // range's first pack cut short is not one).
          // A frame's time is its pack's when it is the first frame to start
          // in that pack; the frames before it follow one another up to it
          // (ffprobe's parser gives a range's first pack's time to the piece
          // of a frame before its first whole one, which the rip does not).
          ASSERT_GE(stretch.size(), 3u);
          const int64_t ticks = stretch[2].pts - stretch[1].pts;  // a frame
          std::vector<ProbedPacket> whole;
          for (const ProbedPacket &p : stretch)
            if (p.size == stretch[2].size) whole.push_back(p);
          for (std::size_t j = whole.size() - 1; j-- > 0;)
            if (!whole[j].own_time) whole[j].pts = whole[j + 1].pts - ticks;
          std::vector<ProbedPacket> frames;
          for (const ProbedPacket &p : whole)
            if (p.pts >= origin && (!to_the_end || p.pts - origin < end)) frames.push_back(p);
          const int64_t length = ticks / 90;  // ms
          ASSERT_FALSE(frames.empty());
          for (std::size_t j = 0; j < std::min(frames.size(), ripped.size()); ++j) {
            EXPECT_EQ(ripped[j].hash, frames[j].hash) << "frame " << j;
            EXPECT_NEAR(double(ripped[j].pts), double(frames[j].pts - origin) / 90, length)
                << "frame " << j;
          }
          if (to_the_end) {
            EXPECT_EQ(ripped.size(), frames.size());
          }
          continue;
        }
        // LPCM: one channel of 16 bits on these discs.  Each packet at its
        // time: the first that is not all before the first picture is cut
        // at it (its stamp is the time of an audio frame that starts in it,
        // which the rip can only take as the time of its first sample).
        const std::vector<uint8_t> disc = decoded(vob, "0:i:" + ids[a], out / "disc.raw");
        const std::vector<uint8_t> rip = decoded(mkv, "0:a:" + std::to_string(a), out / "rip.raw");
        int64_t before = 0, first = 0, held = 0;
        for (const ProbedPacket &p : stretch) {
          const int64_t samples = (p.size - 3) / 2;
          if (held == 0 && (p.pts - origin) * 48000 + samples * 90000 <= 0) {
            before += samples;
            continue;
          }
          if (held == 0) first = p.pts - origin;
          held += samples;
        }
        const int64_t skip = first >= 0 ? 0 : (-first * 48000 + 89999) / 90000;
        EXPECT_NEAR(double(ripped.front().pts), double(std::max<int64_t>(first, 0)) / 90, 1);
        ASSERT_LE((before + held) * 2, static_cast<int64_t>(disc.size()));
        const int64_t compared =
            std::min<int64_t>(held - skip, static_cast<int64_t>(rip.size()) / 2);
        ASSERT_GT(compared, 0);
        EXPECT_TRUE(
            std::equal(rip.begin(), rip.begin() + compared * 2, disc.begin() + (before + skip) * 2))
            << "the rip's first sample is not the disc's sample " << before + skip;
        if (to_the_end) {
          const int64_t before_end = std::min(held, ((end - first) * 48000 + 89999) / 90000);
          EXPECT_EQ(static_cast<int64_t>(rip.size()) / 2, before_end - skip);
        }
      }
    }
  }
}

// A packet as ffprobe reads it, with its length and where it was read (-1
// when it was not read from a pack of its own); times in the stream's units.
struct TimedPacket {
  int64_t pts = -1, duration = 0, pos = -1;
  int size = 0;
  std::string hash;
};

std::vector<TimedPacket> timed_packets(const std::string &file, const std::string &select) {
  std::vector<TimedPacket> packets;
  const json probed = probe(file, "-select_streams " + select +
                                      " -show_entries packet=pts,duration,size,pos,data_hash "
                                      "-show_data_hash MD5")["packets"];
  for (const json &p : probed) {
    TimedPacket packet;
    if (p.contains("pts")) packet.pts = p["pts"].get<int64_t>();
    if (p.contains("duration")) packet.duration = p["duration"].get<int64_t>();
    if (p.contains("pos")) packet.pos = std::stoll(p["pos"].get<std::string>());
    packet.size = std::stoi(p["size"].get<std::string>());
    packet.hash = p.value("data_hash", "");
    packets.push_back(packet);
  }
  return packets;
}

// A program stream's packets of one stream, cut where their times start
// over or jump (at a join of separately encoded clips): more than ten frames
// from the last time before, either way (pictures in decoding order go back
// by a few frames only).  An untimed packet goes with the one before.
std::vector<std::vector<TimedPacket>> stretches(const std::vector<TimedPacket> &packets,
                                                int64_t frame) {
  std::vector<std::vector<TimedPacket>> cut;
  int64_t last = -1;
  for (const TimedPacket &p : packets) {
    if (p.pts < 0 && last < 0) continue;
    if (p.pts >= 0 && (last < 0 || std::abs(p.pts - last) > 10 * frame)) cut.emplace_back();
    cut.back().push_back(p);
    if (p.pts >= 0) last = p.pts;
  }
  return cut;
}

// Every chapter end inside a title of every test disc with audio, ripped as
// that one chapter (`--chapters N`).  The program stream carries audio
// ahead of its video, so the audio of the chapter's last pictures lies in
// the next cell's blocks: the rip reads on for it, and for nothing else.
// Against `kestrel extract` of the WHOLE title read by ffprobe: the last
// AC-3 frame of each track is the last whole frame of the title that starts
// before the chapter's last picture ends (found in the stretch of video the
// chapter ends in), at its time from the chapter's first picture; LPCM ends
// exactly there, in samples; the pictures, the sub-pictures, the chapters
// and the file all end there too.
TEST(RipSync, EveryChapterEndKeepsTheAudioOfItsLastPictures) {
  const std::vector<TitleWithAudio> titles = titles_with_audio();
  TempDir out;
  for (const auto &t : titles) {
    const std::string whole = out / (t.disc.name + std::to_string(t.title) + ".vob");
    const ProcessResult extracted =
        kestrel({"extract", t.disc.image(), std::to_string(t.title), "-o", whole});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    const std::vector<uint8_t> title_bytes = read_file(whole);
    std::vector<std::string> ids;
    const json streams = probe(whole, "-show_streams")["streams"];
    for (const json &s : streams)
      if (s["codec_type"] == "audio") ids.push_back(s["id"]);
    std::sort(ids.begin(), ids.end());  // the disc's order, here
    ASSERT_FALSE(ids.empty());
    for (int chapter = 1; chapter < t.chapters; ++chapter) {
      SCOPED_TRACE(t.disc.name + " title " + std::to_string(t.title) + " chapter " +
                   std::to_string(chapter));
      const std::string name =
          t.disc.name + std::to_string(t.title) + "-" + std::to_string(chapter);
      const std::string mkv = out / (name + ".mkv"), vob = out / (name + ".vob");
      for (const char *command : {"rip", "extract"}) {
        const ProcessResult run =
            kestrel({command, t.disc.image(), std::to_string(t.title), "--chapters",
                     std::to_string(chapter), "-o", command == std::string("rip") ? mkv : vob});
        ASSERT_EQ(run.status, 0) << command << ": " << run.err;
      }
      // The chapter: its pictures, and where the last one ends, from its
      // first, in ticks (`end`) and in the times of the stretch it ends in
      // (`last_end`).
      const json video = probe(vob, "-select_streams v:0 -show_streams")["streams"][0];
      const std::string rate = video["r_frame_rate"];
      const int64_t frame = 90000 * std::stoll(rate.substr(rate.find('/') + 1)) /
                            std::stoll(rate.substr(0, rate.find('/')));
      const std::vector<TimedPacket> pictures = timed_packets(vob, "v:0");
      const auto end = static_cast<int64_t>(pictures.size()) * frame;
      const auto own = stretches(pictures, frame);
      ASSERT_FALSE(own.empty());
      int64_t last_start = INT64_MAX;
      for (const TimedPacket &p : own.back())
        if (p.pts >= 0) last_start = std::min(last_start, p.pts);
      const int64_t last_end = last_start + static_cast<int64_t>(own.back().size()) * frame;
      // Where the chapter's bytes are in the title's, and the title's
      // stretch of video its last picture is in.
      const std::vector<uint8_t> bytes = read_file(vob);
      const auto at =
          std::search(title_bytes.begin(), title_bytes.end(), bytes.begin(), bytes.end());
      ASSERT_NE(at, title_bytes.end());
      int64_t last_pos = -1;
      for (const TimedPacket &p : pictures) last_pos = std::max(last_pos, p.pos);
      ASSERT_GE(last_pos, 0);
      last_pos += at - title_bytes.begin();
      const auto title_stretches = stretches(timed_packets(whole, "v:0"), frame);
      std::size_t in = title_stretches.size();
      for (std::size_t s = 0; s < title_stretches.size(); ++s)
        for (const TimedPacket &p : title_stretches[s])
          if (p.pos == last_pos) in = s;
      ASSERT_LT(in, title_stretches.size());
      // Where each stretch plays in the title: after the pictures of those
      // before it, its first picture first.
      std::vector<int64_t> first_picture, plays_at;
      int64_t played = 0;
      for (const auto &stretch : title_stretches) {
        int64_t low = INT64_MAX;
        for (const TimedPacket &p : stretch)
          if (p.pts >= 0) low = std::min(low, p.pts);
        first_picture.push_back(low);
        plays_at.push_back(played);
        played += static_cast<int64_t>(stretch.size()) * frame;
      }
      // The chapter's end in the title, and how far the rip's times are
      // from the title's.
      const int64_t title_end = plays_at[in] + last_end - first_picture[in];
      const int64_t shift = title_end - end;

      // Pictures and sub-pictures end with the chapter, as do its chapters
      // and the file.
      const std::vector<TimedPacket> ripped_pictures = timed_packets(mkv, "v:0");
      EXPECT_EQ(ripped_pictures.size(), pictures.size());
      for (const TimedPacket &p : ripped_pictures) EXPECT_LT(p.pts * 90, end);
      const std::vector<TimedPacket> ripped_subpictures = timed_packets(mkv, "s");
      for (const TimedPacket &p : ripped_subpictures) EXPECT_LT(p.pts * 90, end);
      const json chapters = probe(mkv, "-show_chapters")["chapters"];
      ASSERT_EQ(chapters.size(), 1u);
      EXPECT_NEAR(std::stod(chapters[0]["end_time"].get<std::string>()), end / 90000.0, 0.001);
      const json format = probe(mkv, "-show_format")["format"];
      EXPECT_NEAR(std::stod(format["duration"].get<std::string>()), end / 90000.0, 0.001);

      for (std::size_t a = 0; a < ids.size(); ++a) {
        SCOPED_TRACE("audio " + ids[a]);
        const std::vector<TimedPacket> ripped = timed_packets(mkv, "a:" + std::to_string(a));
        ASSERT_FALSE(ripped.empty());
        const int64_t ripped_end = ripped.back().pts + ripped.back().duration;  // ms
        // The title's audio of that stretch: its stretches follow the
        // video's.
        const auto audio = stretches(timed_packets(whole, "i:" + ids[a]), frame);
        ASSERT_EQ(audio.size(), title_stretches.size());
        const std::vector<TimedPacket> &stretch = audio[in];
        ASSERT_GE(stretch.size(), 3u);
        if (ids[a] != "0xa0") {
          // AC-3: whole frames, each at its pack's time when it is the first
          // to start there, and one frame after the last before it
          // otherwise (ffprobe's parser times those a frame late); placed in
          // the title by their stretch.  The last to start before the end:
          // of the stretch the chapter ends in, or, where the chapter ends
          // at a join, the next one's first, when it starts before its
          // stretch's first picture, as the whole title plays it: after the
          // audio before it (within a frame of its end, right at it).
          const int64_t ticks = stretch[2].pts - stretch[1].pts;
          TimedPacket last;
          int64_t last_at = INT64_MIN;
          for (std::size_t s = in; s < std::min(in + 2, audio.size()); ++s) {
            std::vector<TimedPacket> frames;
            for (const TimedPacket &p : audio[s])
              if (p.size == stretch[2].size && p.pts >= 0) frames.push_back(p);
            for (std::size_t j = frames.size() - 1; j-- > 0;)
              if (frames[j].pos < 0) frames[j].pts = frames[j + 1].pts - ticks;
            for (const TimedPacket &p : frames) {
              int64_t title_at = plays_at[s] + p.pts - first_picture[s];
              if (s > in && last_at != INT64_MIN) {
                const int64_t played_to = last_at + ticks;
                if (title_at + ticks <= played_to) continue;
                if (title_at < played_to + ticks) title_at = played_to;
              }
              if (title_at < title_end && title_at > last_at) {
                last = p;
                last_at = title_at;
              }
            }
          }
          ASSERT_GT(last_at, INT64_MIN);
          EXPECT_EQ(ripped.back().hash, last.hash);
          EXPECT_NEAR(double(ripped.back().pts), double(last_at - shift) / 90, double(ticks) / 180);
          continue;
        }
        // LPCM: every sample that starts before the end, when the title
        // holds them, and none after.
        int64_t held_end = 0;
        for (const TimedPacket &p : stretch)
          if (p.pts >= 0) held_end = std::max(held_end, p.pts + (p.size - 3) / 2 * 90000 / 48000);
        const std::vector<uint8_t> rip = decoded(mkv, "0:a:" + std::to_string(a), out / "rip.raw");
        const auto samples = static_cast<int64_t>(rip.size()) / 2;
        const int64_t first = ripped.front().pts * 48;  // ms to samples
        const int64_t want = (end * 48000 + 89999) / 90000;
        if (held_end > last_end + frame) {
          if (first == 0) {
            EXPECT_EQ(samples, want);
          }
          EXPECT_NEAR(double(first + samples), double(want), 48);
          EXPECT_NEAR(double(ripped_end), double(end) / 90, 1);
        }
        EXPECT_LE(first + samples, want + 48);
      }
    }
  }
}

// Both commands that write a title to files of their own, and what an
// interrupted run says it did not write.
struct Writer {
  const char *command, *output;
  std::vector<std::string> written;
};
const Writer kWriters[] = {{"rip", "t.mkv", {"t.mkv"}}, {"subtitles", "t", {"t.idx", "t.sub"}}};

class Refused : public testing::TestWithParam<Writer> {
 protected:
  ProcessResult run(const std::string &disc, std::vector<std::string> args,
                    const std::vector<std::string> &environment = {}) {
    args.insert(args.begin(), {GetParam().command, disc});
    if (std::find(args.begin(), args.end(), "-o") == args.end())
      args.insert(args.end(), {"-o", out_ / GetParam().output});
    return kestrel(args, environment);
  }
  TempDir out_;
};

// As the other writers do: an absent title, chapter or angle is one line,
// and nothing is written.
TEST_P(Refused, WhatIsNotThereIsOneLine) {
  const std::string disc = rip_disc().directory();
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"2"}, "kestrel: " + disc + ": there is no title 2; the disc has 1 title\n"},
      {{"1", "--chapters", "6"},
       "kestrel: " + disc + ": title 1 has 5 chapters; there is no chapter 6\n"},
      {{"1", "--angle", "2"}, "kestrel: " + disc + ": title 1 has 1 angle; there is no angle 2\n"},
  };
  for (const auto &c : cases) {
    const ProcessResult r = run(disc, c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(fs::is_empty(out_.path()));
}

TEST_P(Refused, AnInterruptedRunLeavesNothing) {
  const ProcessResult r =
      run(rip_disc().directory(), {"1"},
          with_shim({"KESTREL_BAD_FILE=VTS_01_1.VOB", "KESTREL_BAD_BLOCKS=300-300",
                     "KESTREL_BAD_SIGNAL=" + std::to_string(SIGINT)}));
  EXPECT_EQ(r.signal, SIGINT) << r.err;
  std::string names;
  for (const std::string &name : GetParam().written)
    names += (names.empty() ? "" : " and ") + (out_ / name);
  EXPECT_EQ(r.err, "kestrel: interrupted; " + names + " w" +
                       (GetParam().written.size() == 1 ? "as" : "ere") + " not written\n");
  EXPECT_TRUE(fs::is_empty(out_.path()));
}

TEST_P(Refused, AnUnreadableDiscSaysWhereAndWhy) {
  const ProcessResult r =
      run(rip_disc().directory(), {"1"},
          with_shim({"KESTREL_BAD_FILE=VTS_01_1.VOB", "KESTREL_BAD_BLOCKS=300-320"}));
  EXPECT_EQ(r.status, 1);
  // The read that meets block 300 fails, and block 300 is named, not
  // where that read started.
  const std::string said = "kestrel: " + rip_disc().directory() + ": title 1 stops at sector ";
  ASSERT_EQ(r.err.rfind(said, 0), 0u) << r.err;
  const int sector = std::stoi(r.err.substr(said.size()));
  EXPECT_EQ(sector, 300);
  // The chapter and the time it stands at: block 300 lies in the second
  // clip, chapter 3, which starts after clip 1's 60 frames.
  EXPECT_NE(r.err.find(" (chapter 3, 00:00:0"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("): the title's video cannot be read at sector " + std::to_string(sector) +
                       "; --keep-going skips the damage and goes on\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_empty(out_.path()));
}

INSTANTIATE_TEST_SUITE_P(Writers, Refused, testing::ValuesIn(kWriters),
                         [](const auto &info) { return std::string(info.param.command); });

// A title whose video objects hold packs but no MPEG video (the packet after
// each pack header made a padding packet: the video's alone, or every
// stream's) has nothing to rip and no pictures to place sub-pictures on:
// both writers refuse it in the same words, and write nothing.  (Blocks that
// are not packs at all, zeros or noise, are refused before, as damage; see
// the damage tests.)
TEST(RipRefused, ATitleWithoutVideoSaysSo) {
  const struct {
    const char *label;
    bool (*relabelled)(uint8_t stream_id);
  } cases[] = {
      {"the video made padding", [](uint8_t id) { return id == 0xE0; }},
      // Every packet but the navigation packs' system headers.
      {"every stream made padding", [](uint8_t id) { return id != 0xBB; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    TempDir disc, out;
    std::vector<TreeFile> files;
    for (const char *name : {"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VTS_01_0.IFO", "VTS_01_0.BUP"})
      files.push_back(
          {std::string("VIDEO_TS/") + name, read_file(rip_disc().video_ts() + "/" + name), 0});
    std::vector<uint8_t> vob = read_file(rip_disc().video_ts() + "/VTS_01_1.VOB");
    int changed = 0;
    for (std::size_t pack = 0; pack + 18 <= vob.size(); pack += 2048)
      if (vob[pack + 14] == 0 && vob[pack + 15] == 0 && vob[pack + 16] == 1 &&
          c.relabelled(vob[pack + 17])) {
        vob[pack + 17] = 0xBE;
        ++changed;
      }
    ASSERT_GT(changed, 100);
    files.push_back({"VIDEO_TS/VTS_01_1.VOB", vob, 0});
    build_tree(disc.path(), files);
    for (const char *command : {"rip", "subtitles"}) {
      const ProcessResult run = kestrel({command, disc.str(), "1", "-o", out / "t"});
      EXPECT_EQ(run.status, 1) << command;
      EXPECT_EQ(run.err, "kestrel: " + disc.str() + ": title 1 holds no video stream\n") << command;
    }
    EXPECT_TRUE(fs::is_empty(out.path()));
  }
}

// A PES packet's presentation time, 33 bits in five bytes (marker bits set).
int64_t pes_time(const uint8_t *b) {
  return int64_t{b[0] >> 1 & 7} << 30 | int64_t{b[1]} << 22 | int64_t{b[2] >> 1} << 15 |
         int64_t{b[3]} << 7 | b[4] >> 1;
}
void set_pes_time(uint8_t *b, int64_t t) {
  b[0] = static_cast<uint8_t>(0x21 | (t >> 30 & 7) << 1);
  b[1] = static_cast<uint8_t>(t >> 22);
  b[2] = static_cast<uint8_t>((t >> 15 & 0x7F) << 1 | 1);
  b[3] = static_cast<uint8_t>(t >> 7);
  b[4] = static_cast<uint8_t>((t & 0x7F) << 1 | 1);
}

// One damaged pack of the rip disc: a private stream 1 pack whose sub-stream
// id was changed, or a sub-picture unit whose time went back.  The rip leaves
// out what it cannot place, says which sector held it, and goes on; it never
// ends with libavformat's bare "Invalid argument", and libavformat's own log
// is shown only with -v.
TEST(RipDamage, ADamagedPackIsLeftOutWithItsSectorAndTheRestRipped) {
  const std::vector<uint8_t> original = read_file(rip_disc().video_ts() + "/VTS_01_1.VOB");
  // Private stream 1 packs: (pack, offset of the sub-stream id).
  const auto sub_stream = [&](std::size_t pack) -> std::size_t {
    const std::size_t o = pack * 2048;
    if (original[o + 14] != 0 || original[o + 15] != 0 || original[o + 16] != 1 ||
        original[o + 17] != 0xBD)
      return 0;
    return o + 23 + original[o + 22];
  };
  const struct {
    const char *name;
    int sub_stream;  // of the pack changed: its first of this id...
    int nth;         // ...or its nth with a time, for a time set back
    const char *said;
  } cases[] = {
      {"relabelled", 0x80, 0, "kestrel: warning: audio stream 2 (0xA0)"},
      {"backward", 0x20, 2, " goes back in time (a damaged pack?); left out\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> vob = original;
    std::size_t changed = 0;
    int seen = 0;
    int64_t first_time = -1;
    for (std::size_t pack = 0; pack < vob.size() / 2048 && changed == 0; ++pack) {
      const std::size_t at = sub_stream(pack);
      if (at == 0 || vob[at] != c.sub_stream) continue;
      if (c.nth == 0) {
        vob[at] = 0xA0;  // AC-3 labelled LPCM
        changed = pack;
        continue;
      }
      const std::size_t o = pack * 2048;
      if ((vob[o + 21] & 0x80) == 0) continue;  // no time
      if (++seen == 1) first_time = pes_time(&vob[o + 23]);
      if (seen == c.nth) {
        set_pes_time(&vob[o + 23], first_time - 9000);  // 0.1 s before the first unit
        changed = pack;
      }
    }
    ASSERT_GT(changed, 0u);
    TempDir disc, out;
    std::vector<TreeFile> files;
    for (const char *name : {"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VTS_01_0.IFO", "VTS_01_0.BUP"})
      files.push_back(
          {std::string("VIDEO_TS/") + name, read_file(rip_disc().video_ts() + "/" + name), 0});
    files.push_back({"VIDEO_TS/VTS_01_1.VOB", vob, 0});
    build_tree(disc.path(), files);

    const std::string mkv = out / "t.mkv";
    const ProcessResult run = kestrel({"rip", disc.str(), "1", "-o", mkv});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("Invalid argument"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(" @ 0x"), std::string::npos) << run.err;  // libavformat's log
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    if (c.nth > 0) {
      EXPECT_NE(run.err.find("kestrel: warning: " + disc.str() +
                             ": title 1: a packet of stream 0x20 at sector " +
                             std::to_string(changed) + " (00:00:00."),
                std::string::npos)
          << run.err;
    }
    // The rest is there: every picture, and the other streams.
    EXPECT_EQ(picture_hashes(mkv).size(), 165u);
    EXPECT_GE(probe(mkv, "-show_streams")["streams"].size(), 4u);
    // With -v, libavformat's own messages are shown.
    if (c.nth == 0) {
      const ProcessResult verbose = kestrel({"rip", "-v", disc.str(), "1", "-o", out / "v.mkv"});
      EXPECT_EQ(verbose.status, 0) << verbose.err;
      EXPECT_NE(verbose.err.find("[mpeg @ 0x"), std::string::npos) << verbose.err;
    }
  }
}

// An output that is a file of the disc is never opened for writing.
TEST(RipRefused, OutputOntoTheDisc) {
  const std::string disc = rip_disc().directory();
  const std::string vob = rip_disc().video_ts() + "/VTS_01_1.VOB";
  const ProcessResult run = kestrel({"rip", disc, "1", "-o", vob});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "kestrel: " + vob + " is a file of the disc being read; it is not written over\n");
}

// Every command that writes a title's files refuses to replace a file that
// is there, in the words backup uses, and leaves it as it was byte for byte;
// --force replaces it.  For subtitles each of the two files counts alone.
TEST(Writers, AFileThereIsReplacedOnlyWithForce) {
  const std::string disc = rip_disc().directory();
  const struct {
    std::vector<std::string> args;  // the output is out/NAME
    std::string output;             // -o
    std::string there;              // the file already there
  } cases[] = {
      {{"rip", disc, "1"}, "t.mkv", "t.mkv"},       {{"extract", disc, "1"}, "t.vob", "t.vob"},
      {{"subtitles", disc, "1"}, "t", "t.idx"},     {{"subtitles", disc, "1"}, "t", "t.sub"},
      {{"subtitles", disc, "1"}, "t.idx", "t.sub"},
  };
  const std::vector<uint8_t> before = {'k', 'e', 'p', 't', '\n'};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0] + " -o " + c.output + " over " + c.there);
    TempDir out;
    // The name the refusal gives: the file that would be replaced.
    const fs::path there = fs::canonical(out.path()) / c.there;
    write_file(there.string(), before);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", out / c.output, "-q"});
    ProcessResult run = kestrel(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kestrel: " + there.string() + " exists; --force replaces it\n");
    EXPECT_TRUE(read_file(there.string()) == before);
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);

    args.push_back("--force");
    run = kestrel(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_GT(fs::file_size(there), before.size());
  }
}

// A device is written to, not replaced: no --force needed.
TEST(Writers, ADeviceIsNotAFileThere) {
  const ProcessResult run =
      kestrel({"extract", rip_disc().directory(), "1", "-o", "/dev/null", "-q"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

// A title without sub-pictures has no VobSub to give.
TEST(SubtitlesRefused, ATitleWithoutSubpictures) {
  TempDir out;
  const std::string disc = authored_disc("sample").image();
  const ProcessResult run = kestrel({"subtitles", disc, "2", "-o", out / "t"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kestrel: " + disc + ": title 2 has no sub-picture streams\n");
  EXPECT_TRUE(fs::is_empty(out.path()));
}

}  // namespace
}  // namespace kestrel::test
