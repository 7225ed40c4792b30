// The backup's block map: what is known of every block of every output
// file, and its text form, the map file that lets an interrupted backup go on
// where it stopped.  No I/O here: text in, text out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::tool {

// What is known of one block (2048 bytes; a file's last block may be short)
// of an output file.  A rescue moves each block from the first state towards
// kCopied, kBorrowed or kBad, one pass at a time.
enum class BlockState : uint8_t {
  kUntried,    // not read yet, or stepped over after failed reads
  kUntrimmed,  // in a run of blocks whose read failed as a whole
  kUnscraped,  // between the two failed edges of such a run
  kBad,        // failed when read on its own
  kCopied,     // read and written
  kBorrowed,   // an information file's block taken from its twin file
};

// One output file of the backup, as the map records it.
struct FileMap {
  enum class Status { kUntried, kPartial, kDone };
  std::string name;  // VIDEO_TS.IFO, VTS_01_1.VOB, ...
  int64_t size = 0;  // bytes
  Status status = Status::kUntried;
  // The first pass reads forward and steps over blocks after failed reads;
  // while it runs, `position` is the next block it reads and `step` how far
  // it steps after the next failure (0 after a read that worked).  The pass
  // reached: 1, then 2 once the first pass has gone through the file.
  int pass = 1;
  int64_t position = 0, step = 0;
  // One state per block, for partial and done files.
  std::vector<BlockState> blocks;
  // The file that kBorrowed blocks came from.
  std::string borrowed_from;

  // The blocks a file of `bytes` bytes holds, its last one perhaps short.
  static int64_t blocks_in(int64_t bytes);
  // A file not begun: every block untried, the first pass at its start.
  void start();
  // The bytes of the blocks in `state`.
  int64_t bytes_in(BlockState state) const;
};

// "copied" ... "borrowed": the word the map uses for a state.
const char *state_word(BlockState state);

// Whether a block is lost: neither copied from the disc nor taken from its
// twin file.
inline bool is_lost(BlockState s) { return s != BlockState::kCopied && s != BlockState::kBorrowed; }

// The map as text: a header line, then for each file a line
// "file NAME SIZE untried|partial|done", followed, for partial and done
// files, by "pass PASS POSITION STEP" and the runs of equal blocks,
// "STATE FIRST-LAST" (blocks of the file from 0), borrowed runs as
// "borrowed FIRST-LAST FROM".
std::string map_text(const std::vector<FileMap> &files);

// Why a map could not be taken.
struct MapProblem {
  enum class Kind {
    kNone,
    kUnreadable,  // a line is not what a map holds (its number in `line`)
    kOtherFiles,  // it lists other files or sizes: another disc, or another --title
  };
  Kind kind = Kind::kNone;
  int line = 0;
};

// Reads a map's text into `files`, this run's files in the order they are
// copied, which it must list with the same sizes in the same order.  Each
// file's blocks are sized by `files`, never by what the map claims.  Maps of
// the first version (copied, bad and untried runs, no pass line) are read
// too.  On a problem `files` is left as it was.
MapProblem read_map(const std::string &text, std::vector<FileMap> &files);

}  // namespace kestrel::tool
