// `kestrel info` on many discs in one command: each disc's line is the
// document `info --json` writes of it alone, in the order given, failures as
// their documents, from the command line, a file or standard input.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool/tool_runner.h"

namespace kestrel::test {
namespace {

using nlohmann::json;

// Every test disc, image and directory, and the real discs' information
// files.
std::vector<std::string> every_disc() {
  std::vector<std::string> discs;
  for (const char *name : {"sample", "ntsc", "many", "rip", "decoy", "episodes", "forced"}) {
    discs.push_back(data_dir() + "/" + name + ".iso");
    discs.push_back(data_dir() + "/" + name);
  }
  for (const DiscFacts &real : real_discs()) discs.push_back(real.directory());
  return discs;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What `info --json DISC` alone writes, parsed, and its line on standard
// error (for a failure).
struct Alone {
  json doc;
  int status;
  std::string err;
};
Alone alone(const std::string &disc) {
  const ProcessResult run = kestrel({"info", "--json", disc});
  return {json::parse(run.out), run.status, run.err};
}

TEST(InfoCatalogue, EveryTestDiscInOneCallIsItsOwnDocumentInOrder) {
  const std::vector<std::string> discs = every_disc();
  // Twice over, read three at a time: the order given is kept, whichever
  // disc is done first.
  std::vector<std::string> args = {"info", "--json", "-j", "3"};
  for (int round = 0; round < 2; ++round) args.insert(args.end(), discs.begin(), discs.end());
  const ProcessResult run = kestrel(args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "") << "no progress line off a terminal";
  const std::vector<std::string> lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 2 * discs.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string &disc = discs[i % discs.size()];
    SCOPED_TRACE(disc);
    const Alone own = alone(disc);
    ASSERT_EQ(own.status, 0);
    EXPECT_EQ(json::parse(lines[i]), own.doc);
  }
}

TEST(InfoCatalogue, AFailingDiscGivesItsErrorDocumentAndTheOthersAreStillWritten) {
  const TempDir scratch;
  const std::string noise = scratch / "noise.iso";
  write_file(noise, std::vector<uint8_t>(600 * 2048, 0x5A));
  const std::string sample = data_dir() + "/sample.iso", ntsc = data_dir() + "/ntsc";
  const std::vector<std::string> discs = {
      sample, scratch / "missing.iso", noise, data_dir() + "/mkudffs.img", ntsc, ""};
  std::vector<std::string> args = {"info", "--json", "-j", "2"};
  args.insert(args.end(), discs.begin(), discs.end());
  const ProcessResult run = kestrel(args);
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), discs.size()) << run.out;
  std::string errors;
  for (std::size_t i = 0; i < discs.size(); ++i) {
    SCOPED_TRACE(discs[i]);
    const Alone own = alone(discs[i]);
    const json doc = json::parse(lines[i]);
    EXPECT_EQ(doc, own.doc);
    EXPECT_EQ(doc.contains("error"), own.status != 0);
    errors += own.err;
  }
  // The failures' lines on standard error too, in the same order.
  EXPECT_EQ(run.err, errors);
  EXPECT_NE(errors.find("missing.iso: no such file or directory"), std::string::npos);
}

TEST(InfoCatalogue, DiscsFromAFileAndFromStandardInput) {
  const TempDir scratch;
  const std::string sample = data_dir() + "/sample.iso", ntsc = data_dir() + "/ntsc",
                    many = data_dir() + "/many.iso";
  // Windows line endings and empty lines are not discs.
  const std::string list = scratch / "discs.txt";
  const std::string text = ntsc + "\r\n\n" + many + "\n\n";
  write_file(list, std::vector<uint8_t>(text.begin(), text.end()));
  const auto names = [](const ProcessResult &run) {
    std::vector<std::string> discs;
    for (const std::string &line : lines_of(run.out)) discs.push_back(json::parse(line)["disc"]);
    return discs;
  };
  // The discs named on the line first, then the list's.
  const ProcessResult from_file = kestrel({"info", "--json", sample, "--from", list});
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  EXPECT_EQ(names(from_file), (std::vector<std::string>{sample, ntsc, many}));
  EXPECT_EQ(json::parse(lines_of(from_file.out)[1]), alone(ntsc).doc);

  const ProcessResult from_input = run_process(
      {"/bin/sh", "-c", "cat \"$1\" | \"$2\" info --json --from - -j 1", "sh", list, KESTREL_TOOL});
  ASSERT_EQ(from_input.status, 0) << from_input.err;
  EXPECT_EQ(names(from_input), (std::vector<std::string>{ntsc, many}));

  // A list of one is still a catalogue: one line.
  const std::string one = scratch / "one.txt";
  write_file(one, std::vector<uint8_t>(sample.begin(), sample.end()));
  const ProcessResult single = kestrel({"info", "--json", "--from", one});
  ASSERT_EQ(single.status, 0) << single.err;
  EXPECT_EQ(lines_of(single.out).size(), 1u);
  EXPECT_EQ(json::parse(single.out), alone(sample).doc);

  const ProcessResult missing = kestrel({"info", "--json", "--from", scratch / "none.txt"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "kestrel: " + scratch / "none.txt" + ": cannot read the list of discs\n");
  EXPECT_EQ(missing.out, "");
}

TEST(InfoCatalogue, TheTextOfSeveralDiscsIsEachDiscsTextInTurn) {
  const std::string sample = data_dir() + "/sample.iso", ntsc = data_dir() + "/ntsc";
  // A disc that fails first: nothing of it on standard output.
  const ProcessResult both =
      kestrel({"info", "/no/such/disc", sample, ntsc, "--min-duration", "1"});
  EXPECT_EQ(both.status, 1);
  const ProcessResult first = kestrel({"info", sample, "--min-duration", "1"});
  const ProcessResult second = kestrel({"info", ntsc, "--min-duration", "1"});
  ASSERT_EQ(first.status, 0);
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(both.out, first.out + "\n" + second.out);
  EXPECT_EQ(both.err, "kestrel: /no/such/disc: no such file or directory\n");
}

TEST(InfoCatalogue, AProgressLineOnATerminal) {
  const std::string sample = data_dir() + "/sample.iso";
  const ProcessResult run =
      run_on_terminal({KESTREL_TOOL, "info", "--json", sample, data_dir() + "/ntsc", "/no/disc"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("catalogued 3 of 3 discs, 1 failed"), std::string::npos) << run.out;
}

TEST(InfoCatalogue, OneDiscIsThePrettyDocumentAsBefore) {
  const std::string sample = data_dir() + "/sample.iso";
  const ProcessResult run = kestrel({"info", "--json", sample});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("{\n  \"version\": \"kestrel-info/2\",\n", 0), 0u) << run.out;
  const ProcessResult none = kestrel({"info", "--json"});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err.rfind("DISC is required\n", 0), 0u) << none.err;
}

}  // namespace
}  // namespace kestrel::test
