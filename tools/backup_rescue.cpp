#include "backup_rescue.h"

#include <algorithm>
#include <vector>

namespace kestrel::tool {

namespace {

constexpr std::size_t kBlock = 2048;

class Rescuer {
 public:
  Rescuer(FileMap &file, BlockSource &source, BlockSink &sink, FastCopy *fast,
          const RescueOptions &options, RescueObserver &observer)
      : file_(file),
        source_(source),
        sink_(sink),
        fast_(fast),
        options_(options),
        observer_(observer),
        buffer_(static_cast<std::size_t>(options.run) * kBlock) {}

  RescueResult run() {
    if (file_.pass == kForwardPass) {
      int64_t untried = 0;
      for (int64_t b = file_.position; b < blocks(); ++b)
        untried += state(b) == BlockState::kUntried;
      observer_.begin(kForwardPass, untried);
      if (!forward()) return RescueResult::kStopped;
      file_.pass = kSteppedPass;
    }
    if (!stepped() || !trimming() || !scraping() || !retries()) return RescueResult::kStopped;
    return RescueResult::kDone;
  }

 private:
  enum class Try { kRead, kFailed, kStopped };

  int64_t blocks() const { return static_cast<int64_t>(file_.blocks.size()); }
  BlockState state(int64_t b) const { return file_.blocks[static_cast<std::size_t>(b)]; }
  int64_t count_in(BlockState wanted) const {
    return std::count(file_.blocks.begin(), file_.blocks.end(), wanted);
  }
  void mark(int64_t first, int64_t count, BlockState state) {
    std::fill_n(file_.blocks.begin() + first, count, state);
  }
  // The first block in `state` from `from` on, and where its stretch ends
  // (the first block after it that is not): false when there is none.
  bool stretch(BlockState wanted, int64_t from, int64_t &first, int64_t &end) const {
    first = from;
    while (first < blocks() && state(first) != wanted) ++first;
    end = first;
    while (end < blocks() && state(end) == wanted) ++end;
    return first < blocks();
  }
  // Reads blocks and writes what read.
  bool read(int64_t first, int64_t count) {
    if (!source_.read(first, count, buffer_.data())) return false;
    sink_.write(first, count, buffer_.data());
    return true;
  }
  // One block on its own: copied, or bad.
  Try try_block(int pass, int64_t b) {
    if (observer_.stop()) return Try::kStopped;
    const bool ok = read(b, 1);
    mark(b, 1, ok ? BlockState::kCopied : BlockState::kBad);
    observer_.read(pass, 1, ok ? 1 : 0);
    return ok ? Try::kRead : Try::kFailed;
  }

  // 1. Forward from where the pass stands.  After a failure the blocks that
  // follow are stepped over, by a step that doubles with each failure in a
  // row: on a long scratch each failing read costs seconds, and the blocks
  // beyond are worth more than the scratch's inside.  Where the kernel can
  // copy, it does, until a read fails; that failure stands for the run from
  // there, taken as failed without reading it again.
  bool forward() {
    bool fast = fast_ != nullptr;
    int64_t at = 0, end = 0;
    while (stretch(BlockState::kUntried, file_.position, at, end)) {
      file_.position = at;
      if (observer_.stop()) return false;
      int64_t tried = 0;
      bool worked = false;
      if (fast && file_.step == 0) {
        bool failed = false;
        const int64_t copied = fast_->copy(at, std::min(end - at, options_.fast_piece), failed);
        if (copied == 0 && !failed) {
          fast = false;  // the kernel cannot copy here: reads do
          continue;
        }
        mark(at, copied, BlockState::kCopied);
        at += copied;
        file_.position = at;
        if (copied > 0) observer_.read(kForwardPass, copied, copied);
        tried = std::min(options_.run, end - at);
        if (!failed || tried == 0) continue;
        mark(at, tried, BlockState::kUntrimmed);
        observer_.read(kForwardPass, tried, 0);
      } else {
        tried = std::min(options_.run, end - at);
        worked = read(at, tried);
        mark(at, tried, worked ? BlockState::kCopied : BlockState::kUntrimmed);
        observer_.read(kForwardPass, tried, worked ? tried : 0);
      }
      if (worked) {
        file_.step = 0;
        file_.position = at + tried;
        continue;
      }
      file_.step = file_.step == 0 ? options_.run : std::min(file_.step * 2, options_.max_step);
      file_.position = std::min(blocks(), at + tried + file_.step);
    }
    file_.position = blocks();
    file_.step = 0;
    return true;
  }

  // 2. The stretches stepped over, in runs; a run that fails is left whole.
  bool stepped() {
    observer_.begin(kSteppedPass, count_in(BlockState::kUntried));
    int64_t first = 0, end = 0;
    for (int64_t from = 0; stretch(BlockState::kUntried, from, first, end); from = end) {
      for (int64_t at = first; at < end; at += options_.run) {
        if (observer_.stop()) return false;
        const int64_t count = std::min(options_.run, end - at);
        const bool worked = read(at, count);
        mark(at, count, worked ? BlockState::kCopied : BlockState::kUntrimmed);
        observer_.read(kSteppedPass, count, worked ? count : 0);
      }
    }
    return true;
  }

  // 3. Each failed run narrowed from its edges, block by block, until a block
  // fails on each side; what lies between is left for one try each.  An edge
  // next to a bad block has been narrowed already (by a run that stopped
  // there), and is not read again.
  bool trimming() {
    observer_.begin(kTrimmingPass, count_in(BlockState::kUntrimmed));
    int64_t first = 0, end = 0;
    for (int64_t from = 0; stretch(BlockState::kUntrimmed, from, first, end); from = end) {
      int64_t low = first, high = end - 1;
      if (!(low > 0 && state(low - 1) == BlockState::kBad)) {
        while (low <= high) {
          const Try t = try_block(kTrimmingPass, low++);
          if (t == Try::kStopped) return false;
          if (t == Try::kFailed) break;
        }
      }
      if (low <= high && !(high + 1 < blocks() && state(high + 1) == BlockState::kBad)) {
        while (high >= low) {
          const Try t = try_block(kTrimmingPass, high--);
          if (t == Try::kStopped) return false;
          if (t == Try::kFailed) break;
        }
      }
      if (low <= high) mark(low, high - low + 1, BlockState::kUnscraped);
    }
    return true;
  }

  // 4. Every block not yet tried on its own, once.
  bool scraping() {
    observer_.begin(kScrapingPass, count_in(BlockState::kUnscraped));
    for (int64_t b = 0; b < blocks(); ++b)
      if (state(b) == BlockState::kUnscraped && try_block(kScrapingPass, b) == Try::kStopped)
        return false;
    return true;
  }

  // 5. The blocks that still fail, once more per retry.
  bool retries() {
    for (int pass = 0; pass < options_.retries; ++pass) {
      observer_.begin(kRetryPass, count_in(BlockState::kBad));
      for (int64_t b = 0; b < blocks(); ++b)
        if (state(b) == BlockState::kBad && try_block(kRetryPass, b) == Try::kStopped) return false;
    }
    return true;
  }

  FileMap &file_;
  BlockSource &source_;
  BlockSink &sink_;
  FastCopy *fast_;
  const RescueOptions &options_;
  RescueObserver &observer_;
  std::vector<unsigned char> buffer_;
};

}  // namespace

RescueResult rescue(FileMap &file, BlockSource &source, BlockSink &sink, FastCopy *fast,
                    const RescueOptions &options, RescueObserver &observer) {
  if (file.blocks.size() != static_cast<std::size_t>(FileMap::blocks_in(file.size))) file.start();
  return Rescuer(file, source, sink, fast, options, observer).run();
}

}  // namespace kestrel::tool
