// How the tool answers what it cannot do: usage errors exit 2 with CLI11's
// message, things the disc does not have exit 1 with one line of ours, help
// and version exit 0.
#include <gtest/gtest.h>

#include "support/ifo_builder.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool/tool_runner.h"

namespace kestrel::test {
namespace {

struct Case {
  std::vector<std::string> args;  // "@" stands for the sample disc's image
  int status;
  std::string err;  // a line of standard error ("" for none at all)
  std::string out;  // a piece of standard output
};

class Usage : public testing::TestWithParam<Case> {};

TEST_P(Usage, AnswersWithItsMessageAndStatus) {
  std::vector<std::string> args = GetParam().args;
  for (std::string &arg : args)
    if (arg == "@") arg = authored_disc("sample").image();
  const ProcessResult run = kestrel(args);
  EXPECT_EQ(run.status, GetParam().status) << run.err;
  if (GetParam().err.empty()) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_NE(run.err.find(GetParam().err), std::string::npos) << run.err;
  }
  EXPECT_NE(run.out.find(GetParam().out), std::string::npos) << run.out;
  // A failure is one line of our own, and nothing of the library's.
  if (GetParam().status == 1) {
    EXPECT_EQ(run.err.rfind("kestrel: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

const Case kCases[] = {
    // Usage errors.
    {{}, 2, "A subcommand is required\n", ""},
    {{"fly", "@"}, 2, "Unknown command: fly\n", ""},
    {{"info"}, 2, "DISC is required\n", ""},
    {{"info", "@", "--yaml"}, 2, "The following argument was not expected: --yaml\n", ""},
    {{"backup", "@"}, 2, "OUTDIR is required\n", ""},
    {{"backup", "@", "/nonexistent/out", "--title", "x"},
     2,
     "--title: Value x not in range 1 to 99\n",
     ""},
    {{"backup", "@", "/nonexistent/out", "--title", "0"},
     2,
     "--title: Value 0 not in range 1 to 99\n",
     ""},
    {{"cat", "@", "1", "video"}, 2, "DOMAIN: video not in {", ""},
    {{"cat", "@", "one", "title"}, 2, "SET: Value one not in range 0 to 99\n", ""},
    {{"dump", "@", "100"}, 2, "SET: Value 100 not in range 0 to 99\n", ""},
    {{"nav", "@"}, 2, "SET is required\n", ""},
    {{"scan", "@", "100"}, 2, "TITLE: Value 100 not in range 1 to 99\n", ""},
    {{"scan", "@", "3"}, 1, "there is no title 3; the disc has 2 titles\n", ""},
    {{"scan", "@", "2", "-q"}, 0, "", "title 2: 0 sub-picture streams\n"},
    // Titles and title sets the disc does not have.
    {{"backup", "@", "/nonexistent/out", "--title", "3"},
     1,
     "kestrel: " + authored_disc("sample").image() +
         ": there is no title 3; the disc has 2 titles\n",
     ""},
    {{"dump", "@", "7"},
     1,
     "kestrel: " + authored_disc("sample").image() + ": there is no title set 7\n",
     ""},
    {{"cat", "@", "3", "title"},
     1,
     "kestrel: " + authored_disc("sample").image() + ": there is no title set 3\n",
     ""},
    {{"nav", "@", "9"},
     1,
     "kestrel: " + authored_disc("sample").image() + ": there is no title set 9\n",
     ""},
    {{"cat", "@", "2", "menu"},
     1,
     "kestrel: " + authored_disc("sample").image() + ": title set 2 has no menu file\n",
     ""},
    // A disc that does not open.
    {{"info", "/nonexistent/disc.iso"},
     1,
     "kestrel: /nonexistent/disc.iso: no such file or directory\n",
     ""},
    // An empty path is named as such, whichever command takes the disc.
    {{"info", ""},
     1,
     "kestrel: the disc path is empty; name a disc image, a device or a directory\n",
     ""},
    {{"commands", ""}, 1, "kestrel: the disc path is empty;", ""},
    {{"open", ""}, 1, "kestrel: the disc path is empty;", ""},
    {{"rip", "", "1"}, 1, "kestrel: the disc path is empty;", ""},
    {{"backup", "", "/nonexistent/out"}, 1, "kestrel: the disc path is empty;", ""},
    // Help and version.
    {{"--help"}, 0, "", "backup"},
    {{"--version"}, 0, "", "kestrel 4.8.0\n"},
    {{"info", "--help"}, 0, "", "--json"},
    {{"backup", "--help"}, 0, "", "--force"},
    {{"cat", "--help"}, 0, "", "DOMAIN"},
    {{"nav", "--help"}, 0, "", "--dump"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Usage, testing::ValuesIn(kCases));

// A directory has no volume labels: one line of the tool's own, and nothing
// from the library.
TEST(Volume, ADirectoryIsOneLine) {
  const std::string disc = authored_disc("sample").directory();
  const ProcessResult run = kestrel({"volume", disc});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "kestrel: " + disc + ": a directory has no volume labels\n");
}

// What is not a disc, or not a readable one, is told in one line that names
// the cause; the library's own lines are held back unless -v asks for them.
class NotADisc : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> noise(64 * 2048);
    uint32_t x = 2463534242u;
    for (uint8_t &byte : noise) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      byte = static_cast<uint8_t>(x);
    }
    write_file(dir_ / "noise.bin", noise);
    std::filesystem::create_directories(dir_ / "empty");
    std::filesystem::create_directories(dir_ / "bare/VIDEO_TS");
    for (const char *name : {"VIDEO_TS.IFO", "VIDEO_TS.BUP"}) damaged_.patch(name, 0, {'X'});
  }
  TempDir dir_;
  CopiedDisc damaged_{authored_disc("sample").video_ts()};
};

TEST_F(NotADisc, EachFailureIsOneLineNamingItsCause) {
  const struct {
    std::string disc;
    std::string cause;
  } cases[] = {
      {dir_ / "missing.iso", "no such file or directory"},
      {dir_ / "noise.bin", "not a DVD-Video disc: no UDF file system"},
      // A file of a disc given for the disc: what it is, and what to give.
      {authored_disc("sample").video_ts() + "/VTS_01_1.VOB",
       "this is a video object file of a disc, not a disc; give the folder that holds "
       "VIDEO_TS: " +
           authored_disc("sample").directory()},
      {authored_disc("sample").video_ts() + "/VIDEO_TS.IFO",
       "this is an information file of a disc, not a disc; give the folder that holds "
       "VIDEO_TS: " +
           authored_disc("sample").directory()},
      {authored_disc("sample").video_ts() + "/VTS_02_0.BUP",
       "this is an information file of a disc, not a disc; give the folder that holds "
       "VIDEO_TS: " +
           authored_disc("sample").directory()},
      {dir_ / "empty", "no VIDEO_TS folder here; this is not a DVD-Video directory"},
      {dir_ / "bare", "VIDEO_TS holds no VIDEO_TS.IFO or VIDEO_TS.BUP"},
      {damaged_.root(), "the information file VIDEO_TS.IFO cannot be read, nor its backup"},
  };
  for (const auto &c : cases) {
    for (const char *command : {"info", "titles", "id", "commands", "scan"}) {
      const ProcessResult run = kestrel({command, c.disc});
      EXPECT_EQ(run.status, 1) << command << " " << c.disc;
      EXPECT_EQ(run.err, "kestrel: " + c.disc + ": " + c.cause + "\n") << command;
      EXPECT_EQ(run.out, "") << command;
    }
  }
}

// A disc whose every read fails is a disc that cannot be read, and says why;
// it is not "not a DVD".
TEST(UnreadableDisc, SaysItCannotBeReadAndWhy) {
  const std::string disc = authored_disc("sample").image();
  const ProcessResult run = kestrel(
      {"info", disc}, with_shim({"KESTREL_BAD_FILE=sample.iso", "KESTREL_BAD_BLOCKS=0-100000"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kestrel: " + disc + ": the disc cannot be read: input/output error\n");
}

TEST_F(NotADisc, VerboseShowsTheLibrarysLinesWithTheirLevels) {
  const std::string disc = dir_ / "noise.bin";
  for (const auto &args : {std::vector<std::string>{"info", "-v", disc},
                           std::vector<std::string>{"--verbose", "info", disc}}) {
    const ProcessResult run = kestrel(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "libkestrel: error: DVDOpenFileUDF:UDFFindFile /VIDEO_TS/VIDEO_TS.IFO failed\n"
              "libkestrel: error: DVDOpenFileUDF:UDFFindFile /VIDEO_TS/VIDEO_TS.BUP failed\n"
              "libkestrel: error: Can't open file VIDEO_TS.BUP.\n"
              "kestrel: " +
                  disc + ": not a DVD-Video disc: no UDF file system\n");
  }
}

// A disc that works despite breaking a rule of the format answers quietly;
// -v shows the warning.
TEST(Quiet, ASoundDiscWithWarningsSaysNothingUnlessAsked) {
  CopiedDisc disc(authored_disc("sample").video_ts());
  disc.patch("VIDEO_TS.IFO", 16, {0xAB});  // a reserved byte of the management table
  const ProcessResult quiet = kestrel({"info", disc.root()});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  const ProcessResult verbose = kestrel({"info", "-v", disc.root()});
  EXPECT_EQ(verbose.status, 0);
  EXPECT_NE(verbose.err.find("libkestrel: warning: *** Zero check failed in src/ifo_read.cpp:"),
            std::string::npos)
      << verbose.err;
  EXPECT_NE(verbose.err.find("\n    for vmgi_mat->zero_1 = 0xab0000000000000000000000\n"),
            std::string::npos)
      << verbose.err;
  for (const DiscFacts &real : real_discs()) {
    const ProcessResult run = kestrel({"info", real.directory()});
    EXPECT_EQ(run.status, 0) << real.name;
    EXPECT_EQ(run.err, "") << real.name;
  }
}

}  // namespace
}  // namespace kestrel::test
