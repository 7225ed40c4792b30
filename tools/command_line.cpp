/*
 * Declares the arguments and options that several commands share, with the checks that refuse bad
 * text during parsing, before a command's work starts. Most values are written through references
 * into the caller's objects, so those must outlive the parse. The network options instead go
 * through set_network_options as they are parsed. A chapter range is checked during the parse but
 * kept as text; finish_request reads it afterwards and copies the disc into the request.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "http_source.h"

namespace kestrel::tool {

// The empty string returned means "accepted" to CLI11, so the work is the change made to `text` in
// place. Attach it with transform: check would discard the change.
CLI::Validator url_name() {
  // A URL is known by its printable name from here on: every message and
  // document names the disc by what the command line keeps.
  return CLI::Validator(
      [](std::string &text) {
        text = disc_argument(text);
        return std::string();
      },
      "");
}

// The defaults shown in the help come from a fresh NetworkOptions, not from the settings in force.
void add_network_options(CLI::App &command, bool network_retries) {
  const NetworkOptions defaults;
  char timeout_help[128];
  std::snprintf(timeout_help, sizeof timeout_help,
                "for a URL: seconds to connect, and that a transfer may stall (default %g)",
                defaults.timeout);
  command
      .add_option_function<double>(
          "--timeout",
          [](const double &seconds) {
            // The current options are read, changed in one field and set again, so --timeout and
            // --retries keep each other's value in either order.
            NetworkOptions options = network_options();
            options.timeout = seconds;
            set_network_options(options);
          },
          timeout_help)
      ->check(CLI::Range(0.1, 3600.0));
  if (network_retries)
    command
        .add_option_function<int>(
            "--retries",
            [](const int &retries) {
              NetworkOptions options = network_options();
              options.retries = retries;
              set_network_options(options);
            },
            "for a URL: tries again after a reset, a timeout or a 5xx answer (default " +
                std::to_string(defaults.retries) + ")")
        ->check(CLI::Range(0, 100));
}

CLI::App *add_disc_command(CLI::App &app, CommandLine &line, const char *name,
                           const char *description, bool network_retries) {
  CLI::App *command = app.add_subcommand(name, description);
  command
      ->add_option("DISC", line.disc,
                   "the disc: an image, a device, a directory, or an http(s):// URL of an image")
      ->required()
      ->transform(url_name());
  command->add_flag("-v,--verbose", line.verbose, kVerboseHelp);
  add_network_options(*command, network_retries);
  return command;
}

// The text must be a number to its last character: "1.5" passes, "90s" stops at the "s" and is
// refused. Empty text needs its own test, since strtod then ends at the terminator as well. The
// range test is negated so that NaN, which fails every comparison, is refused too.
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

// Without `title_required`, a TITLE left out keeps the value `request` already had; the range
// check applies just to a number given.
void add_title_options(CLI::App &command, TitleRequest &request, std::string &range,
                       bool title_required) {
  CLI::Option *title =
      command.add_option("TITLE", request.title, "title number, as info numbers titles")
          ->check(CLI::Range(1, 99));
  if (title_required) title->required();
  command.add_option("--angle", request.angle, "the angle to play (default 1)")
      ->check(CLI::Range(1, 9));
  // Only the verdict counts here, and the parsed numbers are dropped. `range` keeps the text for
  // finish_request.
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

// The parse result can be ignored because chapter_check has already accepted the same text. "2-5"
// sets the chapters 2 and 5; an empty `range`, when --chapters was not given, leaves the request's
// own values.
void finish_request(TitleRequest &request, const CommandLine &line, const std::string &range) {
  request.disc = line.disc;
  if (!range.empty()) parse_chapter_range(range, request.first_chapter, request.last_chapter);
}

}  // namespace kestrel::tool
