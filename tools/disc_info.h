// What `kestrel info` tells about a disc, gathered through the public API
// into plain values, then written as text or as JSON.
#pragma once

#include <cstdint>
#include <cstdio>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "scrambled.h"
#include "title_evidence.h"
#include "tool.h"

namespace kestrel::tool {

// A playing time as the disc counts it: whole frames at a nominal rate of 25
// (PAL) or 30 (NTSC) frames a second, and the same time in 90 kHz ticks.  An
// NTSC frame lasts 1001/30000 s (3003 ticks), so its hours, minutes and
// seconds are frame counts, not clock time; ticks keep sums exact, and
// seconds are made from them only when written.
struct DiscTime {
  int64_t frames = 0;  // (((h * 60 + m) * 60 + s) * rate + f)
  int rate = 0;        // 25 or 30; 0 for a time of nothing, which has none
  int64_t ticks = 0;   // 90 kHz

  // A stored time, through the library's kestrel_time_frames and
  // kestrel_time_pts.  Empty when a digit is not decimal or the rate code is
  // neither of the two.
  static std::optional<DiscTime> from_bcd(const bcd_time_t &time);

  double seconds() const { return static_cast<double>(ticks) / 90000; }
  // Real time, "hh:mm:ss.mmm", to the nearest millisecond.
  std::string clock() const;
  // The disc's own frame-exact form, as timecodes are written: "hh:mm:ss:ff".
  std::string timecode() const;
};

// 90 kHz ticks as "hh:mm:ss." and `digits` digits of a second (3:
// milliseconds, 9: nanoseconds), rounded to the nearest.
std::string clock_text(int64_t ticks, int digits);

struct VideoInfo {
  std::string coding;    // "MPEG-1", "MPEG-2"
  std::string standard;  // "NTSC", "PAL"
  std::string aspect;    // "4:3", "16:9"
  std::string display;   // permitted display modes of a 16:9 picture
  int width = 0, height = 0;
  // Frames a second, exactly: 25/1 (PAL) or 30000/1001 (NTSC).
  int rate_numerator = 0, rate_denominator = 1;
  double frame_rate() const { return double(rate_numerator) / rate_denominator; }
  bool film = false;  // film (progressive source) rather than camera
  bool letterboxed = false;
};

struct AudioInfo {
  int number = 0;        // 1-based, as a player's audio menu counts
  std::string coding;    // "AC-3", "MPEG-1", "MPEG-2", "LPCM", "DTS", "SDDS"
  std::string language;  // "" when none is recorded
  int channels = 0;
  int sample_rate = 0;      // Hz; 0 when the code is reserved
  int bits = 0;             // LPCM only: bits per sample
  std::string content;      // "normal", "visually impaired", ...
  std::string application;  // "", "karaoke", "surround"
};

struct SubpictureInfo {
  int number = 0;  // 1-based
  std::string language;
  std::string content;  // "normal", "large", "children", "forced", ...
};

// One program chain of a menu language unit, with the coordinates that
// `kestrel extract --menu` takes: "SET:UNIT:PGC".
struct MenuChain {
  int pgc = 0;
  std::string menu;  // the entry it is ("root", ...), or "" for none
  std::string coordinates;
  bool commands_only = false;  // no cells: navigation commands alone, no video
};

// The menus of one language unit of a menu table: the kinds that have an
// entry program chain, and every chain.  Units may name one program chain
// table between them: the first lists its chains, the others name it
// (`shares`) and list none, so that a table is shown once however many
// units name it.
struct MenuLanguage {
  int unit = 0;  // from 1
  std::string language;
  std::vector<std::string> menus;  // "title", "root", "subpicture", "audio", "angle", "chapter"
  std::vector<MenuChain> chains;
  int shares = 0;  // the earlier unit whose table this one names, or 0
};

struct ChapterInfo {
  int number = 0;
  int program_chain = 0, program = 0;
  bool angle_block = false;  // it plays an angle block: --angle changes it
  std::optional<DiscTime> start, duration;
};

struct TitleSetInfo {
  int number = 0;
  bool readable = false;  // its information file opened
  VideoInfo video;
  std::vector<AudioInfo> audio;
  std::vector<SubpictureInfo> subpictures;
  std::vector<MenuLanguage> menus;
  bool streams_known = false;  // its streams came from a title's record
  // The packs sampled at the start of its titles' first cells, and how many
  // of them are scrambled (add_scrambling); none where nothing was read.
  std::optional<ScrambleSample> scrambling;
};

// The MPEG stream id a sub-picture stream plays as in one display mode:
// "4:3", or for 16:9 video "wide", "letterbox" and "pan-scan".
struct SubpictureId {
  std::string mode;
  int id = 0;
};

struct TitleInfo {
  int number = 0;
  int title_set = 0, title_in_set = 0;
  int angles = 0;
  std::optional<DiscTime> duration;
  std::vector<ChapterInfo> chapters;  // those played: at most 999
  int listed_chapters = 0;            // what the chapter table lists
  // The stream ids of the title set's audio and sub-picture streams (in their
  // order) as the title's first program chain numbers them: audio AC-3 0x80+n,
  // DTS 0x88+n, LPCM 0xA0+n, MPEG 0xC0+n; sub-pictures 0x20+n per display
  // mode.  Empty where the chain does not make the stream available.
  std::vector<std::optional<int>> audio_ids;
  std::vector<std::vector<SubpictureId>> subpicture_ids;
  // The sixteen colours its sub-pictures are drawn with, 0xRRGGBB; empty
  // when the chain cannot be read.
  std::vector<uint32_t> palette;
  std::string problem;  // why the title set told nothing, if it did not
  // The cells it plays at angle 1, in play order, and how they compare with
  // the other titles'.
  std::vector<CellSpan> cells;
  TitleEvidence evidence;
};

struct DiscInfo {
  std::string path;
  std::string mode;  // "image" or "directory"
  std::optional<std::string> udf_volume_identifier, udf_volume_set_identifier,
      iso_volume_set_identifier;
  std::optional<std::string> disc_id;
  std::string provider;
  int title_set_count = 0;
  // The regions (1 to 8) the disc may be played in: those its region mask
  // does not exclude.
  std::vector<int> regions;
  // The bytes of the disc's DVD-Video files (information files, backups,
  // video objects), the same for an image and a copy of it in a directory.
  uint64_t size = 0;
  std::vector<MenuLanguage> menus;  // the video manager's
  std::vector<TitleInfo> titles;
  std::vector<TitleSetInfo> title_sets;
  // What was left out because the disc claims more than the format allows.
  std::vector<std::string> notes;
  // The title that plays longest (the first of equals), the one a ripper
  // takes for the main feature; 0 when no title's length is known.
  int longest_title = 0;
  // Where first play and the title menu lead, and the main feature.
  std::vector<JumpTarget> jump_targets;
  MainFeature main_feature;
  // The titles the disc lists (at most 99), even when fewer are shown.
  std::size_t title_count = 0;
};

// A title set's video and audio, from the library's records, as info shows
// them.
VideoInfo video_info(const kestrel_video_t &video);
AudioInfo audio_info(const kestrel_audio_t &audio);

// Reads everything `info` shows; throws Failure when the video manager does
// not open, as nothing else can then be found.
DiscInfo collect_disc_info(const ReaderPtr &reader, const std::string &path);
// One title (1 to 99) with its chapters, as info shows it; Failure when the
// disc has no such title or its title set cannot be read.
TitleInfo collect_title(const ReaderPtr &reader, const std::string &path, int number);

// Leaves out the titles known to play less than `seconds`, and says so in a
// note.  The main feature is still chosen among all titles.
void leave_out_short_titles(DiscInfo &info, double seconds);

// Samples each title set's video for scrambled packs (sample_title_sets).
void add_scrambling(DiscInfo &info, disc_reader_t *reader);

// What `info` reads of a whole disc: collect_disc_info, then the scrambling
// sample.  `path` is the disc as the document names it.
DiscInfo read_disc_info(const ReaderPtr &reader, const std::string &path);

// The title set numbered `number`, or null when the disc has none.
const TitleSetInfo *find_title_set(const DiscInfo &info, int number);

// What the JSON document's "version" member says: the name of its schema,
// installed with the tool as kestrel-info.schema.json.
inline constexpr const char *kInfoSchema = "kestrel-info/2";

// What marks a title where info and titles list it: " (main feature)", or
// how it relates to other titles (" (duplicate of title 5)", " (shuffle of
// titles 2-8)"), then whether it plays others in a row.
std::string title_marks(const DiscInfo &info, const TitleInfo &t);

void write_info_text(const DiscInfo &info, std::FILE *out);
// The JSON document, written as it is made.
void write_info_json(const DiscInfo &info, std::FILE *out);
// The same document as text, for a program that takes it whole (the Python
// package's Disc.info()).
std::string info_json_text(const DiscInfo &info);
// The document of a failure: {"version", "disc", "error": {"message"}}.
void write_info_json_error(const std::string &disc, const std::string &message, std::FILE *out);

}  // namespace kestrel::tool
