// `kestrel scan`: a title's sub-picture streams read from its video, checked
// against what the authoring asked spumux for on the forced disc (each
// subtitle's times in the title and whether it is forced), on the image and
// the directory; damage stops it as it stops extract.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/test_data.h"
#include "tool/tool_runner.h"

namespace kestrel::test {
namespace {

using nlohmann::json;

struct Asked {
  int stream = 0;
  double start = 0, end = 0;
  bool forced = false;
};

// The "spu STREAM START END FORCED" facts, per stream in the order shown.
std::vector<std::vector<Asked>> asked_subtitles() {
  std::vector<std::vector<Asked>> streams(2);
  for (const auto &line : forced_disc().lines)
    if (line.size() == 5 && line[0] == "spu") {
      const Asked a{std::stoi(line[1]), std::stod(line[2]), std::stod(line[3]), line[4] == "yes"};
      streams.at(static_cast<std::size_t>(a.stream - 1)).push_back(a);
    }
  return streams;
}

// A stop command counts in steps of 1024 ticks of the 90 kHz clock: an end
// is that near what was asked; a start is the unit's own time, to the
// millisecond the document gives.
constexpr double kStep = 1024.0 / 90000 + 0.001;

TEST(ToolScan, CountsForcedAndTimesAreWhatTheAuthoringAskedFor) {
  const auto asked = asked_subtitles();
  ASSERT_EQ(asked[0].size(), 4u);
  ASSERT_EQ(asked[1].size(), 2u);
  const DiscFacts &disc = forced_disc();
  for (const std::string &path : {disc.image(), disc.directory()}) {
    SCOPED_TRACE(path);
    const ProcessResult run = kestrel({"scan", path, "1", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json doc = json::parse(run.out);
    EXPECT_EQ(doc["version"], "kestrel-scan/1");
    EXPECT_EQ(doc["title"], 1);
    EXPECT_EQ(doc["main_feature"], false);
    const json &streams = doc["subpicture_streams"];
    ASSERT_EQ(streams.size(), 2u);
    const char *languages[] = {"en", "fr"};
    for (std::size_t s = 0; s < 2; ++s) {
      const json &got = streams[s];
      EXPECT_EQ(got["number"], s + 1);
      EXPECT_EQ(got["stream_id"], 0x20 + s);
      EXPECT_EQ(got["language"], languages[s]);
      EXPECT_EQ(got["unreadable"], 0);
      ASSERT_EQ(got["count"], asked[s].size());
      int forced = 0;
      for (const Asked &a : asked[s]) forced += a.forced;
      EXPECT_EQ(got["forced"], forced);
      ASSERT_EQ(got["subtitles"].size(), asked[s].size());
      for (std::size_t i = 0; i < asked[s].size(); ++i) {
        const json &t = got["subtitles"][i];
        EXPECT_NEAR(t["start"].get<double>(), asked[s][i].start, 0.0015) << s << " " << i;
        EXPECT_NEAR(t["end"].get<double>(), asked[s][i].end, kStep) << s << " " << i;
        EXPECT_EQ(t["forced"], asked[s][i].forced) << s << " " << i;
      }
    }
  }
}

TEST(ToolScan, WithoutATitleTheMainFeatureIsScannedAndSaidSo) {
  const ProcessResult run = kestrel({"scan", forced_disc().image()});
  ASSERT_EQ(run.status, 0) << run.err;
  // clang-format off
  EXPECT_EQ(run.out,
            forced_disc().image() + ": title 1 (the main feature): 2 sub-picture streams\n"
            "sub-picture stream 1 (en, English, id 0x20): 4 subtitles, 2 forced\n"
            "  forced 00:00:01.400 to 00:00:01.798\n"
            "  forced 00:00:02.400 to 00:00:03.003\n"
            "sub-picture stream 2 (fr, French, id 0x21): 2 subtitles, all forced\n"
            "  forced 00:00:00.600 to 00:00:01.396\n"
            "  forced 00:00:02.800 to 00:00:03.596\n");
  // clang-format on
  const json doc = json::parse(kestrel({"scan", forced_disc().image(), "--json"}).out);
  EXPECT_EQ(doc["main_feature"], true);
  EXPECT_EQ(doc["title"], 1);
}

TEST(ToolScan, TheRipDiscsSubtitlesFollowItsClipsAndNoneIsForced) {
  // Three clips whose timestamps start over: each clip's two subtitles at
  // 0.3 s and 1.0 s into it (60, 45 and 60 NTSC frames long).
  const ProcessResult run = kestrel({"scan", rip_disc().image(), "1", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json doc = json::parse(run.out);
  const double frame = 1001.0 / 30000;
  const double clips[] = {0, 60 * frame, 105 * frame};
  for (const json &stream : doc["subpicture_streams"]) {
    EXPECT_EQ(stream["count"], 6);
    EXPECT_EQ(stream["forced"], 0);
    ASSERT_EQ(stream["subtitles"].size(), 6u);
    for (std::size_t i = 0; i < 6; ++i)
      EXPECT_NEAR(stream["subtitles"][i]["start"].get<double>(),
                  clips[i / 2] + (i % 2 == 0 ? 0.3 : 1.0), frame)
          << i;
  }
}

TEST(ToolScan, FailuresSayWhyInTheLineAndTheDocument) {
  const DiscFacts &disc = forced_disc();
  const ProcessResult missing = kestrel({"scan", disc.image(), "7", "--json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "kestrel: " + disc.image() + ": there is no title 7; the disc has 1 title\n");
  const json doc = json::parse(missing.out);
  EXPECT_EQ(doc["error"]["message"], "there is no title 7; the disc has 1 title");
  // An unreadable block of the title's video stops the scan, named as
  // extract names it.
  const ProcessResult damaged =
      kestrel({"scan", disc.directory(), "1"},
              with_shim({"KESTREL_BAD_FILE=VTS_01_1.VOB", "KESTREL_BAD_BLOCKS=60-61"}));
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(damaged.out, "");
  EXPECT_NE(damaged.err.find("sector 60"), std::string::npos) << damaged.err;
}

}  // namespace
}  // namespace kestrel::test
