// The backup's layers on their own: the rescue passes over a file of blocks
// in memory with planned damage, counting failing reads, and the map's text
// grammar.  No process, no shim: microseconds a case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "backup_map.h"
#include "backup_rescue.h"

namespace kestrel::tool {
namespace {

constexpr int64_t kBlock = 2048;

// A disc file in memory whose blocks in `bad` never read: a read that
// touches one fails whole, as a drive's multi-block read does.
class MemorySource : public BlockSource {
 public:
  MemorySource(int64_t blocks, std::set<int64_t> bad) : blocks_(blocks), bad_(std::move(bad)) {}
  bool read(int64_t first, int64_t count, unsigned char *into) override {
    ++reads;
    for (int64_t b = first; b < first + count; ++b)
      if (bad_.count(b) != 0) {
        ++failing;
        return false;
      }
    for (int64_t b = first; b < first + count; ++b) fill(b, into + (b - first) * kBlock);
    return true;
  }
  // Block b's bytes: its number, repeated.
  static void fill(int64_t b, unsigned char *into) {
    for (int64_t i = 0; i < kBlock; ++i) into[i] = static_cast<unsigned char>(b * 7 + i / 256);
  }
  bool bad(int64_t b) const { return bad_.count(b) != 0; }
  int64_t blocks_;
  std::set<int64_t> bad_;
  int reads = 0, failing = 0;
};

class MemorySink : public BlockSink {
 public:
  explicit MemorySink(int64_t blocks) : bytes(static_cast<std::size_t>(blocks * kBlock)) {}
  void write(int64_t first, int64_t count, const unsigned char *data) override {
    std::memcpy(bytes.data() + first * kBlock, data, static_cast<std::size_t>(count * kBlock));
  }
  std::vector<unsigned char> bytes;
};

// The kernel's copy, in memory: it copies up to the first bad block and
// fails there, as copy_file_range does.
class MemoryFastCopy : public FastCopy {
 public:
  MemoryFastCopy(MemorySource &source, MemorySink &sink) : source_(source), sink_(sink) {}
  int64_t copy(int64_t first, int64_t count, bool &failed) override {
    failed = false;
    int64_t done = 0;
    unsigned char block[kBlock];
    for (; done < count; ++done) {
      if (source_.bad(first + done)) {
        ++source_.failing;
        failed = true;
        break;
      }
      MemorySource::fill(first + done, block);
      sink_.write(first + done, 1, block);
    }
    return done;
  }

 private:
  MemorySource &source_;
  MemorySink &sink_;
};

// Stops after `after` reads (never when negative).
class CountingObserver : public RescueObserver {
 public:
  explicit CountingObserver(int after = -1) : after_(after) {}
  bool stop() override { return after_ >= 0 && reads_ >= after_; }
  void begin(int pass, int64_t blocks) override { begun.push_back({pass, blocks, 0}); }
  void read(int pass, int64_t tried, int64_t copied) override {
    ++reads_;
    if (begun.empty() || begun.back().pass != pass || tried < copied || copied < 0)
      ++misreported;
    else
      begun.back().tried += tried;
  }
  // Each pass as the rescue told it: the blocks it began with, and the
  // blocks its reads tried.
  struct Pass {
    int pass;
    int64_t blocks, tried;
  };
  std::vector<Pass> begun;
  int misreported = 0;  // reads outside a pass begun, or copying more than they tried

 private:
  int after_;
  int reads_ = 0;
};

RescueOptions small_runs() {
  RescueOptions options;
  options.run = 16;
  options.max_step = 64;
  options.fast_piece = 100;
  return options;
}

FileMap fresh(int64_t blocks) {
  FileMap file;
  file.name = "VTS_01_1.VOB";
  file.size = blocks * kBlock;
  file.start();
  return file;
}

std::set<int64_t> range(int64_t first, int64_t last) {
  std::set<int64_t> blocks;
  for (int64_t b = first; b <= last; ++b) blocks.insert(b);
  return blocks;
}

struct Damage {
  const char *label;
  std::set<int64_t> bad;
  int failing;  // failing reads of a rescue by reads alone
};

// 1,000 blocks read in runs of 16, steps up to 64.  Each count is every bad
// block once, plus the failed runs that found the damage: of the forward
// pass and of the stretches it stepped over (a run that meets the damage
// fails once for all its blocks).
std::vector<Damage> damages() {
  std::set<int64_t> alternate;
  for (int64_t b = 100; b < 200; b += 2) alternate.insert(b);
  return {
      {"none", {}, 0},
      // The run 496-511 fails; trimming finds 500 from the front and stops
      // there from the back.
      {"one block", {500}, 2},
      // The run 0-15 fails; trimming fails at 0 and at 9; 1-8 one each.
      {"the first ten", range(0, 9), 11},
      // The run 976-991 fails, then 992-999 after no step (the end is
      // near); trimming: 990 and 999; scraping: 991-998.
      {"the last ten", range(990, 999), 12},
      // Forward runs at 96, 128 and 176 fail (steps 16, 32); the stepped
      // stretches 112-127, 144-159, 160-175, 192-207 fail too; trimming
      // stops at 100 and 198; the 48 bad blocks between, one each.
      {"every other block of 100-199", alternate, 57},
      // 14 forward runs (steps 16, 32, then 64), 49 runs over what they
      // stepped over, the two edges, and the 998 blocks between.
      {"the whole file", range(0, 999), 1063},
  };
}

class Passes : public testing::TestWithParam<Damage> {};

TEST_P(Passes, EveryBadBlockFailsOnceAndEveryOtherIsCopied) {
  const Damage &d = GetParam();
  MemorySource source(1000, d.bad);
  MemorySink sink(1000);
  FileMap file = fresh(1000);
  CountingObserver observer;
  ASSERT_EQ(rescue(file, source, sink, nullptr, small_runs(), observer), RescueResult::kDone);
  EXPECT_EQ(source.failing, d.failing);
  unsigned char block[kBlock];
  for (int64_t b = 0; b < 1000; ++b) {
    const BlockState expected = d.bad.count(b) ? BlockState::kBad : BlockState::kCopied;
    ASSERT_EQ(file.blocks[static_cast<std::size_t>(b)], expected) << b;
    if (expected == BlockState::kCopied) {
      MemorySource::fill(b, block);
      ASSERT_EQ(std::memcmp(sink.bytes.data() + b * kBlock, block, kBlock), 0) << b;
    }
  }
}

// What the passes tell the progress line adds up: every pass is begun with
// the blocks it has to try, its reads say how many they tried, and the
// passes that try every block they began with (the stepped-over stretches,
// scraping, each round of retries) try each once, so that "left" reaches
// none; trimming tries no more than it began with.
TEST_P(Passes, EachPassTellsTheBlocksItTriesAndTheyAddUp) {
  const Damage &d = GetParam();
  MemorySource source(1000, d.bad);
  MemorySink sink(1000);
  FileMap file = fresh(1000);
  CountingObserver observer;
  RescueOptions options = small_runs();
  options.retries = 1;
  ASSERT_EQ(rescue(file, source, sink, nullptr, options, observer), RescueResult::kDone);
  EXPECT_EQ(observer.misreported, 0);
  ASSERT_EQ(observer.begun.size(), 5u);
  const int64_t bad = static_cast<int64_t>(d.bad.size());
  int64_t forward = 0;
  for (const auto &pass : observer.begun) {
    SCOPED_TRACE(pass.pass);
    switch (pass.pass) {
      case kForwardPass:
        EXPECT_EQ(pass.blocks, 1000);
        forward = pass.tried;
        break;
      case kSteppedPass:
        EXPECT_EQ(pass.blocks, 1000 - forward);
        EXPECT_EQ(pass.tried, pass.blocks);
        break;
      case kTrimmingPass:
        EXPECT_LE(pass.tried, pass.blocks);
        break;
      case kScrapingPass:
        EXPECT_EQ(pass.tried, pass.blocks);
        break;
      case kRetryPass:
        EXPECT_EQ(pass.blocks, bad);
        EXPECT_EQ(pass.tried, bad);
        break;
      default:
        ADD_FAILURE() << "no such pass";
    }
  }
  // The blocks of failed runs that trimming did not try are scraping's.
  EXPECT_EQ(observer.begun[2].tried + observer.begun[3].blocks, observer.begun[2].blocks);
}

// The kernel's copy costs no more: its failure stands for the run after
// the blocks it copied, which is not read again.
TEST_P(Passes, TheKernelsCopyCostsNoMoreFailingReads) {
  const Damage &d = GetParam();
  MemorySource source(1000, d.bad);
  MemorySink sink(1000);
  MemoryFastCopy fast(source, sink);
  FileMap file = fresh(1000);
  CountingObserver observer;
  ASSERT_EQ(rescue(file, source, sink, &fast, small_runs(), observer), RescueResult::kDone);
  EXPECT_LE(source.failing, d.failing);
  for (int64_t b = 0; b < 1000; ++b)
    ASSERT_EQ(file.blocks[static_cast<std::size_t>(b)],
              d.bad.count(b) ? BlockState::kBad : BlockState::kCopied)
        << b;
}

// Stopped before any of its reads, the map written and read back, then run
// again: the two runs together fail exactly as often as one uninterrupted
// run, and end in the same states.
TEST_P(Passes, AStoppedRescueGoesOnWhereItStopped) {
  const Damage &d = GetParam();
  MemorySource whole(1000, d.bad);
  MemorySink whole_sink(1000);
  FileMap reference = fresh(1000);
  CountingObserver all;
  rescue(reference, whole, whole_sink, nullptr, small_runs(), all);
  for (int stop_after = 0; stop_after < whole.reads; ++stop_after) {
    MemorySource source(1000, d.bad);
    MemorySink sink(1000);
    std::vector<FileMap> files = {fresh(1000)};
    CountingObserver first(stop_after);
    ASSERT_EQ(rescue(files[0], source, sink, nullptr, small_runs(), first), RescueResult::kStopped)
        << stop_after;
    files[0].status = FileMap::Status::kPartial;
    std::vector<FileMap> again = {fresh(1000)};
    again[0].status = FileMap::Status::kUntried;
    ASSERT_EQ(read_map(map_text(files), again).kind, MapProblem::Kind::kNone);
    CountingObserver second;
    ASSERT_EQ(rescue(again[0], source, sink, nullptr, small_runs(), second), RescueResult::kDone);
    EXPECT_EQ(source.failing, whole.failing) << "stopped after " << stop_after << " reads";
    EXPECT_EQ(again[0].blocks, reference.blocks) << stop_after;
  }
}

INSTANTIATE_TEST_SUITE_P(DamageShapes, Passes, testing::ValuesIn(damages()),
                         [](const testing::TestParamInfo<Damage> &info) {
                           std::string name;
                           for (const char c : std::string(info.param.label))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// --retries N: N more reads of each block that still fails.
TEST(Passes, RetriesReadEachBadBlockOncePerRetry) {
  MemorySource source(100, {40, 41, 42});
  MemorySink sink(100);
  FileMap file = fresh(100);
  CountingObserver observer;
  RescueOptions options = small_runs();
  rescue(file, source, sink, nullptr, options, observer);
  const int once = source.failing;
  options.retries = 2;
  rescue(file, source, sink, nullptr, options, observer);
  EXPECT_EQ(source.failing, once + 2 * 3);
}

// ---- The map's text -----------------------------------------------------------

std::vector<FileMap> two_files() {
  std::vector<FileMap> files(2);
  files[0].name = "VTS_01_0.IFO";
  files[0].size = 5 * kBlock;
  files[1].name = "VTS_01_1.VOB";
  files[1].size = 10 * kBlock + 100;  // a short last block
  return files;
}

TEST(Map, EveryStateAndThePassSurviveItsText) {
  std::vector<FileMap> files = two_files();
  files[0].status = FileMap::Status::kDone;
  files[0].start();
  files[0].pass = 2;
  files[0].blocks = {BlockState::kCopied, BlockState::kBorrowed, BlockState::kBad,
                     BlockState::kCopied, BlockState::kCopied};
  files[0].borrowed_from = "VTS_01_0.BUP";
  files[1].status = FileMap::Status::kPartial;
  files[1].start();
  files[1].position = 9;
  files[1].step = 4;
  files[1].blocks = {BlockState::kCopied,    BlockState::kUntrimmed, BlockState::kUntrimmed,
                     BlockState::kUnscraped, BlockState::kBad,       BlockState::kUntried,
                     BlockState::kCopied,    BlockState::kCopied,    BlockState::kUntried,
                     BlockState::kUntried,   BlockState::kCopied};
  const std::string text = map_text(files);
  EXPECT_EQ(text,
            "kestrel backup map 2\n"
            "file VTS_01_0.IFO 10240 done\n"
            "pass 2 0 0\n"
            "copied 0-0\n"
            "borrowed 1-1 VTS_01_0.BUP\n"
            "bad 2-2\n"
            "copied 3-4\n"
            "file VTS_01_1.VOB 20580 partial\n"
            "pass 1 9 4\n"
            "copied 0-0\n"
            "untrimmed 1-2\n"
            "unscraped 3-3\n"
            "bad 4-4\n"
            "untried 5-5\n"
            "copied 6-7\n"
            "untried 8-9\n"
            "copied 10-10\n");
  std::vector<FileMap> read = two_files();
  ASSERT_EQ(read_map(text, read).kind, MapProblem::Kind::kNone);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(read[i].blocks, files[i].blocks);
    EXPECT_EQ(read[i].status, files[i].status);
    EXPECT_EQ(read[i].pass, files[i].pass);
    EXPECT_EQ(read[i].position, files[i].position);
    EXPECT_EQ(read[i].step, files[i].step);
    EXPECT_EQ(read[i].borrowed_from, files[i].borrowed_from);
  }
}

// A map of the first version, as earlier backups wrote it, is read; what
// it did not know is refused in it.
TEST(Map, TheFirstVersionIsRead) {
  std::vector<FileMap> read = two_files();
  ASSERT_EQ(read_map("kestrel backup map 1\n"
                     "file VTS_01_0.IFO 10240 done\ncopied 0-4\n"
                     "file VTS_01_1.VOB 20580 partial\ncopied 0-3\nbad 4-4\nuntried 5-9\n",
                     read)
                .kind,
            MapProblem::Kind::kNone);
  EXPECT_EQ(read[1].blocks[4], BlockState::kBad);
  EXPECT_EQ(read[1].pass, 1);
  EXPECT_EQ(read[1].position, 0);
}

TEST(Map, WhatIsNotAMapOfTheseFilesIsRefusedAndChangesNothing) {
  const struct {
    const char *text;
    MapProblem::Kind kind;
    int line;
  } cases[] = {
      {"", MapProblem::Kind::kUnreadable, 1},
      {"kestrel backup map 3\n", MapProblem::Kind::kUnreadable, 1},
      {"kestrel backup map 2\nfile VTS_01_0.IFO 10241 done\n", MapProblem::Kind::kOtherFiles, 2},
      {"kestrel backup map 2\nfile VTS_01_1.VOB 20580 done\n", MapProblem::Kind::kOtherFiles, 2},
      {"kestrel backup map 2\nfile VTS_01_0.IFO 10240 done\n", MapProblem::Kind::kOtherFiles, 2},
      {"kestrel backup map 2\nfile VTS_01_0.IFO 10240 finished\n", MapProblem::Kind::kUnreadable,
       2},
      {"kestrel backup map 2\nfile VTS_01_0.IFO 10240 done\ncopied 0-5\n",
       MapProblem::Kind::kUnreadable, 3},
      {"kestrel backup map 2\nfile VTS_01_0.IFO 10240 done\ncopied 3-2\n",
       MapProblem::Kind::kUnreadable, 3},
      {"kestrel backup map 2\nfile VTS_01_0.IFO 10240 done\ncopied -1-2\n",
       MapProblem::Kind::kUnreadable, 3},
      {"kestrel backup map 2\nfile VTS_01_0.IFO 10240 done\nborrowed 1-1\n",
       MapProblem::Kind::kUnreadable, 3},
      {"kestrel backup map 2\nfile VTS_01_0.IFO 10240 done\nlost 1-1\n",
       MapProblem::Kind::kUnreadable, 3},
      {"kestrel backup map 2\nfile VTS_01_0.IFO 10240 partial\npass 3 0 0\n",
       MapProblem::Kind::kUnreadable, 3},
      {"kestrel backup map 2\nfile VTS_01_0.IFO 10240 partial\npass 1 6 0\n",
       MapProblem::Kind::kUnreadable, 3},
      {"kestrel backup map 2\nfile VTS_01_0.IFO 10240 untried\ncopied 0-1\n",
       MapProblem::Kind::kUnreadable, 3},
      {"kestrel backup map 2\ncopied 0-1\n", MapProblem::Kind::kUnreadable, 2},
      {"kestrel backup map 1\nfile VTS_01_0.IFO 10240 partial\nunscraped 0-1\n",
       MapProblem::Kind::kUnreadable, 3},
      {"kestrel backup map 1\nfile VTS_01_0.IFO 10240 partial\npass 1 0 0\n",
       MapProblem::Kind::kUnreadable, 3},
  };
  for (const auto &c : cases) {
    std::vector<FileMap> read = two_files();
    const MapProblem problem = read_map(c.text, read);
    EXPECT_EQ(problem.kind, c.kind) << c.text;
    EXPECT_EQ(problem.line, c.line) << c.text;
    EXPECT_EQ(read[0].status, FileMap::Status::kUntried) << c.text;
    EXPECT_TRUE(read[0].blocks.empty()) << c.text;
  }
}

}  // namespace
}  // namespace kestrel::tool
