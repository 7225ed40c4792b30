// The test discs: paths to the unpacked discs and the facts recorded about
// them by the authoring tools when they were made (tests/data/*.facts).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kestrel::test {

// Where the build unpacked the discs, and where their sources and facts lie.
std::string data_dir();
std::string source_data_dir();

struct FileFact {
  std::string name;  // e.g. VTS_01_0.IFO
  uint64_t size = 0;
  uint32_t extent = 0;  // first block on the image (authored discs)
  std::string md5;      // real discs
};

struct TitleFact {
  int title = 0, vts = 0, ttn = 0, chapters = 0, angles = 0;
};

struct ButtonFact {
  std::string menu;  // "vmgm" or "vtsmN"
  int number = 0;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int up = 0, down = 0, left = 0, right = 0;
};

struct DiscFacts {
  std::string name;
  std::map<std::string, std::string> values;  // single-valued facts by key
  std::vector<FileFact> files;
  std::vector<TitleFact> titles;
  std::vector<ButtonFact> buttons;
  std::vector<std::vector<std::string>> lines;  // every line, split into words
  // What ffprobe reported about each title set's title video (NAME.probe),
  // every line split into words; empty for the real discs.
  std::vector<std::vector<std::string>> probe;

  const std::string &value(const std::string &key) const;
  const FileFact *file(const std::string &name) const;
  std::string image() const;      // the .iso
  std::string directory() const;  // the folder holding VIDEO_TS
  std::string video_ts() const;   // its VIDEO_TS
};

// The authored discs: sample, ntsc, many.
const std::vector<DiscFacts> &authored_discs();
const DiscFacts &authored_disc(const std::string &name);
// The real discs' information files: shadok1, idiocracy (directory form only).
const std::vector<DiscFacts> &real_discs();

// The disc authored for the rip (tests/data/rip.*): three separately encoded
// NTSC clips in one title.  Not among authored_discs(): its title spans
// three video objects, which the tests over those discs do not expect.
const DiscFacts &rip_disc();

// The disc authored as protected discs are (tests/data/decoy.*): eight
// titles over title 5's six cells, the others shuffled ("plays T CELLS..."
// facts), title 3 longest for repeating cells; first play jumps to title 5.
const DiscFacts &decoy_disc();

// A disc of episodes (tests/data/episodes.*): titles 1-3 play one clip
// each, title 4 plays the three in a row, title 5 in another order ("plays
// T CLIPS..." facts, a clip one cell).
const DiscFacts &episodes_disc();

// A disc of forced subtitles (tests/data/forced.*): one title of two clips
// whose timestamps start over at the join, sub-picture stream 1 holding
// forced and unforced subtitles, stream 2 forced ones only ("spu STREAM
// START END FORCED" facts, times in the title, in seconds).
const DiscFacts &forced_disc();

// What ffprobe, an independent demuxer, reported about one title set's title
// video (the "probe SET ..." lines of NAME.probe).
struct ProbedVideo {
  std::string codec, size, dar;
  std::string rate_text;  // as ffprobe writes it: "25/1", "30000/1001"
  double rate = 0;        // frames a second
  int frames = 0;
  std::vector<int> keyframes;                              // decode-order indices of GOP starts
  std::vector<std::vector<std::string>> audio, subtitles;  // ID CODEC [RATE CHANNELS]
  int nominal_rate() const { return rate_text == "25/1" ? 25 : 30; }
};
std::map<int, ProbedVideo> probed_title_sets(const DiscFacts &disc);

// What the authoring asked of each title set, by set number, from the facts'
// "vts V video pal 4:3 audio ac3:en,lpcm:fr subp en,fr menu yes" lines.
struct AskedTitleSet {
  std::string standard, aspect;                            // "pal" or "ntsc"; "4:3" or "16:9"
  std::vector<std::pair<std::string, std::string>> audio;  // format, language, in order
  std::vector<std::string> subpictures;                    // languages, in order
  bool menu = false;
};
std::map<int, AskedTitleSet> asked_title_sets(const DiscFacts &disc);

// The sixteen RGB colours (0xrrggbb) the rip disc's authoring asked for.
std::vector<unsigned> rip_palette();

}  // namespace kestrel::test
