// `kestrel backup`: byte-exact copies of the authored discs from both forms,
// damaged input zeroed and reported, interruptions and refusals that leave no
// file under a final name unless it is complete.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "kestrel/kestrel.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool/tool_runner.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Every file of a directory, by name.
std::map<std::string, Bytes> files_of(const fs::path &directory) {
  std::map<std::string, Bytes> files;
  for (const auto &entry : fs::directory_iterator(directory))
    files[entry.path().filename().string()] = read_file(entry.path().string());
  return files;
}

std::vector<std::string> names_of(const fs::path &directory) {
  std::vector<std::string> names;
  if (!fs::exists(directory)) return names;
  for (const auto &entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string disc_id(const std::string &path) {
  disc_reader_t *reader = DVDOpen(path.c_str());
  unsigned char id[16] = {0};
  const bool ok = reader && DVDDiscID(reader, id) == 0;
  DVDClose(reader);
  std::string text;
  for (unsigned char byte : id) text += "0123456789abcdef"[byte >> 4], text += "0123456789abcdef"[byte & 15];
  return ok ? text : "";
}

struct Case {
  std::string disc;
  bool image;
};

// The environment that preloads the failing-disc shim, plus `more`.  Under
// AddressSanitizer the tool must accept a library loaded ahead of its
// runtime; the sanitizer's other options are kept.
std::vector<std::string> with_shim(std::vector<std::string> more) {
  const char *asan = std::getenv("ASAN_OPTIONS");
  more.push_back("LD_PRELOAD=" KESTREL_BAD_BLOCKS_SHIM);
  more.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan && *asan ? ":" : "") +
                 "verify_asan_link_order=0");
  return more;
}

class Backup : public testing::TestWithParam<Case> {
 protected:
  std::string source() const {
    const DiscFacts &facts = authored_disc(GetParam().disc);
    return GetParam().image ? facts.image() : facts.directory();
  }
  TempDir out;
};

TEST_P(Backup, CopiesEveryFileByteForByte) {
  const DiscFacts &facts = authored_disc(GetParam().disc);
  const ProcessResult run = kestrel({"backup", source(), out.str()});
  ASSERT_EQ(run.status, 0) << run.err;
  // Standard error is not a terminal: no progress, no messages.
  EXPECT_EQ(run.err, "");
  const auto copied = files_of(out.path() / "VIDEO_TS");
  const auto original = files_of(facts.video_ts());
  EXPECT_EQ(copied.size(), original.size());
  for (const auto &[name, bytes] : original) {
    ASSERT_TRUE(copied.count(name)) << name;
    EXPECT_TRUE(copied.at(name) == bytes) << name << " differs";
  }
  // Every file the image lists, at the size it lists.
  for (const FileFact &file : facts.files) EXPECT_EQ(copied.at(file.name).size(), file.size);
  EXPECT_EQ(disc_id(out.str()), disc_id(source()));
  EXPECT_NE(run.out.find("the same as the disc's"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(AuthoredDiscs, Backup,
                         testing::Values(Case{"sample", true}, Case{"sample", false},
                                         Case{"ntsc", true}, Case{"ntsc", false},
                                         Case{"many", true}, Case{"many", false}),
                         [](const testing::TestParamInfo<Case> &info) {
                           return info.param.disc + (info.param.image ? "_image" : "_directory");
                         });

TEST(BackupTitle, CopiesTheVideoManagerAndTheTitlesSetOnly) {
  TempDir out;
  const DiscFacts &facts = authored_disc("sample");
  const ProcessResult run = kestrel({"backup", facts.image(), out.str(), "--title", "2", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(names_of(out.path() / "VIDEO_TS"),
            (std::vector<std::string>{"VIDEO_TS.BUP", "VIDEO_TS.IFO", "VIDEO_TS.VOB", "VTS_02_0.BUP",
                                      "VTS_02_0.IFO", "VTS_02_1.VOB"}));
  EXPECT_EQ(read_file(out / "VIDEO_TS/VTS_02_1.VOB"), read_file(facts.video_ts() + "/VTS_02_1.VOB"));
}

// A disc whose VTS_01_1.VOB does not read in blocks 5 to 7: from the image,
// those are blocks of the image file at the video object's extent.
struct DamageCase {
  const char *name;
  bool image;
};

class BackupDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(BackupDamage, ZeroesAndReportsUnreadableBlocks) {
  const DiscFacts &facts = authored_disc("sample");
  TempDir out;
  const uint32_t base = GetParam().image ? facts.file("VTS_01_1.VOB")->extent : 0;
  const std::string file = GetParam().image ? "sample.iso" : "VTS_01_1.VOB";
  const ProcessResult run = kestrel(
      {"backup", GetParam().image ? facts.image() : facts.directory(), out.str()},
      with_shim({"KESTREL_BAD_FILE=" + file,
                 "KESTREL_BAD_BLOCKS=" + std::to_string(base + 5) + "-" + std::to_string(base + 7)}));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("kestrel: VTS_01_1.VOB: blocks 5-7 unreadable, written as zeros\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("the backup is incomplete: 3 unreadable blocks written as zeros"),
            std::string::npos);
  // Everything else is the disc's, the three blocks zeros.
  Bytes expected = read_file(facts.video_ts() + "/VTS_01_1.VOB");
  std::fill(expected.begin() + 5 * DVD_BLOCK_LEN, expected.begin() + 8 * DVD_BLOCK_LEN, 0);
  EXPECT_TRUE(read_file(out / "VIDEO_TS/VTS_01_1.VOB") == expected);
  EXPECT_EQ(read_file(out / "VIDEO_TS/VTS_02_1.VOB"), read_file(facts.video_ts() + "/VTS_02_1.VOB"));
}

INSTANTIATE_TEST_SUITE_P(BothForms, BackupDamage,
                         testing::Values(DamageCase{"image", true}, DamageCase{"directory", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// Interrupted while copying VTS_01_1.VOB: the files before it are complete,
// it is not there under its name, and nothing after it was started.
struct SignalCase {
  const char *name;
  int signal;
  bool temporary_removed;  // a caught signal removes the temporary file
};

class BackupInterrupted : public testing::TestWithParam<SignalCase> {};

TEST_P(BackupInterrupted, LeavesNoPartialFileUnderAFinalName) {
  const DiscFacts &facts = authored_disc("sample");
  TempDir out;
  const ProcessResult run = kestrel(
      {"backup", facts.directory(), out.str()},
      with_shim({"KESTREL_BAD_FILE=VTS_01_1.VOB", "KESTREL_BAD_BLOCKS=3-3",
                 "KESTREL_BAD_SIGNAL=" + std::to_string(GetParam().signal)}));
  EXPECT_EQ(run.signal, GetParam().signal) << run.err;
  std::vector<std::string> names = names_of(out.path() / "VIDEO_TS");
  const std::vector<std::string> complete = {"VIDEO_TS.BUP", "VIDEO_TS.IFO", "VIDEO_TS.VOB",
                                             "VTS_01_0.BUP", "VTS_01_0.IFO", "VTS_01_0.VOB"};
  for (const std::string &name : complete)
    EXPECT_EQ(read_file(out / ("VIDEO_TS/" + name)), read_file(facts.video_ts() + "/" + name));
  const auto temporary = std::remove_if(names.begin(), names.end(), [](const std::string &n) {
    return n.rfind("VTS_01_1.VOB.kestrel-", 0) == 0;
  });
  EXPECT_EQ(names.end() - temporary, GetParam().temporary_removed ? 0 : 1);
  names.erase(temporary, names.end());
  EXPECT_EQ(names, complete);
}

INSTANTIATE_TEST_SUITE_P(Signals, BackupInterrupted,
                         testing::Values(SignalCase{"interrupt", SIGINT, true},
                                         SignalCase{"terminate", SIGTERM, true},
                                         SignalCase{"kill", SIGKILL, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BackupRefused, ChangesNothingWithoutForce) {
  const DiscFacts &facts = authored_disc("sample");
  TempDir out;
  fs::create_directories(out.path() / "VIDEO_TS");
  write_file(out / "VIDEO_TS/VTS_02_1.VOB", {1, 2, 3});
  ProcessResult run = kestrel({"backup", facts.image(), out.str()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kestrel: " + out.str() + "/VIDEO_TS/VTS_02_1.VOB exists; --force replaces it\n");
  EXPECT_EQ(names_of(out.path() / "VIDEO_TS"), std::vector<std::string>{"VTS_02_1.VOB"});
  EXPECT_EQ(read_file(out / "VIDEO_TS/VTS_02_1.VOB"), (Bytes{1, 2, 3}));

  run = kestrel({"backup", facts.image(), out.str(), "--force", "--quiet"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(out / "VIDEO_TS/VTS_02_1.VOB"), read_file(facts.video_ts() + "/VTS_02_1.VOB"));
}

TEST(BackupRefused, NeverWritesOverTheDiscItself) {
  const DiscFacts &facts = authored_disc("sample");
  const ProcessResult run = kestrel({"backup", facts.directory(), facts.directory(), "--force"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kestrel: " + facts.directory() + "/VIDEO_TS is the disc's own VIDEO_TS directory\n");
}

// Progress is for people: on a terminal it shows, elsewhere and with --quiet
// it does not.
TEST(BackupProgress, ShowsOnATerminalOnly) {
  const DiscFacts &facts = authored_disc("sample");
  TempDir out;
  ProcessResult run = run_on_terminal({KESTREL_TOOL, "backup", facts.image(), out / "a"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("\rdone: 844.0 KiB of 844.0 KiB (100%), "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("/s, 0:00 left"), std::string::npos) << run.out;

  run = run_on_terminal({KESTREL_TOOL, "backup", facts.image(), out / "b", "--quiet"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace kestrel::test
