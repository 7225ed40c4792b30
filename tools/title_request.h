// What a command that writes a title asks for (extract, rip, subtitles): the
// disc, a title and angle or a menu, a range of chapters, where the output
// goes; and that title or menu opened, put at the first chapter asked for.
// The module kestrel-av shares these records with the tool (it checks their
// size before running), so they are the same for all three commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tool.h"

namespace kestrel::tool {

// A menu's coordinates: title set (0, the video manager), language unit and
// program chain in that unit's table.
struct MenuCoordinates {
  int set = 0, unit = 0, pgc = 0;
};

// A title writer's command line, as given.
struct TitleRequest {
  std::string disc;
  int title = 0;
  int angle = 1;
  int first_chapter = 0;            // 0: every chapter
  std::optional<int> last_chapter;  // none: to the last chapter
  std::optional<MenuCoordinates> menu;
  std::string output;  // empty: standard output (extract) or a default name
  bool quiet = false;
  bool force = false;  // replace an output file that exists
  // rip's several files (rip_many.h): every title worth a file (--all, with
  // the play-all titles too, and only those within the durations, in
  // seconds, 0 for no bound), or one file per chapter (--split-chapters);
  // `jobs` files at once (0: two where there are two cores).
  bool all = false;
  bool include_play_all = false;
  double min_duration = 0, max_duration = 0;
  bool split_chapters = false;
  int jobs = 0;
  // rip: a track of its forced subtitles alone for each sub-picture stream
  // with some but not all of them forced.
  bool forced_track = false;
  // --keep-going: damaged video is skipped, to the next VOBU, and reported
  // at the end, instead of stopping the command.
  bool keep_going = false;
};

// A title's (or menu's) stream, opened and put at the first chapter asked
// for: the last chapter it plays, and the bytes of the chapters played.
struct PlayedTitle {
  StreamPtr stream;
  std::string what;   // "title 1", "menu 0:1:1"
  bool menu = false;  // a menu's chapters are its programs
  int first = 1, last = 0;
  int64_t bytes = 0;
};
// Throws Failure, one line, when the title, its angle, the menu or a chapter
// is not there, or the stream cannot be played (the library's cause).
PlayedTitle open_played(const ReaderPtr &reader, const TitleRequest &options);

// The line for a stream that stopped where `at` stood: the sector, the
// chapter (a menu's program) and the time into the title, and why as the
// library said it.
Failure stream_stopped(const ReaderPtr &reader, const std::string &disc, const PlayedTitle &played,
                       const kestrel_stream_position_t &at);

// --chapters as given: "A" (that chapter), "A-B" or "A-" (A to the last).
// False when the text is none of these, or B comes before A.
bool parse_chapter_range(const std::string &text, int &first, std::optional<int> &last);

}  // namespace kestrel::tool
