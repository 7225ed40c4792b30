// A title's sub-pictures found by reading its video: for each sub-picture
// stream the chain makes available, every subtitle shown, when it is shown
// (in the title's play-order time) and whether it is forced.  `kestrel
// scan` reports it; rip and subtitles ask it before they write (which tracks
// are forced), through the same reader extract uses (title_blocks.h), so
// that damage stops it where it stops them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "progress.h"
#include "title_request.h"
#include "tool.h"

namespace kestrel::tool {

struct ScannedSubtitle {
  // 90 kHz ticks from the start of the chapters read; end -1 when no
  // command stops it (it stays until the next one).
  int64_t start = 0, end = -1;
  bool forced = false;
};

struct ScannedStream {
  int number = 0;                          // from 1, as info numbers sub-picture streams
  int id = 0;                              // the MPEG sub-stream id read (0x20 to 0x3F)
  std::string language;                    // the disc's two letters, "" when none
  std::vector<ScannedSubtitle> subtitles;  // in the order read
  int unreadable = 0;                      // units whose bytes cannot be read, left out
  int forced() const;
  // Some subtitles, every one of them forced.
  bool all_forced() const { return !subtitles.empty() && forced() == int(subtitles.size()); }
};

// A title's sub-picture streams as the disc lists them, for the display
// mode its picture is shown in (4:3, or 16:9 shown wide): numbers, ids and
// languages, no subtitles yet.
std::vector<ScannedStream> subpicture_streams(disc_reader_t *reader, const std::string &disc,
                                              int title);

// Reads `played` (at its first chapter, as open_played leaves it; `request`
// names the disc, title and angle) to the end of its last chapter and fills
// each of `streams` with its subtitles.  `between` is called before each
// read (where a command answers a signal); the bytes read are added to
// `progress`.  Throws Failure where reading stops on damage.
void scan_subpictures(std::vector<ScannedStream> &streams, const ReaderPtr &reader,
                      const TitleRequest &request, const PlayedTitle &played, Progress &progress,
                      const std::function<void()> &between);

// What a command that writes sub-picture tracks asks first: the title
// opened again (from the chapters `request` asks for) and scanned, with a
// progress line of its own unless quiet.  Damage ends the scan without a
// failure, the subtitles before it found: the command meets the damage
// where its own reading does, and says it there.
std::vector<ScannedStream> scan_before_writing(const ReaderPtr &reader, const TitleRequest &request,
                                               const std::function<void()> &between);

}  // namespace kestrel::tool
