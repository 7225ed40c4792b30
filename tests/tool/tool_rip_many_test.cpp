// `kestrel rip --all` and `--split-chapters`: several Matroska files from one
// disc, checked from outside with ffprobe against what the authoring made.
// The episode disc's titles 1-3 play one two-second clip each, title 4 the
// three in a row and title 5 them in another order ("plays" facts); the rip
// disc's one title plays three clips with chapters at the joins and inside
// the clips.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool/tool_runner.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

// The pictures in a file's video, as ffprobe counts them by decoding.
int frames(const std::string &file) {
  return std::stoi(
      shell_output("ffprobe -v error -count_frames -select_streams v:0 "
                   "-show_entries stream=nb_read_frames -of csv=p=0 '" +
                   file + "'"));
}

// The time of a file's first video packet, in seconds, as ffprobe reads it.
double first_picture(const std::string &file) {
  return std::stod(
      shell_output("ffprobe -v error -select_streams v:0 -read_intervals %+#1 "
                   "-show_entries packet=pts_time -of csv=p=0 '" +
                   file + "'"));
}

// The decoded sound's MD5: the episode clips share their test pattern and
// differ in their tone, so two files of the same clip agree, and no other.
std::string sound_md5(const std::string &file) {
  return shell_output("ffmpeg -v error -i '" + file + "' -map 0:a -f md5 -");
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The episode disc's facts: the pictures of one clip (the title set's
// pictures, as ffprobe counted them, over its three clips), and each
// title's clips.
struct Episodes {
  int clip_frames = 0;
  std::map<int, std::vector<int>> plays;
  std::string label;  // the volume label as the files take it
};

Episodes episodes() {
  Episodes e;
  const DiscFacts &disc = episodes_disc();
  for (const auto &line : probed_title_sets(disc)) e.clip_frames = line.second.frames / 3;
  for (const auto &words : disc.lines)
    if (words.size() > 2 && words[0] == "plays")
      for (std::size_t i = 2; i < words.size(); ++i)
        e.plays[std::stoi(words[1])].push_back(std::stoi(words[i]));
  e.label = disc.value("udf.label");
  std::replace(e.label.begin(), e.label.end(), ' ', '_');
  return e;
}

std::string episode_file(const Episodes &e, int title) {
  char name[32];
  std::snprintf(name, sizeof name, "-title-%02d.mkv", title);
  return e.label + name;
}

// The files --all writes, each title's own: its name, its pictures (those of
// its clips), and no two of the same sound.
void expect_titles(const fs::path &folder, const std::vector<int> &titles) {
  const Episodes e = episodes();
  std::vector<std::string> want;
  for (int title : titles) want.push_back(episode_file(e, title));
  std::sort(want.begin(), want.end());
  ASSERT_EQ(names_in(folder), want);
  std::set<std::string> seen;
  for (int title : titles) {
    const std::string file = (folder / episode_file(e, title)).string();
    EXPECT_EQ(frames(file), e.clip_frames * static_cast<int>(e.plays.at(title).size())) << file;
    EXPECT_TRUE(seen.insert(sound_md5(file)).second) << file << " repeats another file";
  }
}

// Each title written gets a line (name, title, length, chapters, size), and
// each left out one, with why.
TEST(RipAll, WritesEachEpisodeOnceAndSaysWhatItLeftOut) {
  const Episodes e = episodes();
  ASSERT_EQ(e.clip_frames, 50);
  ASSERT_EQ(e.plays.at(4), (std::vector<int>{1, 2, 3}));
  for (const char *jobs : {"1", "2"}) {
    SCOPED_TRACE(jobs);
    TempDir out;
    const fs::path folder = out.path() / "made";  // made by the rip
    const ProcessResult run =
        kestrel({"rip", episodes_disc().image(), "--all", "-o", folder.string(), "--jobs", jobs});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    expect_titles(folder, {1, 2, 3});
    std::istringstream lines(run.out);
    std::vector<std::string> said;
    for (std::string line; std::getline(lines, line);) said.push_back(line);
    ASSERT_EQ(said.size(), 5u) << run.out;
    EXPECT_EQ(said[0],
              "title 4 left out: plays titles 1, 2 and 3 in a row (--include-play-all keeps it)");
    EXPECT_EQ(said[1], "title 5 left out: shuffle of title 4");
    std::sort(said.begin() + 2, said.end());
    for (int title = 1; title <= 3; ++title) {
      const std::string file = (folder / episode_file(e, title)).string();
      const std::string line = said[static_cast<std::size_t>(title + 1)];
      EXPECT_EQ(
          line.rfind(file + ": title " + std::to_string(title) + ", 00:00:02.000, 1 chapter, ", 0),
          0u)
          << line;
      EXPECT_EQ(line.back(), 'B') << line;  // a size, "122.7 KiB"
    }
  }
}

// Which titles a run keeps: play-all titles on demand (never the shuffle),
// and lengths within the bounds, given in seconds, MM:SS or H:MM:SS.
TEST(RipAll, KeepsPlayAllTitlesAndLengthsAsAsked) {
  const struct {
    std::vector<std::string> args;
    std::vector<int> titles;
    std::string left_out;  // a line of standard output
  } cases[] = {
      {{"--include-play-all"}, {1, 2, 3, 4}, "title 5 left out: shuffle of title 4\n"},
      {{"--include-play-all", "--max-duration", "3"},
       {1, 2, 3},
       "title 4 left out: lasts 00:00:06.000, more than --max-duration 00:00:03.000\n"},
      {{"--include-play-all", "--max-duration", "0:05.5"},
       {1, 2, 3},
       "title 4 left out: lasts 00:00:06.000, more than --max-duration 00:00:05.500\n"},
      {{"--include-play-all", "--min-duration", "0:00:04"},
       {4},
       "title 1 left out: lasts 00:00:02.000, less than --min-duration 00:00:04.000\n"},
      {{"--max-duration", "2"}, {1, 2, 3}, "title 5 left out: shuffle of title 4\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir out;
    std::vector<std::string> args = {"rip", episodes_disc().image(), "--all", "-o", out.str()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult run = kestrel(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.left_out), std::string::npos) << run.out;
    expect_titles(out.path(), c.titles);
  }
}

// The decoy disc's eight titles play title 5's six clips, seven of them
// shuffled (title 3 repeating some): only title 5, which plays them in disc
// order, is written, whole, and each other is named a shuffle of it.
TEST(RipAll, KeepsTheTitleThatPlaysShuffledCellsInDiscOrder) {
  const DiscFacts &disc = decoy_disc();
  TempDir out;
  const ProcessResult run = kestrel({"rip", disc.image(), "--all", "-o", out.str()});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string label = disc.value("udf.label");
  std::replace(label.begin(), label.end(), ' ', '_');
  const std::string name = label + "-title-05.mkv";
  ASSERT_EQ(names_in(out.path()), std::vector<std::string>{name});
  int frames_of_clips = 0;
  for (const auto &line : probed_title_sets(disc)) frames_of_clips += line.second.frames;
  EXPECT_EQ(frames(out / name), frames_of_clips);
  std::string said;
  for (int title : {1, 2, 3, 4, 6, 7, 8})
    said += "title " + std::to_string(title) + " left out: shuffle of title 5\n";
  EXPECT_EQ(run.out.substr(0, said.size()), said);
}

// Every output is checked before any is written: one that is there stops
// the run, named, and nothing is written; --force replaces it.
TEST(RipAll, AnExistingFileStopsTheRunUnlessForced) {
  const Episodes e = episodes();
  TempDir out;
  const std::string mine = out / episode_file(e, 2);
  write_file(mine, {'m', 'i', 'n', 'e'});
  const ProcessResult refused = kestrel({"rip", episodes_disc().image(), "--all", "-o", out.str()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "kestrel: " + fs::canonical(mine).string() + " exists; --force replaces it\n");
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{episode_file(e, 2)});
  EXPECT_EQ(file_text(mine), "mine");

  const ProcessResult forced =
      kestrel({"rip", episodes_disc().image(), "--all", "-o", out.str(), "--force"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  expect_titles(out.path(), {1, 2, 3});
}

// Ctrl-C in the middle of title 3 (a signal at the first read of a block in
// the middle of its clip): the files finished before it stay, complete, and
// nothing else is left, not even a temporary file; one worker has finished
// titles 1 and 2 by then, two have finished at least one of them.
TEST(RipAll, AnInterruptedRunLeavesOnlyFinishedFiles) {
  const Episodes e = episodes();
  const DiscFacts &disc = episodes_disc();
  const FileFact *vob = disc.file("VTS_01_1.VOB");
  ASSERT_NE(vob, nullptr);
  // The clips lie in the order titles 1-3 first name them, 70 blocks each.
  const std::string block = std::to_string(vob->extent + 2 * 70 + 35);
  for (const char *jobs : {"1", "2"}) {
    SCOPED_TRACE(jobs);
    TempDir out;
    const ProcessResult run =
        kestrel({"rip", disc.image(), "--all", "-o", out.str(), "--jobs", jobs},
                with_shim({"KESTREL_BAD_FILE=" + fs::path(disc.image()).filename().string(),
                           "KESTREL_BAD_BLOCKS=" + block + "-" + block,
                           "KESTREL_BAD_SIGNAL=" + std::to_string(SIGINT)}));
    EXPECT_EQ(run.signal, SIGINT) << run.err;
    const std::vector<std::string> left = names_in(out.path());
    EXPECT_EQ(std::count(left.begin(), left.end(), episode_file(e, 3)), 0);
    if (std::string(jobs) == "1") {
      EXPECT_EQ(left, (std::vector<std::string>{episode_file(e, 1), episode_file(e, 2)}));
      EXPECT_EQ(run.err,
                "kestrel: interrupted; " + (out / episode_file(e, 3)) + " was not written\n");
    }
    EXPECT_FALSE(left.empty());
    for (const std::string &name : left) {
      ASSERT_TRUE(name == episode_file(e, 1) || name == episode_file(e, 2)) << name;
      EXPECT_EQ(frames(out / name), e.clip_frames) << name;
    }
  }
}

// A title whose video does not read is said in one line, and the others are
// written: exit status 1, and a closing line that names what is missing.
TEST(RipAll, ATitleThatFailsLeavesTheOthersWritten) {
  const Episodes e = episodes();
  const DiscFacts &disc = episodes_disc();
  const FileFact *vob = disc.file("VTS_01_1.VOB");
  ASSERT_NE(vob, nullptr);
  const std::string block = std::to_string(vob->extent + 70 + 35);  // title 2's clip
  TempDir out;
  const ProcessResult run =
      kestrel({"rip", disc.image(), "--all", "-o", out.str()},
              with_shim({"KESTREL_BAD_FILE=" + fs::path(disc.image()).filename().string(),
                         "KESTREL_BAD_BLOCKS=" + block + "-" + block}));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("kestrel: " + disc.image() + ": title 2 stops at sector " +
                         std::to_string(70 + 35) + " "),
            std::string::npos)
      << run.err;
  const std::string closing =
      "kestrel: 2 of 3 files written; " + (out / episode_file(e, 2)) + " was not written\n";
  ASSERT_GE(run.err.size(), closing.size());
  EXPECT_EQ(run.err.substr(run.err.size() - closing.size()), closing);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
  expect_titles(out.path(), {1, 3});
}

// The rip disc's one title, a file per chapter: every chapter once, each
// from time 0, their pictures together the title's (ffprobe's count of the
// title set's video); --chapters picks some, the same files.
TEST(SplitChapters, WritesEachChapterFromTimeZero) {
  const DiscFacts &disc = rip_disc();
  int title_frames = 0;
  for (const auto &line : probed_title_sets(disc)) title_frames += line.second.frames;
  ASSERT_EQ(title_frames, 165);
  TempDir out;
  const ProcessResult run =
      kestrel({"rip", disc.image(), "1", "--split-chapters", "-o", out / "chapters"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> want;
  for (int c = 1; c <= 5; ++c) want.push_back("title-01-chapter-0" + std::to_string(c) + ".mkv");
  const fs::path folder = out.path() / "chapters";
  ASSERT_EQ(names_in(folder), want);
  std::map<std::string, int> counts;
  int sum = 0;
  for (const std::string &name : want) {
    const std::string file = (folder / name).string();
    counts[name] = frames(file);
    EXPECT_GT(counts[name], 0) << name;
    sum += counts[name];
    EXPECT_EQ(first_picture(file), 0.0) << name;
    EXPECT_NE(run.out.find(file + ": title 1 chapter " + name.substr(18, 1) + ", "),
              std::string::npos)
        << run.out;
  }
  EXPECT_EQ(sum, title_frames);

  const ProcessResult some = kestrel(
      {"rip", disc.image(), "1", "--split-chapters", "--chapters", "2-3", "-o", out / "some"});
  ASSERT_EQ(some.status, 0) << some.err;
  ASSERT_EQ(names_in(out.path() / "some"), (std::vector<std::string>{want[1], want[2]}));
  for (const std::string &name : {want[1], want[2]})
    EXPECT_EQ(frames(out.path() / "some" / name), counts[name]) << name;
}

// What the command line refuses, as a usage error (2) or one line (1), with
// nothing written.
TEST(RipMany, RefusesWhatCannotBe) {
  TempDir out;
  write_file(out / "file", {});
  const std::string disc = episodes_disc().image();
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"1", "--all"}, 2, "excludes"},
      {{}, 2, "TITLE is required"},
      {{"--all", "--chapters", "2"}, 2, "excludes"},
      {{"1", "--include-play-all"}, 2, "requires --all"},
      {{"--all", "--max-duration", "1:75"}, 2, "1:75 is not a length"},
      {{"--all", "--min-duration", "ten"}, 2, "ten is not a length"},
      {{"--all", "-o", out / "file"},
       1,
       "kestrel: " + (out / "file") +
           " is not a folder; with several files -o names their folder\n"},
      {{"--all", "-o", out / "show.mkv"},
       1,
       "kestrel: " + (out / "show.mkv") +
           ": with several files -o names their folder, not a file\n"},
      {{"--all", "--min-duration", "1:00:00"},
       1,
       "kestrel: " + disc + ": every title is left out; nothing to rip\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = {"rip", disc};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult run = kestrel(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"file"});
  }
}

}  // namespace
}  // namespace kestrel::test
