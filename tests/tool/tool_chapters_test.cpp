// `kestrel chapters`: the chapter files of a title, checked against the
// chapter times `info --json` gives (which its own tests hold to ffprobe's
// frame counts), and the ffmpeg file fed to ffmpeg itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool/tool_runner.h"

namespace kestrel::test {
namespace {

using nlohmann::json;

// Both ends are absolute times on the title's clock, so they compare directly with the START and
// END lines and with ffprobe's start_time and end_time.
struct Chapter {
  int64_t start, end;  // 90 kHz ticks
};

// The chapters of title 1 as info gives them.
std::vector<Chapter> info_chapters(const std::string &disc) {
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and do not
  // compile in a function that returns one; after a failed run the parse still goes ahead, and
  // throws if the output is not JSON.
  const ProcessResult run = kestrel({"info", disc, "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  const json doc = json::parse(run.out);
  std::vector<Chapter> out;
  for (const json &c : doc["titles"][0]["chapters"]) {
    const int64_t start = c["start"]["ticks"];
    // info gives a duration and no end, so the end is worked out here; get turns the JSON value
    // into an integer that can be added.
    out.push_back({start, start + c["duration"]["ticks"].get<int64_t>()});
  }
  return out;
}

// Ticks to "hh:mm:ss." and `digits` digits of a second, rounded.
std::string clock_of(int64_t ticks, int digits) {
  int64_t unit = 1;
  for (int i = 0; i < digits; ++i) unit *= 10;
  // Rounding the whole time once, before it is split, lets a carry reach the seconds: with 3
  // digits, 89999 ticks become 1000 parts, "00:00:01.000", and 3003 ticks become 33,
  // "00:00:00.033". Ticks must not be negative, and with 9 digits the product fits 64 bits up to
  // about 28 hours.
  const int64_t parts = (ticks * unit + 45000) / 90000;
  char text[64];
  std::snprintf(
      text, sizeof text, "%02lld:%02lld:%02lld.%0*lld", static_cast<long long>(parts / unit / 3600),
      static_cast<long long>(parts / unit / 60 % 60), static_cast<long long>(parts / unit % 60),
      digits, static_cast<long long>(parts % unit));
  return text;
}

std::vector<std::string> matches(const std::string &text, const std::string &pattern) {
  std::vector<std::string> out;
  // The pattern needs a capture group, as only group 1 is returned. The regex is a named local
  // because the iterators keep a pointer to it.
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it)
    out.push_back((*it)[1]);
  return out;
}

TEST(Chapters, EachFormatGivesTheChaptersInfoGives) {
  for (const char *name : {"ntsc", "sample"}) {
    SCOPED_TRACE(name);
    const std::string disc = authored_disc(name).image();
    const std::vector<Chapter> chapters = info_chapters(disc);
    ASSERT_FALSE(chapters.empty());
    std::vector<std::string> starts, ends, clocks, nanos, names;
    for (std::size_t i = 0; i < chapters.size(); ++i) {
      // The ffmetadata file is compared in raw ticks, the other two formats as clock text:
      // milliseconds for ogm, nanoseconds for xml.
      starts.push_back(std::to_string(chapters[i].start));
      ends.push_back(std::to_string(chapters[i].end));
      clocks.push_back(clock_of(chapters[i].start, 3));
      nanos.push_back(clock_of(chapters[i].start, 9));
      char n[32];
      std::snprintf(n, sizeof n, "Chapter %02zu", i + 1);
      names.push_back(n);
    }

    ProcessResult run = kestrel({"chapters", disc, "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind(";FFMETADATA1\n", 0), 0u);
    EXPECT_EQ(matches(run.out, "TIMEBASE=(1/90000)\n").size(), chapters.size());
    EXPECT_EQ(matches(run.out, "START=([0-9]+)\n"), starts);
    EXPECT_EQ(matches(run.out, "END=([0-9]+)\n"), ends);
    EXPECT_EQ(matches(run.out, "title=(.*)\n"), names);

    run = kestrel({"chapters", disc, "1", "--format", "ogm"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The "=" straight after the two digits keeps the NAME lines out of this match.
    EXPECT_EQ(matches(run.out, "CHAPTER[0-9]{2}=([0-9:.]+)\n"), clocks);
    EXPECT_EQ(matches(run.out, "CHAPTER[0-9]{2}NAME=(.*)\n"), names);

    run = kestrel({"chapters", disc, "1", "--format", "xml"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(matches(run.out, "<ChapterTimeStart>([0-9:.]+)</ChapterTimeStart>"), nanos);
    EXPECT_EQ(matches(run.out, "<ChapterString>(.*)</ChapterString>"), names);
    // The parentheses are there for matches, which reads group 1; the size is what counts.
    EXPECT_EQ(matches(run.out, "(<Chapters>)").size(), 1u);
    EXPECT_EQ(matches(run.out, "(<EditionEntry>)").size(), 1u);
    // Without xmllint only this well-formedness check is left out, and the rest of the test still
    // runs.
    if (!shell_output("command -v xmllint").empty()) {
      TempDir dir;
      std::FILE *f = std::fopen((dir / "c.xml").c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs(run.out.c_str(), f);
      // Closing flushes the text to disk before xmllint opens the file.
      std::fclose(f);
      EXPECT_EQ(shell_output("xmllint --noout " + dir / "c.xml" + " 2>&1 && echo ok"), "ok\n");
    }
  }
}

// ffmpeg takes the file as chapters of what it writes, at the same times.
TEST(Chapters, FfmpegTakesTheFfmetadataFile) {
  if (shell_output("command -v ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string disc = authored_disc("ntsc").image();
  TempDir dir;
  ProcessResult video = kestrel({"cat", disc, "1", "title"});
  ASSERT_EQ(video.status, 0);
  ProcessResult file = kestrel({"chapters", disc, "1"});
  ASSERT_EQ(file.status, 0);
  for (const auto &[name, bytes] : {std::pair{"v.vob", &video.out}, {"c.txt", &file.out}}) {
    std::FILE *f = std::fopen((dir / name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The size is passed because video holds zero bytes, at which fputs would stop.
    std::fwrite(bytes->data(), 1, bytes->size(), f);
    std::fclose(f);
  }
  const std::string out = dir / "out.mkv";
  // Chapters come from input 1, the text file, and only video from input 0. With standard error
  // joined in, "ok" alone means ffmpeg succeeded and printed no error.
  ASSERT_EQ(
      shell_output("ffmpeg -v error -fflags +genpts -i " + dir / "v.vob" + " -i " + dir / "c.txt" +
                   " -map 0:v -map_chapters 1 -c copy " + out + " 2>&1 && echo ok"),
      "ok\n");
  // One line a chapter: start and end in seconds, to the microsecond.
  const std::string probed = shell_output(
      "ffprobe -v error -show_entries chapter=start_time,end_time -of "
      "csv=p=0 " +
      out);
  std::ostringstream expected;
  for (const Chapter &c : info_chapters(disc)) {
    char line[64];
    std::snprintf(line, sizeof line, "%.6f,%.6f\n", static_cast<double>(c.start) / 90000,
                  static_cast<double>(c.end) / 90000);
    expected << line;
  }
  // Comparing the whole text also holds the number of chapters and their order.
  EXPECT_EQ(probed, expected.str());
}

TEST(Chapters, AnAbsentTitleIsOneLineAndExitOne) {
  const std::string disc = authored_disc("ntsc").image();
  // The disc has one title, so 2 is the first number past the end.
  const ProcessResult run = kestrel({"chapters", disc, "2"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "kestrel: " + disc + ": there is no title 2; the disc has 1 title\n");
}

}  // namespace
}  // namespace kestrel::test
