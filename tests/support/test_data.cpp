/*
 * Parses the recorded text lines about the test discs and serves the results. load reads the facts
 * and load_with_probe adds the probe lines; the disc accessors keep their result in function-local
 * statics, so parsing happens on first use and the returned references stay valid.
 * probed_title_sets and asked_title_sets work on the stored word lists again at each call. Meaning
 * depends on a word's position in its line, so the readers here and the recorded lines must change
 * together.
 */
#include "test_data.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kestrel::test {
namespace {

std::vector<std::string> words(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

DiscFacts load(const std::string &facts_path, const std::string &name, const std::string &dir) {
  std::ifstream in(facts_path);
  if (!in) throw std::runtime_error("cannot read " + facts_path);
  DiscFacts facts;
  facts.name = name;
  // Set before parsing because image() and directory() build their paths on it; a "dir" line in
  // the facts would replace it.
  facts.values["dir"] = dir;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto w = words(line);
    facts.lines.push_back(w);
    // Without a space, find gives npos, so the whole line becomes the key and its value is empty.
    const auto space = line.find(' ');
    const std::string key = line.substr(0, space);
    if (key == "file") {
      FileFact f{w.at(1), std::stoull(w.at(2)), 0, {}};
      // A fourth word of 32 characters is taken as the MD5; a word of another length must be the
      // decimal number of the first block.
      if (w.at(3).size() == 32)
        f.md5 = w.at(3);
      else
        f.extent = static_cast<uint32_t>(std::stoul(w.at(3)));
      facts.files.push_back(f);
    } else if (key == "title") {
      // The numbers are words 1, 3, 5, 7 and 9; the words between them are skipped unchecked.
      facts.titles.push_back({std::stoi(w.at(1)), std::stoi(w.at(3)), std::stoi(w.at(5)),
                              std::stoi(w.at(7)), std::stoi(w.at(9))});
    } else if (key == "button") {
      // Words 1 to 6 are the menu, the number and the corners; the neighbours up, down, left and
      // right follow at 8, 10, 12 and 14.
      facts.buttons.push_back({w.at(1), std::stoi(w.at(2)), std::stoi(w.at(3)), std::stoi(w.at(4)),
                               std::stoi(w.at(5)), std::stoi(w.at(6)), std::stoi(w.at(8)),
                               std::stoi(w.at(10)), std::stoi(w.at(12)), std::stoi(w.at(14))});
    } else {
      // A repeated key keeps its last value here, while lines keeps every occurrence.
      facts.values[key] = space == std::string::npos ? "" : line.substr(space + 1);
    }
  }
  return facts;
}

// An authored disc's facts and what ffprobe saw in it.
DiscFacts load_with_probe(const std::string &name) {
  DiscFacts d = load(source_data_dir() + "/" + name + ".facts", name, data_dir());
  // A probe file that cannot be opened is no error: the loop reads nothing and probe stays empty.
  std::ifstream probe(source_data_dir() + "/" + name + ".probe");
  for (std::string line; std::getline(probe, line);)
    if (!line.empty() && line[0] != '#') d.probe.push_back(words(line));
  return d;
}

// Empty text gives no parts, and a trailing separator adds no empty part at the end.
std::vector<std::string> split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

}  // namespace

std::map<int, ProbedVideo> probed_title_sets(const DiscFacts &disc) {
  // Turns a rate such as "30000/1001" into about 29.97.
  const auto fraction = [](const std::string &text) {
    const auto slash = text.find('/');
    return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
  };
  std::map<int, ProbedVideo> out;
  for (const auto &w : disc.probe) {
    // The first line about a set creates its entry, and later lines fill in the same one.
    ProbedVideo &p = out[std::stoi(w.at(1))];
    const std::vector<std::string> rest(w.begin() + 3, w.end());
    if (w.at(2) == "video") {
      p.codec = w.at(3);
      p.size = w.at(4);
      p.dar = w.at(6);
      p.rate_text = w.at(8);
      p.rate = fraction(w.at(8));
      p.frames = std::stoi(w.at(10));
    } else if (w.at(2) == "keyframes") {
      for (const auto &k : rest) p.keyframes.push_back(std::stoi(k));
    } else if (w.at(2) == "audio") {
      p.audio.push_back(rest);
    } else if (w.at(2) == "subtitle") {
      p.subtitles.push_back(rest);
    }
  }
  return out;
}

std::map<int, AskedTitleSet> asked_title_sets(const DiscFacts &disc) {
  std::map<int, AskedTitleSet> out;
  for (const auto &w : disc.lines) {
    // In "vts 1 video pal 4:3 audio ac3:en,lpcm:fr subp en,fr menu yes" the standard is word 3,
    // the aspect 4, the audio list 6, the sub-picture list 8 and the menu answer 10. Ten words
    // cover the indices up to 9, so word 10 needs its own check below.
    if (w.size() < 10 || w[0] != "vts" || w[2] != "video") continue;
    AskedTitleSet &a = out[std::stoi(w[1])];
    a.standard = w[3];
    a.aspect = w[4];
    for (const auto &stream : split(w[6], ',')) {
      const auto colon = stream.find(':');
      a.audio.emplace_back(stream.substr(0, colon), stream.substr(colon + 1));
    }
    if (w[8] != "-") a.subpictures = split(w[8], ',');
    a.menu = w.size() > 10 && w[10] == "yes";
  }
  return out;
}

// The environment variable takes precedence over the path compiled in.
std::string data_dir() {
  const char *dir = std::getenv("KESTREL_TEST_DATA_DIR");
  return dir ? dir : KESTREL_TEST_DATA_DIR;
}

std::string source_data_dir() { return KESTREL_SOURCE_DATA_DIR; }

const std::string &DiscFacts::value(const std::string &key) const {
  auto it = values.find(key);
  if (it == values.end()) throw std::out_of_range(name + " has no fact " + key);
  return it->second;
}

// The pointer refers into files, so it lasts only as long as that vector is unchanged; an unknown
// name gives nullptr.
const FileFact *DiscFacts::file(const std::string &file_name) const {
  for (const auto &f : files)
    if (f.name == file_name) return &f;
  return nullptr;
}

std::string DiscFacts::image() const { return value("dir") + "/" + name + ".iso"; }
std::string DiscFacts::directory() const { return value("dir") + "/" + name; }
std::string DiscFacts::video_ts() const { return directory() + "/VIDEO_TS"; }

const std::vector<DiscFacts> &authored_discs() {
  static const std::vector<DiscFacts> discs = [] {
    std::vector<DiscFacts> out;
    for (const char *name : {"sample", "ntsc", "many"}) out.push_back(load_with_probe(name));
    return out;
  }();
  return discs;
}

const DiscFacts &rip_disc() {
  static const DiscFacts disc = load_with_probe("rip");
  return disc;
}

const DiscFacts &decoy_disc() {
  static const DiscFacts disc = load_with_probe("decoy");
  return disc;
}

const DiscFacts &episodes_disc() {
  static const DiscFacts disc = load_with_probe("episodes");
  return disc;
}

const DiscFacts &forced_disc() {
  static const DiscFacts disc = load_with_probe("forced");
  return disc;
}

std::vector<unsigned> rip_palette() {
  std::vector<unsigned> colours;
  std::ifstream in(source_data_dir() + "/rip.palette");
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) colours.push_back(unsigned(std::stoul(line, nullptr, 16)));
  return colours;
}

// Searches authored_discs() alone, so the discs with accessors of their own, such as "rip", throw
// here.
const DiscFacts &authored_disc(const std::string &name) {
  for (const auto &d : authored_discs())
    if (d.name == name) return d;
  throw std::out_of_range("no authored disc " + name);
}

const std::vector<DiscFacts> &real_discs() {
  static const std::vector<DiscFacts> discs = [] {
    std::vector<DiscFacts> out;
    // These go through load without a probe file, and their "dir" is the real folder below the
    // data directory.
    for (const char *name : {"shadok1", "idiocracy"})
      out.push_back(
          load(source_data_dir() + "/real/" + name + ".facts", name, data_dir() + "/real"));
    return out;
  }();
  return discs;
}

}  // namespace kestrel::test
