// rip's options for several files (rip_many.h), set up with the tool's
// command line: parsing them loads nothing.
#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdlib>

#include "rip_many.h"

namespace kestrel::tool {

std::optional<double> parse_duration(const std::string &text) {
  // Up to three fields separated by ':': hours, minutes, seconds; minutes and
  // seconds under 60 after the first field.
  double total = 0;
  int fields = 0;
  std::size_t at = 0;
  for (;;) {
    const std::size_t colon = text.find(':', at);
    const std::string field = text.substr(at, colon == std::string::npos ? colon : colon - at);
    const bool last = colon == std::string::npos;
    if (field.empty() || ++fields > 3) return std::nullopt;
    // Whole numbers but for the seconds, which may have a fraction.
    std::size_t digits = 0, dots = 0;
    for (const char c : field) {
      if (std::isdigit(static_cast<unsigned char>(c)))
        ++digits;
      else if (c == '.' && last)
        ++dots;
      else
        return std::nullopt;
    }
    if (digits == 0 || dots > 1 || field.size() > 12) return std::nullopt;
    const double value = std::strtod(field.c_str(), nullptr);
    if (fields > 1 && value >= 60) return std::nullopt;
    total = total * 60 + value;
    if (last) break;
    at = colon + 1;
  }
  return total;
}

std::string label_file_name(const std::string &label) {
  std::string name;
  for (const char c : label) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = byte > 0x20 && byte < 0x7f &&
                       std::string_view("/\\:*?\"<>|").find(c) == std::string_view::npos;
    name += plain ? c : '_';
  }
  // A name that starts with '.' is hidden, one with '-' reads as an option.
  const std::size_t start = name.find_first_not_of(".-_");
  name = start == std::string::npos ? "" : name.substr(start, 64);
  while (!name.empty() && (name.back() == '_' || name.back() == '.')) name.pop_back();
  return name;
}

void add_rip_many_options(CLI::App &command, TitleRequest &request) {
  CLI::Option *title = command.get_option("TITLE");
  // TITLE is asked for unless --all rips every title (checked once parsed).
  title->required(false);
  CLI::Option *all = command.add_flag(
      "--all", request.all,
      "every title but duplicates, shuffles and play-all titles, one file each, named "
      "LABEL-title-NN.mkv in the folder -o names");
  all->excludes(title);
  command.get_option("--chapters")->excludes(all);
  const auto duration = [&command, all](const char *name, double &seconds, const char *help) {
    command
        .add_option_function<std::string>(
            name,
            [&seconds, name](const std::string &text) {
              const std::optional<double> value = parse_duration(text);
              if (!value)
                throw CLI::ValidationError(name, text + " is not a length (90, 1:30 or 0:01:30)");
              seconds = *value;
            },
            help)
        ->needs(all);
  };
  command
      .add_flag("--include-play-all", request.include_play_all,
                "with --all, rip the titles that play others in a row as well")
      ->needs(all);
  duration("--min-duration", request.min_duration,
           "with --all, leave out titles shorter than this (seconds, MM:SS or H:MM:SS)");
  duration("--max-duration", request.max_duration,
           "with --all, leave out titles longer than this (seconds, MM:SS or H:MM:SS)");
  command
      .add_flag("--split-chapters", request.split_chapters,
                "one file per chapter of TITLE (those --chapters names), named "
                "title-NN-chapter-MM.mkv in the folder -o names")
      ->excludes(all);
  command
      .add_option("--jobs", request.jobs,
                  "with --all or --split-chapters, files written at once (default 2 where "
                  "there are two cores)")
      ->check(CLI::Range(1, 16));
}

}  // namespace kestrel::tool
