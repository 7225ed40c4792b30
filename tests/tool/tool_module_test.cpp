// Only rip and subtitles load libavformat and libavcodec, and no command on
// a local disc loads libcurl: they live in the
// module kestrel-av.so, which the tool loads on their first use, from beside
// it in the build tree or from LIBDIR/kestrel of an install.  The dynamic
// linker's own account (LD_DEBUG=libs) says what each run loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool/tool_runner.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

// Every object the dynamic linker loaded and started for a run, from its
// LD_DEBUG=libs lines "calling init: PATH" (paths it only tried are not
// among them).
std::vector<std::string> loaded_libraries(const std::string &debug) {
  constexpr std::string_view kInit = "calling init: ";
  std::vector<std::string> files;
  for (size_t at = debug.find(kInit); at != std::string::npos; at = debug.find(kInit, at + 1)) {
    const size_t start = at + kInit.size();
    files.push_back(debug.substr(start, debug.find('\n', start) - start));
  }
  return files;
}

bool loads(const std::vector<std::string> &files, const std::string &name) {
  return std::any_of(files.begin(), files.end(),
                     [&](const std::string &file) { return file.find(name) != std::string::npos; });
}

struct Command {
  std::vector<std::string> args;  // "@" the rip disc's image, "%" (or "%.mkv") a scratch output
  bool libav;                     // whether the run loads libavformat and libavcodec
};

class LoadsLibav : public testing::TestWithParam<Command> {};

TEST_P(LoadsLibav, OnlyWhenTheCommandRips) {
  TempDir scratch;
  std::vector<std::string> args = GetParam().args;
  for (std::string &arg : args) {
    if (arg == "@") arg = rip_disc().image();
    if (arg.rfind('%', 0) == 0) arg = scratch / ("out" + arg.substr(1));
  }
  const ProcessResult run = kestrel(args, {"LD_DEBUG=libs"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> files = loaded_libraries(run.err);
  ASSERT_TRUE(loads(files, "libkestrel.so")) << run.err;  // the account is there
  EXPECT_EQ(loads(files, "libavformat.so"), GetParam().libav);
  EXPECT_EQ(loads(files, "libavcodec.so"), GetParam().libav);
  EXPECT_EQ(loads(files, "kestrel-av.so"), GetParam().libav);
  // libcurl, and the TLS and authentication libraries it brings in, are
  // loaded for a URL only.
  EXPECT_FALSE(loads(files, "libcurl.so")) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Commands, LoadsLibav,
                         testing::Values(Command{{"--version"}, false}, Command{{"--help"}, false},
                                         Command{{"info", "@"}, false},
                                         Command{{"info", "--json", "@"}, false},
                                         Command{{"titles", "@"}, false},
                                         Command{{"chapters", "@", "1"}, false},
                                         Command{{"extract", "@", "1", "-q", "-o", "%"}, false},
                                         Command{{"rip", "@", "1", "-q", "-o", "%.mkv"}, true},
                                         Command{{"subtitles", "@", "1", "-q", "-o", "%"}, true}));

// A tool whose module is missing or is not one says so in one line naming
// the file it tried, and every other command works without it.  The tool is
// copied to a folder of its own; its library is found through its build path.
struct Broken {
  std::string name;
  std::string module;  // what lies beside the tool as kestrel-av.so: "" nothing
  std::string why;     // the end of the line
};

class BrokenModule : public testing::TestWithParam<Broken> {};

TEST_P(BrokenModule, IsOneLineAndOtherCommandsWork) {
  TempDir scratch;
  const fs::path tool = scratch.path() / "bin" / "kestrel";
  fs::create_directories(tool.parent_path());
  fs::copy_file(KESTREL_TOOL, tool);
  const fs::path beside = tool.parent_path() / "kestrel-av.so";
  if (GetParam().module == "text") write_file(beside, {'n', 'o', '\n'});
  if (GetParam().module == "library") fs::copy_file(KESTREL_LIBRARY, beside);
  // Nothing beside it: the tool looks where an install puts the module.
  const std::string expected =
      GetParam().module.empty()
          ? (fs::canonical(tool.parent_path()) / KESTREL_AV_MODULE_DIR / "kestrel-av.so")
                .lexically_normal()
                .string()
          : (fs::canonical(tool.parent_path()) / "kestrel-av.so").string();
  const std::string disc = rip_disc().image();
  for (const std::string command : {"rip", "subtitles"}) {
    const ProcessResult run =
        run_process({tool.string(), command, disc, "1", "-q", "-o", scratch / "out"});
    EXPECT_EQ(run.status, 1) << command;
    const std::string head = "kestrel: " + command + " needs its module " + expected + ": ";
    EXPECT_EQ(run.err.rfind(head, 0), 0u) << run.err;
    EXPECT_NE(run.err.find(GetParam().why), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(fs::exists(scratch / "out.mkv"));
  }
  const ProcessResult info = run_process({tool.string(), "titles", disc});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("title  1:"), std::string::npos) << info.out;
}

INSTANTIATE_TEST_SUITE_P(
    Modules, BrokenModule,
    testing::Values(Broken{"Missing", "", "No such file or directory"},
                    Broken{"NotALibrary", "text", "file too short"},
                    Broken{"WithoutTheEntry", "library", "it has no kestrel_av_commands"}),
    [](const testing::TestParamInfo<Broken> &info) { return info.param.name; });

// Installed under a scratch prefix, the tool loads the module installed with
// it, and still only for the commands that rip.
TEST(InstalledModule, RipsWithTheModuleOfItsPrefix) {
  TempDir scratch;
  const std::string prefix = scratch / "prefix";
  const ProcessResult install =
      run_process({KESTREL_CMAKE, "--install", KESTREL_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(install.status, 0) << install.err;
  const std::string tool = prefix + "/bin/kestrel";
  const std::string module = prefix + "/" KESTREL_AV_MODULE_DESTINATION "/kestrel-av.so";
  ASSERT_TRUE(fs::exists(module));
  const std::string disc = rip_disc().image();

  const ProcessResult info = run_process({tool, "info", disc}, {"LD_DEBUG=libs"});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_FALSE(loads(loaded_libraries(info.err), "libavformat.so"));

  const ProcessResult rip =
      run_process({tool, "rip", disc, "1", "-q", "-o", scratch / "t.mkv"}, {"LD_DEBUG=libs"});
  ASSERT_EQ(rip.status, 0) << rip.err;
  const std::vector<std::string> files = loaded_libraries(rip.err);
  EXPECT_TRUE(loads(files, fs::canonical(module).string())) << rip.err;
  EXPECT_FALSE(loads(files, fs::path(KESTREL_TOOL).parent_path().string() + "/kestrel-av.so"));
  // What it wrote is a Matroska file ffprobe reads.
  EXPECT_EQ(
      shell_output("ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 '" +
                   scratch / "t.mkv" + "'"),
      "matroska,webm\n");
}

}  // namespace
}  // namespace kestrel::test
