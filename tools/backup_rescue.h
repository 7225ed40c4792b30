// The rescue passes of a backup: how one file of a scratched disc is read so
// that its failing reads, which a drive answers only after seconds of
// retrying, are as few as they can be.  What reads is copied first; a failed
// run is stepped over by a growing step; the stretches stepped over are read
// next; failed runs are narrowed from their edges; what lies between is tried
// block by block; then, if asked, the blocks that still fail are tried again.
//
// The passes work on a file's block states (backup_map.h) through a block
// source and a sink, and ask an observer before every read whether to stop:
// no printing, files, maps or signals here.  They return done, or stopped
// with the states telling where a later run goes on.
#pragma once

#include <cstdint>

#include "backup_map.h"

namespace kestrel::tool {

// Where a rescue reads: the blocks of one file of the disc.
class BlockSource {
 public:
  virtual ~BlockSource() = default;
  // Reads blocks [first, first + count) into `into` (count * 2048 bytes; the
  // file's last block may be short, and the rest of its 2048 bytes is then
  // zeros).  False when the read fails.
  virtual bool read(int64_t first, int64_t count, unsigned char *into) = 0;
};

// Where a rescue writes: the same blocks of the copy.
class BlockSink {
 public:
  virtual ~BlockSink() = default;
  // Writes blocks [first, first + count) from `data`, a short last block as
  // short as the file; throws on a failed write.
  virtual void write(int64_t first, int64_t count, const unsigned char *data) = 0;
};

// A copy from the source to the sink that the kernel makes, the bytes never
// passing through this process: far faster, but it cannot say more of a
// failure than where it stopped.
class FastCopy {
 public:
  virtual ~FastCopy() = default;
  // Copies blocks from `first`, at most `count`: returns the blocks copied,
  // with `failed` set when a read failed right after them.  0 with `failed`
  // clear when the kernel cannot copy here; reads do it then.
  virtual int64_t copy(int64_t first, int64_t count, bool &failed) = 0;
};

// The passes, as the observer and the progress line name them.
enum RescuePass : int {
  kForwardPass = 1,   // forward, stepping over failures
  kSteppedPass = 2,   // the stretches stepped over
  kTrimmingPass = 3,  // failed runs narrowed from their edges
  kScrapingPass = 4,  // each block left, once
  kRetryPass = 5,     // the blocks that still fail, again (once per retry)
};

class RescueObserver {
 public:
  virtual ~RescueObserver() = default;
  // Asked before every read: whether to stop now.  A stop comes within one
  // read, however long a failing read takes.
  virtual bool stop() = 0;
  // Before each pass (and each round of retries): the pass, and the blocks
  // it starts with to try.
  virtual void begin(int pass, int64_t blocks) = 0;
  // After every read: the pass, the blocks it tried and those it copied (0
  // when it failed).
  virtual void read(int pass, int64_t tried, int64_t copied) = 0;
};

struct RescueOptions {
  int retries = 0;            // more passes over the blocks that still fail
  int64_t run = 256;          // blocks a read asks for: 512 KiB
  int64_t max_step = 32768;   // the longest step over blocks after failures: 64 MiB
  int64_t fast_piece = 4096;  // blocks a fast copy takes at once: 8 MiB
};

enum class RescueResult { kDone, kStopped };

// Rescues `file` (its blocks and first-pass position, as a fresh start or as
// a map left them) from `source` to `sink`, with `fast` (may be null) for the
// forward pass.  Every block ends copied or bad unless the observer stops it.
RescueResult rescue(FileMap &file, BlockSource &source, BlockSink &sink, FastCopy *fast,
                    const RescueOptions &options, RescueObserver &observer);

}  // namespace kestrel::tool
