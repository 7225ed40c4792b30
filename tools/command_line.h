// The kestrel tool's command line, built by its commands: each command adds
// itself, its arguments and its options in a setup function of its own, in
// the file that does its work, and main() calls them in the order --help
// lists the commands.  A command's callback, run once the line is parsed,
// only keeps its work in `run`: main runs it after the global flags took
// effect.
#pragma once

#include <functional>
#include <string>

#include "title_request.h"

namespace CLI {
class App;
class Validator;
}  // namespace CLI

namespace kestrel::tool {

// What the commands' setups share.
struct CommandLine {
  std::string disc;          // every command's DISC
  bool verbose = false;      // -v, before or after the command
  std::function<int()> run;  // the command given, ready to run
};

// -v's help, for the tool and for each command.
constexpr const char *kVerboseHelp =
    "show the library's own messages, each with its level, on standard error";

// The transform that gives a URL disc argument its printable name
// (disc_argument), for a command that declares its discs itself.
CLI::Validator url_name();
// --timeout and --retries (where `network_retries`) for a URL disc.
void add_network_options(CLI::App &command, bool network_retries = true);

// A command on a disc: `kestrel NAME DISC ...`, with -v after the command as
// well as before it, and --timeout and (unless `network_retries` is false,
// for a command whose --retries means its own) --retries for a URL.  A URL
// given as DISC is replaced by its printable name (http_source.h).
CLI::App *add_disc_command(CLI::App &app, CommandLine &line, const char *name,
                           const char *description, bool network_retries = true);

// --min-duration SECONDS (info, titles).
void add_min_duration(CLI::App &command, double &seconds);

// What the commands that write a title share on the command line.  TITLE,
// --angle and --chapters (`range` takes the text, which finish_request
// reads) ...
void add_title_options(CLI::App &command, TitleRequest &request, std::string &range,
                       bool title_required);
// ... then -o (with its help), -q and --force (with its help).
void add_output_options(CLI::App &command, TitleRequest &request, const char *output_help,
                        const char *force_help);
// Once parsed: the disc and the chapter range into `request`.
void finish_request(TitleRequest &request, const CommandLine &line, const std::string &range);

// Each command's setup, beside its work: the commands that describe a disc
// (describe.cpp), chapters (chapters.cpp), commands (commands_command.cpp),
// backup (backup.cpp), extract (extract.cpp), and rip and subtitles, whose
// work is in the module kestrel-av (av_module.cpp).
void setup_info(CLI::App &app, CommandLine &line);
void setup_chapters(CLI::App &app, CommandLine &line);
void setup_backup(CLI::App &app, CommandLine &line);
void setup_extract(CLI::App &app, CommandLine &line);
void setup_rip(CLI::App &app, CommandLine &line);
// scan (scan.cpp): a title's sub-pictures, forced or not.
void setup_scan(CLI::App &app, CommandLine &line);
void setup_subtitles(CLI::App &app, CommandLine &line);
void setup_open(CLI::App &app, CommandLine &line);
void setup_volume(CLI::App &app, CommandLine &line);
void setup_files(CLI::App &app, CommandLine &line);
void setup_cat(CLI::App &app, CommandLine &line);
void setup_id(CLI::App &app, CommandLine &line);
void setup_titles(CLI::App &app, CommandLine &line);
void setup_commands(CLI::App &app, CommandLine &line);
void setup_nav(CLI::App &app, CommandLine &line);
void setup_dump(CLI::App &app, CommandLine &line);

}  // namespace kestrel::tool
