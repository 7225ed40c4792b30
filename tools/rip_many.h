// rip's several files from one disc: every title worth a file (--all), or
// one file per chapter of a title (--split-chapters), as a disc of episodes
// asks.  Each file is one rip of a title or a chapter range (rip_title),
// made by one of two workers at once, each with its own disc reader and its
// own libav contexts; every output is checked before any is written, each
// is written under a temporary name and renamed once complete, and a signal
// leaves the files finished before it and nothing else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "title_request.h"

namespace CLI {
class App;
}

namespace kestrel::tool {

// What one rip wrote: its length in 90 kHz ticks, its chapters, and the
// exit status it asks for (1 when --keep-going skipped damage: the file is
// kept but incomplete).
struct RipDone {
  int64_t ticks = 0;
  int chapters = 0;
  int status = 0;
};

// The module's (rip.cpp): the title and chapters `request` asks for to a
// Matroska file at `path`, through a TitleWriter.  `read`, when set, is told
// the bytes of the chapters read so far, between packets.  Throws Failure as
// the rip fails, SignalStop inside an outer SignalGuard once a signal came.
RipDone rip_title(const TitleRequest &request, const std::filesystem::path &path,
                  const std::function<void(int64_t)> &read = {});

// The module's (rip_many.cpp): --all or --split-chapters.  Returns the exit
// status: 1 when a file could not be written (the others are).
int rip_many(const TitleRequest &request);

// The tool's (rip_options.cpp).
// A length as the user gives it: seconds ("90", "90.5"), MM:SS or H:MM:SS
// (seconds may have a fraction); nullopt for anything else.
std::optional<double> parse_duration(const std::string &text);
// The file name part a volume label makes: what a file system and a shell
// take without surprise ('_' for spaces, separators, control characters and
// bytes outside ASCII; no leading '.' or '-'; at most 64 bytes); "" when
// nothing is left.
std::string label_file_name(const std::string &label);
// rip's options for several files: --all, --include-play-all,
// --min-duration, --max-duration, --split-chapters, --jobs; TITLE and --all
// exclude each other.
void add_rip_many_options(CLI::App &command, TitleRequest &request);

}  // namespace kestrel::tool
