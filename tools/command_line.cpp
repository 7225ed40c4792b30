#include "command_line.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <optional>

namespace kestrel::tool {

CLI::App *add_disc_command(CLI::App &app, CommandLine &line, const char *name,
                           const char *description) {
  CLI::App *command = app.add_subcommand(name, description);
  command->add_option("DISC", line.disc, "the disc: an image, a device or a directory")->required();
  command->add_flag("-v,--verbose", line.verbose, kVerboseHelp);
  return command;
}

void add_min_duration(CLI::App &command, double &seconds) {
  const CLI::Validator check(
      [](std::string &text) -> std::string {
        char *end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !(value >= 0 && value <= 1e9))
          return "must be a number of seconds, 0 or more";
        return "";
      },
      "SECONDS");
  command.add_option("--min-duration", seconds, "leave out titles shorter than this, in seconds")
      ->check(check);
}

void add_title_options(CLI::App &command, TitleRequest &request, std::string &range,
                       bool title_required) {
  CLI::Option *title =
      command.add_option("TITLE", request.title, "title number, as info numbers titles")
          ->check(CLI::Range(1, 99));
  if (title_required) title->required();
  command.add_option("--angle", request.angle, "the angle to play (default 1)")
      ->check(CLI::Range(1, 9));
  const CLI::Validator chapter_check(
      [](std::string &text) {
        int first = 0;
        std::optional<int> last;
        if (parse_chapter_range(text, first, last)) return std::string();
        return "Value " + text + " is not a chapter (3) or a range (2-5, 2-)";
      },
      "A[-[B]]");
  command
      .add_option("--chapters", range,
                  "one chapter (3), a range (2-5), or a chapter to the last (2-)")
      ->check(chapter_check);
  command.add_flag("--keep-going", request.keep_going,
                   "skip damaged video to the next VOBU, say what was lost, and exit 1");
}

void add_output_options(CLI::App &command, TitleRequest &request, const char *output_help,
                        const char *force_help) {
  command.add_option("-o,--output", request.output, output_help);
  command.add_flag("-q,--quiet", request.quiet, "no progress");
  command.add_flag("--force", request.force, force_help);
}

void finish_request(TitleRequest &request, const CommandLine &line, const std::string &range) {
  request.disc = line.disc;
  if (!range.empty()) parse_chapter_range(range, request.first_chapter, request.last_chapter);
}

}  // namespace kestrel::tool
