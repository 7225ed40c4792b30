// The kestrel tool's commands.  Each returns its exit status, or throws
// Failure with a one-line reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tool.h"

namespace kestrel::tool {

int cmd_open(const std::string &disc);
int cmd_volume(const std::string &disc);
int cmd_files(const std::string &disc);
int cmd_cat(const std::string &disc, int set, const std::string &domain);
int cmd_id(const std::string &disc);
// Titles shorter than min_duration seconds are left out, in a note.
int cmd_titles(const std::string &disc, double min_duration);
// Navigation commands in words: first play, menus, each title's chains.
int cmd_commands(const std::string &disc);
int cmd_nav(const std::string &disc, int set, bool dump);
int cmd_dump(const std::string &disc, int set);
// With a title number (not 0), that title alone.
int cmd_info(const std::string &disc, bool json, int title, double min_duration);
// A title's chapters as a chapter file: "ffmetadata", "ogm" or "xml".
int cmd_chapters(const std::string &disc, int title, const std::string &format);

// A menu's coordinates: title set (0, the video manager), language unit and
// program chain in that unit's table.
struct MenuCoordinates {
  int set = 0, unit = 0, pgc = 0;
};

struct ExtractOptions {
  std::string disc;
  int title = 0;
  int angle = 1;
  int first_chapter = 0;            // 0: every chapter
  std::optional<int> last_chapter;  // none: to the last chapter
  std::optional<MenuCoordinates> menu;
  std::string output;  // empty: standard output
  bool quiet = false;
  bool force = false;  // replace an output file that exists
};
// A title's (or menu's) stream, opened and put at the first chapter asked
// for: the last chapter it plays, and the bytes of the chapters played.
struct Played {
  StreamPtr stream;
  std::string what;   // "title 1", "menu 0:1:1"
  bool menu = false;  // a menu's chapters are its programs
  int first = 1, last = 0;
  int64_t bytes = 0;
};
// Throws Failure, one line, when the title, its angle, the menu or a chapter
// is not there, or the stream cannot be played (the library's cause).
Played open_played(const ReaderPtr &reader, const ExtractOptions &options);

// The line for a stream that stopped where `at` stood: the sector, the
// chapter (a menu's program) and the time into the title, and why as the
// library said it.
Failure stream_stopped(const ReaderPtr &reader, const std::string &disc, const Played &played,
                       const kestrel_stream_position_t &at);

// --chapters as given: "A" (that chapter), "A-B" or "A-" (A to the last).
// False when the text is none of these, or B comes before A.
bool parse_chapter_range(const std::string &text, int &first, std::optional<int> &last);

// A title's (or a menu's) program stream in play order.
int cmd_extract(const ExtractOptions &options);

// A title to one Matroska file (no menu): output FILE.mkv, or title-NN.mkv.
int cmd_rip(const ExtractOptions &options);
// A title's sub-pictures as VobSub: BASE.idx and BASE.sub (BASE from
// options.output, title-NN by default).
int cmd_subtitles(const ExtractOptions &options);

}  // namespace kestrel::tool
