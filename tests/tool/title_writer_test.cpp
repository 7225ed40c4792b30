// The one skeleton of the commands that write a title, on an authored disc:
// its outputs are refused before anything is opened, and they appear under
// their names only once the command finished; a command that stops short
// (a throw, which destroys the writer first) leaves nothing, not even a
// temporary file.
#include "title_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_data.h"

namespace kestrel::tool {
namespace {

namespace fs = std::filesystem;
using test::authored_disc;
using test::names_in;
using test::TempDir;

std::string contents(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TitleRequest request_for(const std::string &disc) {
  TitleRequest request;
  request.disc = disc;
  request.title = 1;
  request.quiet = true;
  return request;
}

// Two files, as subtitles writes them: both, with what was written, once
// finished; neither (and no temporary file) when the writer goes before.
TEST(TitleWriter, FilesAppearOnlyWhenFinished) {
  const std::string disc = authored_disc("sample").directory();
  for (const bool finished : {true, false}) {
    SCOPED_TRACE(finished ? "finished" : "stopped short");
    TempDir out;
    const TitleRequest request = request_for(disc);
    {
      TitleWriter writer(request, {{out / "t.idx", "why"}, {out / "t.sub", "why"}});
      EXPECT_EQ(writer.played().what, "title 1");
      EXPECT_GT(writer.played().bytes, 0);
      writer.open(1);
      writer.open(0);
      writer.write(1, "units", 5);
      writer.write(0, "index", 5);
      // Nothing under the names asked for while the command runs.
      EXPECT_FALSE(fs::exists(out / "t.idx"));
      EXPECT_FALSE(fs::exists(out / "t.sub"));
      if (finished) writer.finish();
    }
    if (!finished) {
      EXPECT_TRUE(names_in(out.path()).empty());
      continue;
    }
    EXPECT_EQ(names_in(out.path()), (std::vector<std::string>{"t.idx", "t.sub"}));
    EXPECT_EQ(contents(out / "t.idx"), "index");
    EXPECT_EQ(contents(out / "t.sub"), "units");
  }
}

// Every refusal comes before the disc is opened: with a disc that is not
// there, the refusal is what is said, and the file there is untouched.
TEST(TitleWriter, RefusesItsOutputsBeforeOpeningTheDisc) {
  TempDir out;
  { std::ofstream(out / "old.mkv") << "kept"; }
  fs::create_directory(out / "folder");
  const std::string sample = authored_disc("sample").directory();
  const std::string vob = fs::path(sample) / "VIDEO_TS" / "VTS_01_1.VOB";
  const struct {
    std::string disc, output, file_only;
    bool force;
    std::string said;
  } cases[] = {
      {out / "no-disc", out / "old.mkv", "", false,
       out / "old.mkv" + " exists; --force replaces it"},
      {out / "no-disc", out / "folder", "the rip writes a file", true,
       out / "folder" + " is not a regular file; the rip writes a file"},
      {sample, vob, "", true, vob + " is a file of the disc being read; it is not written over"},
      // Replacing is allowed; the disc that is not there is what stops it.
      {out / "no-disc", out / "old.mkv", "", true, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.output);
    TitleRequest request = request_for(c.disc);
    request.force = c.force;
    try {
      TitleWriter writer(request, {{c.output, c.file_only}});
      ADD_FAILURE() << "not refused";
    } catch (const Failure &failure) {
      if (!c.said.empty())
        EXPECT_EQ(std::string(failure.what()), c.said);
      else
        EXPECT_NE(std::string(failure.what()).find("no-disc"), std::string::npos) << failure.what();
    }
    EXPECT_EQ(contents(out / "old.mkv"), "kept");
    EXPECT_EQ(names_in(out.path()), (std::vector<std::string>{"folder", "old.mkv"}));
  }
}

}  // namespace
}  // namespace kestrel::tool
