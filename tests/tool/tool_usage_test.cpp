// How the tool answers what it cannot do: usage errors exit 2 with CLI11's
// message, things the disc does not have exit 1 with one line of ours, help
// and version exit 0.
#include <gtest/gtest.h>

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
  // Our own failures are one line, after whatever the library said.
  if (GetParam().status == 1) {
    const auto line = run.err.rfind("\nkestrel: ");
    const std::string ours = run.err.substr(line == std::string::npos ? 0 : line + 1);
    EXPECT_EQ(ours.rfind("kestrel: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(ours.begin(), ours.end(), '\n'), 1) << run.err;
  }
}

const Case kCases[] = {
    // Usage errors.
    {{}, 2, "A subcommand is required\n", ""},
    {{"fly", "@"}, 2, "Unknown command: fly\n", ""},
    {{"info"}, 2, "DISC is required\n", ""},
    {{"info", "@", "--yaml"}, 2, "The following argument was not expected: --yaml\n", ""},
    {{"backup", "@"}, 2, "OUTDIR is required\n", ""},
    {{"backup", "@", "/nonexistent/out", "--title", "x"}, 2, "--title: Value x not in range 1 to 99\n", ""},
    {{"backup", "@", "/nonexistent/out", "--title", "0"}, 2, "--title: Value 0 not in range 1 to 99\n", ""},
    {{"cat", "@", "1", "video"}, 2, "DOMAIN: video not in {", ""},
    {{"cat", "@", "one", "title"}, 2, "SET: Value one not in range 0 to 99\n", ""},
    {{"dump", "@", "100"}, 2, "SET: Value 100 not in range 0 to 99\n", ""},
    {{"nav", "@"}, 2, "SET is required\n", ""},
    // Titles and title sets the disc does not have.
    {{"backup", "@", "/nonexistent/out", "--title", "3"}, 1,
     "kestrel: " + authored_disc("sample").image() + ": there is no title 3; the disc has 2 titles\n", ""},
    {{"dump", "@", "7"}, 1,
     "kestrel: " + authored_disc("sample").image() + ": there is no title set 7\n", ""},
    {{"cat", "@", "3", "title"}, 1,
     "kestrel: " + authored_disc("sample").image() + ": there is no title set 3\n", ""},
    {{"nav", "@", "9"}, 1,
     "kestrel: " + authored_disc("sample").image() + ": there is no title set 9\n", ""},
    {{"cat", "@", "2", "menu"}, 1,
     "kestrel: " + authored_disc("sample").image() + ": title set 2 has no menu file\n", ""},
    // A disc that does not open.
    {{"info", "/nonexistent/disc.iso"}, 1, "\nkestrel: /nonexistent/disc.iso: cannot open the disc\n", ""},
    // Help and version.
    {{"--help"}, 0, "", "backup"},
    {{"--version"}, 0, "", "kestrel 4.3.0\n"},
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

}  // namespace
}  // namespace kestrel::test
