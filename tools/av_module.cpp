#include "av_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "command_line.h"
#include "kestrel/version.h"
#include "rip_many.h"
#include "tool.h"

namespace kestrel::tool {
namespace {

namespace fs = std::filesystem;

// Where the module is looked for, from the executable's own place: beside it
// in the build tree, or in the install tree's KESTREL_AV_MODULE_DIR (relative
// to the folder that holds the installed executable), so that an install
// under any prefix finds its own module.  Only when the executable's place
// cannot be read (no /proc) the configured install folder is used.  Never a
// path from the environment or the command line: what is loaded runs as the
// tool.
fs::path module_path() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error || self.empty()) return fs::path(KESTREL_AV_MODULE_INSTALLED) / KESTREL_AV_MODULE_NAME;
  const fs::path folder = self.parent_path();
  const fs::path beside = folder / KESTREL_AV_MODULE_NAME;
  if (::access(beside.c_str(), F_OK) == 0) return beside;
  return (folder / KESTREL_AV_MODULE_DIR / KESTREL_AV_MODULE_NAME).lexically_normal();
}

// The module's commands, loaded for the one command a run of the tool does.
// It is never unloaded: a Failure its code threw may still be in flight.
const AvCommands &av_commands(const char *command) {
  const fs::path path = module_path();
  const auto failure = [&](const std::string &why) {
    return Failure(std::string(command) + " needs its module " + path.string() + ": " + why);
  };
  // The module's own symbols are bound now (it is linked with -z now), so
  // that a module that does not fit this tool fails here, with the name of
  // what is missing, and not in the middle of a rip.  The libraries it
  // brings in (libavcodec's codecs' own, a hundred) bind as they are called,
  // where they were not linked to bind at once: a rip calls few of them.
  void *handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    // The loader's message starts with the path, which the line has named.
    const char *error = ::dlerror();
    std::string why = error ? error : "it cannot be loaded";
    if (why.rfind(path.string() + ": ", 0) == 0) why.erase(0, path.string().size() + 2);
    throw failure(why);
  }
  const auto entry = reinterpret_cast<AvEntry>(::dlsym(handle, KESTREL_AV_ENTRY));
  if (!entry) {
    ::dlclose(handle);
    throw failure("it has no " KESTREL_AV_ENTRY);
  }
  // A module left by another build would run with other record layouts.
  const AvCommands *commands = entry();
  if (!commands || !commands->version || !commands->rip || !commands->subtitles ||
      std::strcmp(commands->version, KESTREL_VERSION_STRING) != 0 ||
      commands->request_size != sizeof(TitleRequest)) {
    const std::string version = commands && commands->version ? commands->version : "";
    ::dlclose(handle);
    throw failure("it was built for another kestrel" +
                  (version.empty() ? std::string() : " (" + version + ")") +
                  " than this one (" KESTREL_VERSION_STRING ")");
  }
  return *commands;
}

}  // namespace

int run_rip(const TitleRequest &request) { return av_commands("rip").rip(request); }

int run_subtitles(const TitleRequest &request) {
  return av_commands("subtitles").subtitles(request);
}

namespace {

// The command line of a command whose work is in the module: a title, an
// angle, a range of chapters, where the output goes.  Parsing it loads
// nothing; running it loads the module.
void setup_module_command(CLI::App &app, CommandLine &line, const char *name, const char *what,
                          const char *output, int (*run)(const TitleRequest &),
                          void (*more)(CLI::App &, TitleRequest &) = nullptr) {
  CLI::App *command = add_disc_command(app, line, name, what);
  struct Options {
    TitleRequest request;
    std::string chapters;
  };
  const auto options = std::make_shared<Options>();
  add_title_options(*command, options->request, options->chapters, true);
  add_output_options(*command, options->request, output, "replace files that exist");
  if (more) more(*command, options->request);
  command->callback([&line, options, run] {
    // A command's own options may leave TITLE out (rip --all).
    if (options->request.title == 0 && !options->request.all) throw CLI::RequiredError("TITLE");
    finish_request(options->request, line, options->chapters);
    line.run = [options, run] { return run(options->request); };
  });
}

// rip's own options: several files (rip_many.h), and the forced subtitles'
// track.
void add_rip_options(CLI::App &rip, TitleRequest &request) {
  add_rip_many_options(rip, request);
  rip.add_flag("--forced-track", request.forced_track,
               "for each sub-picture stream with some but not all subtitles forced, add a "
               "track of the forced ones alone, flagged forced");
}

}  // namespace

void setup_rip(CLI::App &app, CommandLine &line) {
  setup_module_command(
      app, line, "rip",
      "a title to one Matroska file: every stream, its language, chapters, losslessly",
      "the Matroska file (default title-NN.mkv); with --all or --split-chapters, the folder "
      "(made if missing; default here)",
      run_rip, add_rip_options);
}

void setup_subtitles(CLI::App &app, CommandLine &line) {
  setup_module_command(
      app, line, "subtitles", "a title's sub-pictures as VobSub, BASE.idx and BASE.sub",
      "BASE, the files' name without .idx or .sub (default title-NN)", run_subtitles);
}

}  // namespace kestrel::tool
