// Scrambled video, recognised and said, never descrambled.
//
// A commercial disc's video is usually scrambled (CSS): the payload of its
// PES packets is enciphered, and each packet says so in its own header, in
// the two PES_scrambling_control bits.  kestrel reads discs as they are: a
// scrambled title would give a file of noise, so the commands that write a
// title refuse it in one line, and info and backup say where it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "title_request.h"
#include "tool.h"

namespace kestrel::tool {

enum class PackScrambling {
  kNotPack,    // the block does not start as an MPEG-2 program stream pack
  kClear,      // no PES packet in it says its payload is scrambled
  kScrambled,  // a PES packet in it has non-zero scrambling control bits
};

// How the pack in `block` (`size` bytes, a DVD block is 2048) is scrambled:
// the pack header and its stuffing, then packet after packet, each offset
// checked against `size`.  The system header, padding and private stream 2
// (the navigation packets) carry no scrambling bits; a packet whose length
// runs past the block ends the walk.
PackScrambling pack_scrambling(const unsigned char *block, std::size_t size);

// The index of the first of `count` 2048-byte blocks that is a scrambled
// pack, or -1.
int32_t first_scrambled(const unsigned char *blocks, int32_t count);

// Packs looked at and how many were scrambled; the first scrambled one's
// sector in the video.
struct ScrambleSample {
  int packs = 0;
  int scrambled = 0;
  uint32_t first_scrambled = 0;
  ScrambleSample &operator+=(const ScrambleSample &other);
};

// How many blocks a sample reads at each place: a VOBU's navigation pack and
// the packs after it, well inside the first VOBU of a cell.
inline constexpr int32_t kSampleBlocks = 8;

// Samples the video of title set `set` (0: the video manager), its menus'
// or its titles' as `domain` says: kSampleBlocks blocks from each sector of
// `starts`.  A block that cannot be read is not counted.
ScrambleSample sample_scrambling(disc_reader_t *reader, int set, read_domain_t domain,
                                 const std::vector<uint32_t> &starts);

// The most cells of a title set info and backup sample.
inline constexpr std::size_t kSampledCells = 4;

// Where a title set is sampled from: the first cells of its titles, at
// most kSampledCells of them, by title set ([0] unused), from the disc's
// play orders.
std::vector<std::vector<uint32_t>> first_cells(disc_reader_t *reader);
// Adds `sector` to `cells` when it is new and there is room.
void add_first_cell(std::vector<uint32_t> &cells, uint32_t sector);

// The sample of each title set (by number; [0] unused) at `starts`, the
// sectors first_cells gives; an empty sample where nothing could be read.
std::vector<ScrambleSample> sample_title_sets(disc_reader_t *reader,
                                              const std::vector<std::vector<uint32_t>> &starts);

// The line of a scrambled title or menu that a command will not write:
// "DISC: title 1 is scrambled (CSS) at sector S WHERE: kestrel reads ...".
Failure scrambled_failure(const std::string &disc, const std::string &what, uint32_t sector,
                          const std::string &where = "");

// Before anything is written: samples the first blocks `played` reads (as
// open_played leaves it), and throws scrambled_failure when one is
// scrambled.  Every block read later is checked as it is read
// (TitleBlocks), so a title scrambled past its start fails too.
void refuse_scrambled(const ReaderPtr &reader, const TitleRequest &request,
                      const PlayedTitle &played);

}  // namespace kestrel::tool
