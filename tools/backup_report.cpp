// What a backup says once it has copied: which blocks did not read and what
// they hit when played, and whether the copy has the disc's identifier.
// From the maps and the copy alone: the damaged disc is not read again.
#include "backup_report.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "damage_places.h"
#include "scrambled.h"

namespace kestrel::tool {

namespace {

namespace fs = std::filesystem;

// "block 5" or "blocks 5-7".
std::string blocks_text(int64_t first, int64_t last) {
  if (first == last) return "block " + std::to_string(first);
  return "blocks " + std::to_string(first) + "-" + std::to_string(last);
}

// Calls `each(first, last)` for every run of blocks whose state `wanted`
// accepts.
template <typename Wanted, typename Each>
void for_each_run(const FileMap &file, Wanted wanted, Each each) {
  const auto blocks = static_cast<int64_t>(file.blocks.size());
  for (int64_t b = 0; b < blocks;) {
    if (!wanted(file.blocks[static_cast<std::size_t>(b)])) {
      ++b;
      continue;
    }
    int64_t end = b;
    while (end + 1 < blocks && wanted(file.blocks[static_cast<std::size_t>(end + 1)])) ++end;
    each(b, end);
    b = end + 1;
  }
}

// The disc identifier of a disc, or "" when it has none.
std::string disc_id(disc_reader_t *reader) {
  unsigned char id[16];
  return DVDDiscID(reader, id) == 0 ? hex(id, sizeof id) : "";
}

// Where an output file's blocks lie in the disc's video: the title set, the
// domain, and the sector of the video its first block is.
struct VideoPlace {
  int set = 0;
  read_domain_t domain = READ_DOMAIN_IFO;
  uint32_t offset = 0;
};

std::map<std::string, VideoPlace> video_places(const std::vector<DiscFile> &plan) {
  std::map<std::string, VideoPlace> places;
  for (const DiscFile &file : plan) {
    if (file.domain != READ_DOMAIN_MENU_VOB && file.domain != READ_DOMAIN_TITLE_VOB) continue;
    int64_t offset = 0;
    for (const Part &part : file.parts) {
      places[part.name] = {file.title, file.domain, static_cast<uint32_t>(offset)};
      offset += part.size / DVD_BLOCK_LEN;
    }
  }
  return places;
}

// The report of what did not read, from the maps alone: a run that went on
// from a map says what an uninterrupted one says.  Each lost run of a video
// object is named by what it hits: titles, chapters and times, menus, or
// nothing that plays.  The names come from the copy alone, opened as a disc
// at the first lost block of a video object: its information files hold the
// blocks taken from their backups, and the damaged disc is not read again.
// Returns the blocks lost.
}  // namespace

int64_t report_damage(const std::vector<FileMap> &maps, const std::vector<DiscFile> &plan,
                      const fs::path &directory) {
  const std::map<std::string, VideoPlace> places = video_places(plan);
  ReaderPtr copy;
  std::optional<DamagePlaces> named;
  const auto name_damage = [&](const std::string &file, int64_t first, int64_t last) {
    const auto place = places.find(file);
    if (place == places.end()) return;
    if (!named) {
      try {
        copy = open_disc(directory.string());
      } catch (const Failure &) {
      }
      named.emplace(copy.get());
    }
    const VideoPlace &p = place->second;
    for (const std::string &line :
         named->describe(p.set, p.domain, p.offset + static_cast<uint32_t>(first),
                         p.offset + static_cast<uint32_t>(last)))
      std::fprintf(stderr, "kestrel:   %s\n", line.c_str());
  };
  for (const FileMap &m : maps)
    for_each_run(
        m, [](BlockState s) { return s == BlockState::kBorrowed; },
        [&](int64_t first, int64_t last) {
          std::fprintf(stderr, "kestrel: %s: %s unreadable, taken from %s\n", m.name.c_str(),
                       blocks_text(first, last).c_str(), m.borrowed_from.c_str());
        });
  int64_t lost = 0;
  for (const FileMap &m : maps)
    for_each_run(m, is_lost, [&](int64_t first, int64_t last) {
      std::fprintf(stderr, "kestrel: %s: %s unreadable, written as zeros\n", m.name.c_str(),
                   blocks_text(first, last).c_str());
      name_damage(m.name, first, last);
      lost += last - first + 1;
    });
  return lost;
}

namespace {

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string> &items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i)
    text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return text;
}

// Whether the copy's information file `a` and its twin `b` hold the same
// bytes in every block that both read from the disc.
bool twins_agree(const fs::path &directory, const FileMap &a, const FileMap &b) {
  std::ifstream in_a(directory / a.name, std::ios::binary),
      in_b(directory / b.name, std::ios::binary);
  if (!in_a || !in_b) return false;
  std::vector<char> block_a(DVD_BLOCK_LEN), block_b(DVD_BLOCK_LEN);
  for (std::size_t k = 0; k < a.blocks.size() && k < b.blocks.size(); ++k) {
    if (a.blocks[k] != BlockState::kCopied || b.blocks[k] != BlockState::kCopied) continue;
    const auto at = static_cast<std::streamoff>(k) * DVD_BLOCK_LEN;
    in_a.seekg(at);
    in_b.seekg(at);
    in_a.read(block_a.data(), DVD_BLOCK_LEN);
    in_b.read(block_b.data(), DVD_BLOCK_LEN);
    if (in_a.gcount() != in_b.gcount() ||
        !std::equal(block_a.begin(), block_a.begin() + in_a.gcount(), block_b.begin()))
      return false;
    in_a.clear();
    in_b.clear();
  }
  return a.size == b.size;
}

// Whether the copy has the disc's identifier, said as a line; false when it
// differs or cannot be known.  The identifier digests the information files
// (a damaged video object does not change it).  When every block of them
// read from the disc, the disc's is read again, without a failing read, and
// compared with the copy's.  When a block did not read, the disc has no
// identifier to compare with: the copy's is computed from its information
// files and said to be the disc's only as far as it is: the block taken
// from the backup file stands for the lost one, which the two files' other
// blocks either back (they agree) or not.  A block lost in both files is
// zeros in the copy, whose identifier is then not the disc's.  The copy is
// read from its VIDEO_TS alone: stray files beside it in the output
// directory are no part of it.
}  // namespace

void report_scrambled(const fs::path &directory) {
  ReaderPtr copy;
  try {
    copy = open_disc(directory.string());
  } catch (const Failure &) {
    return;
  }
  const std::vector<ScrambleSample> samples =
      sample_title_sets(copy.get(), first_cells(copy.get()));
  std::vector<std::string> sets;
  for (std::size_t set = 1; set < samples.size(); ++set)
    if (samples[set].scrambled > 0)
      sets.push_back(std::to_string(set) + " (" + std::to_string(samples[set].scrambled) + " of " +
                     std::to_string(samples[set].packs) + " packs sampled)");
  if (sets.empty()) return;
  std::fprintf(stderr,
               "kestrel: the copy is scrambled (CSS), as the disc is: title set%s %s; kestrel "
               "copies the bytes as they are and does not descramble them\n",
               sets.size() == 1 ? "" : "s", listed(sets).c_str());
}

bool check_identifier(disc_reader_t *reader, const std::vector<FileMap> &maps,
                      const fs::path &directory, bool quiet) {
  std::vector<std::string> borrowed, lost, twins;
  bool agree = true;
  for (const FileMap &m : maps) {
    if (!m.name.ends_with(".IFO")) continue;
    bool any_borrowed = false;
    for_each_run(
        m, [](BlockState s) { return s == BlockState::kBorrowed; },
        [&](int64_t first, int64_t last) {
          borrowed.push_back(m.name + " " + blocks_text(first, last));
          any_borrowed = true;
        });
    for_each_run(m, is_lost, [&](int64_t first, int64_t last) {
      lost.push_back(m.name + " " + blocks_text(first, last));
    });
    if (!any_borrowed) continue;
    twins.push_back(m.borrowed_from);
    const auto twin = std::find_if(maps.begin(), maps.end(),
                                   [&](const FileMap &t) { return t.name == m.borrowed_from; });
    if (twin == maps.end() || !twins_agree(directory, m, *twin)) agree = false;
  }
  const auto copy_id = [&] {
    ReaderPtr copy;
    try {
      copy = open_disc(directory.string());
    } catch (const Failure &) {
    }
    return copy ? disc_id(copy.get()) : std::string();
  };
  if (!lost.empty()) {
    std::fprintf(stderr,
                 "kestrel: the copy's disc identifier is not the disc's: %s %s zeros in it\n",
                 listed(lost).c_str(), lost.size() == 1 ? "is" : "are");
    return false;
  }
  if (!borrowed.empty()) {
    const std::string got = copy_id();
    if (got.empty()) {
      std::fprintf(stderr, "kestrel: the copy's disc identifier cannot be computed\n");
      return false;
    }
    if (!quiet)
      std::printf("disc identifier %s, the copy's: not checked against the disc's\n", got.c_str());
    const bool one = borrowed.size() == 1;
    std::fprintf(stderr,
                 "kestrel: the disc's identifier cannot be read, as %s %s not read: the copy's, "
                 "with %s from %s, was not checked against it (%s)\n",
                 listed(borrowed).c_str(), one ? "does" : "do", one ? "that block" : "those blocks",
                 listed(twins).c_str(),
                 agree ? "the backup files agree with the information files in every block both "
                         "read"
                       : "the backup files differ from the information files in blocks both read, "
                         "so it may not be the disc's");
    return true;
  }
  const std::string expected = disc_id(reader);
  if (expected.empty()) {
    std::fprintf(stderr,
                 "kestrel: the disc has no identifier, so the copy was not checked against it\n");
    return true;
  }
  const std::string got = copy_id();
  if (got != expected) {
    std::fprintf(stderr, "kestrel: the copy's disc identifier %s differs from the disc's %s\n",
                 got.empty() ? "cannot be computed" : got.c_str(), expected.c_str());
    return false;
  }
  if (!quiet) std::printf("disc identifier %s, the same as the disc's\n", got.c_str());
  return true;
}

}  // namespace kestrel::tool
