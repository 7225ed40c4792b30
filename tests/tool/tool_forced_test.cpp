// Forced subtitles in what rip and subtitles write, checked from outside
// with ffprobe against what the authoring asked spumux for on the forced
// disc: stream 1 (en) holds forced and unforced subtitles, stream 2 (fr)
// forced ones only.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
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

json probe(const std::string &file, const std::string &what) {
  return json::parse(shell_output("ffprobe -v error -of json " + what + " '" + file + "'"));
}

// The starts asked for stream 1 or 2, all or the forced ones only, in
// seconds ("spu STREAM START END FORCED" facts).
std::vector<double> asked_starts(int stream, bool forced_only) {
  std::vector<double> starts;
  for (const auto &line : forced_disc().lines)
    if (line.size() == 5 && line[0] == "spu" && std::stoi(line[1]) == stream &&
        (!forced_only || line[4] == "yes"))
      starts.push_back(std::stod(line[2]));
  return starts;
}

// The times of a stream's packets, in seconds, as ffprobe reads them.
std::vector<double> packet_times(const std::string &file, int stream) {
  std::vector<double> times;
  const json packets =
      probe(file, "-select_streams " + std::to_string(stream) + " -show_entries packet=pts_time");
  for (const json &p : packets["packets"])
    times.push_back(std::stod(p["pts_time"].get<std::string>()));
  return times;
}

void expect_times(const std::vector<double> &got, const std::vector<double> &asked,
                  const std::string &what) {
  ASSERT_EQ(got.size(), asked.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], asked[i], 0.0015) << what << " " << i;
}

struct TrackSeen {
  std::string codec, language, title;
  int forced = 0;
};

std::vector<TrackSeen> tracks_of(const std::string &file) {
  std::vector<TrackSeen> tracks;
  const json streams = probe(file, "-show_streams")["streams"];
  for (const json &s : streams) {
    TrackSeen t;
    t.codec = s["codec_name"];
    t.forced = s["disposition"]["forced"];
    if (s.contains("tags")) {
      t.language = s["tags"].value("language", "");
      t.title = s["tags"].value("title", "");
    }
    tracks.push_back(t);
  }
  return tracks;
}

TEST(ForcedRip, AStreamAllForcedIsFlaggedAndItsSubtitlesKept) {
  TempDir out;
  const std::string file = out / "forced.mkv";
  const ProcessResult run = kestrel({"rip", forced_disc().image(), "1", "-o", file});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<TrackSeen> tracks = tracks_of(file);
  ASSERT_EQ(tracks.size(), 4u);
  EXPECT_EQ(tracks[0].forced, 0);  // video
  EXPECT_EQ(tracks[1].forced, 0);  // audio
  EXPECT_EQ(tracks[2].codec, "dvd_subtitle");
  EXPECT_EQ(tracks[2].language, "eng");
  EXPECT_EQ(tracks[2].forced, 0);  // some forced, not all
  EXPECT_EQ(tracks[3].language, "fre");
  EXPECT_EQ(tracks[3].forced, 1);  // all forced
  expect_times(packet_times(file, 2), asked_starts(1, false), "en");
  expect_times(packet_times(file, 3), asked_starts(2, false), "fr");
}

TEST(ForcedRip, ForcedTrackHoldsTheForcedSubtitlesOfAMixedStreamAlone) {
  TempDir out;
  const std::string file = out / "forced.mkv";
  const ProcessResult run =
      kestrel({"rip", forced_disc().directory(), "1", "-o", file, "--forced-track"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<TrackSeen> tracks = tracks_of(file);
  ASSERT_EQ(tracks.size(), 5u);
  // The mixed stream, then its forced subtitles alone right after it; the
  // stream forced throughout needs no second track.
  EXPECT_EQ(tracks[2].language, "eng");
  EXPECT_EQ(tracks[2].forced, 0);
  EXPECT_EQ(tracks[3].codec, "dvd_subtitle");
  EXPECT_EQ(tracks[3].language, "eng");
  EXPECT_EQ(tracks[3].forced, 1);
  EXPECT_EQ(tracks[3].title, "English (forced)");
  EXPECT_EQ(tracks[4].language, "fre");
  EXPECT_EQ(tracks[4].forced, 1);
  expect_times(packet_times(file, 2), asked_starts(1, false), "en");
  expect_times(packet_times(file, 3), asked_starts(1, true), "en forced");
  expect_times(packet_times(file, 4), asked_starts(2, false), "fr");
  // The forced track's units are the stream's own bytes.
  const std::string forced_bytes =
      shell_output("ffmpeg -v error -i '" + file + "' -map 0:3 -c copy -f data - | md5sum");
  const std::string en_forced =
      shell_output("ffmpeg -v error -i '" + file + "' -map 0:2 -c copy -f data - | md5sum");
  EXPECT_NE(forced_bytes, en_forced);
  // Decodes as sub-pictures.
  const json frames = probe(file, "-select_streams 3 -show_frames");
  EXPECT_EQ(frames["frames"].size(), asked_starts(1, true).size());
}

// With --forced-track the sub-pictures are read before the rip; without it
// every sub-picture track is flagged in the header and the flag cleared
// after: neither leaves a flag on a title with no forced subtitle.
TEST(ForcedRip, ATitleWithoutForcedSubtitlesGetsNoFlagAndNoExtraTrack) {
  for (const bool forced_track : {true, false}) {
    TempDir out;
    const std::string file = out / "rip.mkv";
    std::vector<std::string> args = {"rip", rip_disc().image(), "1", "-o", file};
    if (forced_track) args.push_back("--forced-track");
    const ProcessResult run = kestrel(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<TrackSeen> tracks = tracks_of(file);
    ASSERT_EQ(tracks.size(), 5u);  // video, two audio, two sub-pictures
    for (const TrackSeen &t : tracks)
      EXPECT_EQ(t.forced, 0) << t.codec << " " << t.language << " " << forced_track;
  }
}

TEST(ForcedSubtitles, TheForcedOnlyStreamIsMarkedInTheIndexAndBothReadBack) {
  TempDir out;
  const std::string base = out / "forced";
  const ProcessResult run = kestrel({"subtitles", forced_disc().image(), "1", "-o", base});
  ASSERT_EQ(run.status, 0) << run.err;
  std::ifstream in(base + ".idx");
  std::stringstream text;
  text << in.rdbuf();
  const std::string idx = text.str();
  // The forced-only section first, marked; the mixed one after, unmarked.
  const auto fr = idx.find("id: fr, index: 1\nforced subs: ON\n");
  const auto en = idx.find("id: en, index: 0\nforced subs: OFF\n");
  EXPECT_NE(fr, std::string::npos) << idx;
  EXPECT_NE(en, std::string::npos) << idx;
  EXPECT_LT(fr, en);
  EXPECT_NE(idx.find("\nforced subs: OFF\npalette:"), std::string::npos) << idx;
  EXPECT_NE(idx.find("# French (forced)\n"), std::string::npos) << idx;
  // ffmpeg reads each stream back whole, at its times.
  const json streams = probe(base + ".idx", "-show_streams")["streams"];
  ASSERT_EQ(streams.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const int stream = streams[i]["id"] == "0x0" ? 1 : 2;
    expect_times(packet_times(base + ".idx", static_cast<int>(i)), asked_starts(stream, false),
                 "stream " + std::to_string(stream));
  }
}

}  // namespace
}  // namespace kestrel::test
