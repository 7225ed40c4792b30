// The read cache between the library and a disc image elsewhere, over a
// source in memory that counts the fetches and the ranges asked for, checks
// that they are what a source may be asked (sorted, apart, inside the image)
// and can fail where an image is damaged.
#include "read_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "tool.h"

namespace kestrel::tool {

// For the checks: ranges compared and shown (found by their namespace).
inline bool operator==(const ByteRange &a, const ByteRange &b) {
  return a.offset == b.offset && a.length == b.length;
}

inline std::ostream &operator<<(std::ostream &out, const ByteRange &r) {
  return out << "[" << r.offset << ", +" << r.length << ")";
}

namespace {

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;

struct Fetch {
  std::vector<ByteRange> ranges;
  std::thread::id thread;
  bool failed = false;
};

// A source over an image in memory (kept in the log; no two blocks alike)
// that logs every fetch.  Fetches overlapping a damaged range fail (after the
// source's retries, as the HTTP source's would); `fail_calls` fail the calls with those numbers (0
// first) wherever they are.
class FakeSource : public RangeSource {
 public:
  struct Log {
    std::mutex mutex;
    std::vector<Fetch> fetches;
    std::vector<ByteRange> damaged;
    std::set<std::size_t> fail_calls;
    std::string misuse;                // a call the contract does not allow, if any
    std::vector<unsigned char> image;  // made before the first fetch, then only read
  };

  FakeSource(int64_t size, std::shared_ptr<Log> log) : size_(size), log_(std::move(log)) {
    // Each 2 KiB block a rotation of one pattern, its number in its first
    // bytes: made by copies, fast under the sanitizers.
    unsigned char pattern[2 * 2048];
    for (std::size_t i = 0; i < sizeof pattern; ++i)
      pattern[i] = static_cast<unsigned char>(((i % 2048) * 2654435761u) >> 13);
    log_->image.resize(static_cast<std::size_t>(size));
    for (int64_t block = 0; block * 2048 < size; ++block) {
      unsigned char *at = log_->image.data() + block * 2048;
      const auto n = static_cast<std::size_t>(std::min<int64_t>(2048, size - block * 2048));
      std::memcpy(at, pattern + block * 131 % 2048, n);
      std::memcpy(at, &block, std::min(n, sizeof block));
    }
  }

  int64_t size() const override { return size_; }

  void fetch(const std::vector<ByteRange> &ranges,
             const std::vector<unsigned char *> &out) override {
    const std::lock_guard lock(log_->mutex);
    const std::size_t call = log_->fetches.size();
    log_->fetches.push_back(Fetch{ranges, std::this_thread::get_id()});
    bool fail = log_->fail_calls.count(call) > 0;
    if (ranges.empty() || ranges.size() != out.size()) log_->misuse = "ranges and buffers differ";
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const ByteRange &r = ranges[i];
      if (r.offset < 0 || r.length <= 0 || r.length > size_ - r.offset)
        log_->misuse = "a range outside the image";
      if (i > 0 && r.offset < ranges[i - 1].offset + ranges[i - 1].length)
        log_->misuse = "ranges unsorted or overlapping";
      for (const ByteRange &d : log_->damaged)
        if (r.offset < d.offset + d.length && d.offset < r.offset + r.length) fail = true;
    }
    if (fail) {
      log_->fetches.back().failed = true;
      throw Failure("the range cannot be had");
    }
    for (std::size_t i = 0; i < ranges.size(); ++i)
      std::memcpy(out[i], log_->image.data() + ranges[i].offset,
                  static_cast<std::size_t>(ranges[i].length));
  }

 private:
  int64_t size_;
  std::shared_ptr<Log> log_;
};

struct Cache {
  explicit Cache(int64_t size, const ReadCachePolicy &policy = {})
      : log(std::make_shared<FakeSource::Log>()),
        cache(std::make_unique<FakeSource>(size, log), policy) {}

  // Reads and checks the bytes against the image; the bytes copied.
  int64_t read(int64_t offset, int64_t length) {
    std::vector<unsigned char> out(static_cast<std::size_t>(std::max<int64_t>(length, 1)), 0xEE);
    const int64_t got = cache.read(offset, out.data(), length);
    if (got > 0 &&
        std::memcmp(out.data(), log->image.data() + offset, static_cast<std::size_t>(got)) != 0)
      ADD_FAILURE() << "the bytes at " << offset << " differ";
    return got;
  }

  std::vector<Fetch> fetches() {
    const std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->misuse, "");
    return log->fetches;
  }
  // Every range of every fetch, in order.
  std::vector<ByteRange> ranges() {
    std::vector<ByteRange> all;
    for (const Fetch &f : fetches()) all.insert(all.end(), f.ranges.begin(), f.ranges.end());
    return all;
  }

  std::shared_ptr<FakeSource::Log> log;
  ReadCache cache;
};

// What one small read alone fetches: a window 256 KiB long from the 64 KiB
// boundary at or before a quarter of a window (64 KiB) before it, cut at the
// image's end; for a read larger than the window, the read with what is
// before it.
TEST(ReadCacheWindow, ASmallReadFetchesTheWindowAroundIt) {
  struct Case {
    const char *what;
    int64_t offset, length;
    ByteRange fetched;
  } cases[] = {
      {"the first UDF descriptor", 16 * 2048, 2048, {0, 256 * KiB}},
      {"the anchor", 256 * 2048, 2048, {448 * KiB, 256 * KiB}},
      {"not on a boundary", 100 * KiB, 10, {0, 256 * KiB}},
      {"past a boundary", 200 * KiB, 10, {128 * KiB, 256 * KiB}},
      {"near the end", 8 * MiB - 3000, 2048, {8 * MiB - 128 * KiB, 128 * KiB}},
      {"across the end", 8 * MiB - 1000, 2048, {8 * MiB - 128 * KiB, 128 * KiB}},
      {"larger than a window", 3 * MiB + 10, 300 * KiB, {3 * MiB - 64 * KiB, 364 * KiB + 10}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Cache cache(8 * MiB);
    EXPECT_EQ(cache.read(c.offset, c.length), std::min(c.length, 8 * MiB - c.offset));
    ASSERT_EQ(cache.ranges(), std::vector<ByteRange>{c.fetched});
  }
}

TEST(ReadCacheWindow, ReadsCloseTogetherAreOneFetchAndWindowsDoNotOverlap) {
  Cache cache(8 * MiB);
  // The reads of a UDF volume's start: descriptors, anchor, directory, file
  // entries, some of them twice.
  for (const int64_t block : {16, 17, 18, 32, 33, 34, 35, 32, 16, 100, 101, 102, 127})
    cache.read(block * 2048, 2048);
  EXPECT_EQ(cache.fetches().size(), 1u);
  for (const int64_t block : {256, 257, 259, 263, 264, 265, 300, 310})
    cache.read(block * 2048, 2048);
  EXPECT_EQ(cache.fetches().size(), 2u);
  // Just before what is held: the window stops where that starts.
  cache.read(400 * KiB, 2048);
  EXPECT_EQ(cache.ranges().back(), (ByteRange{320 * KiB, 128 * KiB}));
  // Just after: it starts where that ends.
  cache.read(710 * KiB, 2048);
  EXPECT_EQ(cache.ranges().back(), (ByteRange{704 * KiB, 256 * KiB}));
  // A large read over held bytes and a hole fetches the hole alone.
  EXPECT_EQ(cache.read(100 * KiB, 860 * KiB), 860 * KiB);
  EXPECT_EQ(cache.fetches().size(), 5u);
  EXPECT_EQ(cache.ranges().back(), (ByteRange{256 * KiB, 64 * KiB}));
}

TEST(ReadCachePlan, ThePlannedRangesComeWithTheNextReadInOneFetch) {
  Cache cache(64 * MiB);
  // Three information files with their backups, out of order; two of them
  // 10 KiB apart, fetched as one range.
  cache.cache.plan({{40 * MiB, 12 * KiB},
                    {2 * MiB, 12 * KiB},
                    {2 * MiB + 22 * KiB, 18 * KiB},
                    {30 * MiB, 18 * KiB},
                    {9 * MiB, 100 * KiB}});
  EXPECT_TRUE(cache.fetches().empty()) << "planning fetches nothing";
  // A read of one of them: its window holds it.
  cache.read(30 * MiB + 4096, 2048);
  ASSERT_EQ(cache.fetches().size(), 1u);
  EXPECT_EQ(cache.fetches()[0].ranges, (std::vector<ByteRange>{{2 * MiB, 40 * KiB},
                                                               {9 * MiB, 100 * KiB},
                                                               {30 * MiB - 64 * KiB, 256 * KiB},
                                                               {40 * MiB, 12 * KiB}}));
  for (const ByteRange &r : std::vector<ByteRange>{
           {2 * MiB, 40 * KiB}, {9 * MiB, 100 * KiB}, {30 * MiB, 18 * KiB}, {40 * MiB, 12 * KiB}})
    EXPECT_EQ(cache.read(r.offset, r.length), r.length);
  EXPECT_EQ(cache.fetches().size(), 1u);
  // The sample planned next, after the first plan was fetched, comes with
  // a read elsewhere; what of it is held is not fetched again.
  cache.cache.plan({{20 * MiB, 16 * KiB}, {21 * MiB, 16 * KiB}, {2 * MiB - 8 * KiB, 16 * KiB}});
  cache.read(50 * MiB, 2048);
  cache.read(21 * MiB, 16 * KiB);
  cache.read(20 * MiB, 16 * KiB);
  cache.read(2 * MiB - 8 * KiB, 16 * KiB);
  ASSERT_EQ(cache.fetches().size(), 2u);
  EXPECT_EQ(cache.fetches()[1].ranges, (std::vector<ByteRange>{{2 * MiB - 8 * KiB, 8 * KiB},
                                                               {20 * MiB, 16 * KiB},
                                                               {21 * MiB, 16 * KiB},
                                                               {50 * MiB - 64 * KiB, 256 * KiB}}));
}

TEST(ReadCachePlan, AWindowAndAPlannedRangeCloseTogetherAreOneRange) {
  Cache cache(16 * MiB);
  // 16 KiB past the window's end, and one far: the first joins the window.
  cache.cache.plan({{1 * MiB + 192 * KiB + 16 * KiB, 8 * KiB}, {4 * MiB, 32 * KiB}});
  cache.read(1 * MiB, 2048);
  ASSERT_EQ(cache.fetches().size(), 1u);
  EXPECT_EQ(cache.fetches()[0].ranges,
            (std::vector<ByteRange>{{1 * MiB - 64 * KiB, 280 * KiB}, {4 * MiB, 32 * KiB}}));
}

// A title's video read forward in the sizes the library reads it (a VOBU's
// run of blocks): windows at first, then 4 MiB blocks, each next one fetched
// on the cache's thread; no byte fetched twice, memory bounded.
TEST(ReadCacheStream, ATitleStreamsInLargeBlocksFetchedAhead) {
  const int64_t size = 60 * MiB + 5000;
  Cache cache(size);
  const int64_t start = 3 * MiB + 2048 * 7;
  std::mt19937 random(7);
  int64_t held_most = 0;
  for (int64_t at = start; at < size;) {
    const int64_t length = 2048 * static_cast<int64_t>(1 + random() % 32);
    const int64_t got = cache.read(at, length);
    ASSERT_EQ(got, std::min(length, size - at));
    at += got;
    held_most = std::max(held_most, cache.cache.held_bytes());
  }
  const std::vector<Fetch> fetches = cache.fetches();
  std::vector<ByteRange> ranges = cache.ranges();
  std::sort(ranges.begin(), ranges.end(),
            [](const ByteRange &a, const ByteRange &b) { return a.offset < b.offset; });
  int64_t covered = ranges.front().offset;
  for (const ByteRange &r : ranges) {
    EXPECT_EQ(r.offset, covered) << r << ": fetched twice, or a hole";
    covered = r.offset + r.length;
  }
  EXPECT_EQ(covered, size);
  // Two or three windows, then blocks of 4 MiB (the last cut at the end).
  ASSERT_GE(ranges.size(), 4u);
  EXPECT_LE(ranges.size(), 3 + (size - start) / (4 * MiB) + 1);
  for (std::size_t i = 0; i + 1 < ranges.size(); ++i)
    if (ranges[i].length != 4 * MiB) {
      EXPECT_TRUE(i < 3 && ranges[i].length == 256 * KiB) << i;
    }
  const auto ahead = std::count_if(fetches.begin(), fetches.end(), [](const Fetch &f) {
    return f.thread != std::this_thread::get_id();
  });
  EXPECT_GE(ahead, static_cast<long>(ranges.size()) - 5) << "blocks fetched ahead";
  EXPECT_LE(held_most, ReadCachePolicy{}.capacity);
}

TEST(ReadCacheStream, AJumpEndsTheStreamAndSmallReadsGetWindowsAgain) {
  Cache cache(64 * MiB);
  for (int64_t at = 0; at < 10 * MiB; at += 32 * KiB) cache.read(at, 32 * KiB);
  const std::size_t streamed = cache.fetches().size();
  cache.read(50 * MiB, 2048);
  cache.read(50 * MiB + 300 * KiB, 2048);
  // The block ahead of the stream may still come in; the reads far from it
  // are what count.
  std::vector<ByteRange> far;
  for (const ByteRange &r : cache.ranges())
    if (r.offset >= 40 * MiB) far.push_back(r);
  EXPECT_GT(streamed, 2u);
  EXPECT_EQ(far, (std::vector<ByteRange>{{50 * MiB - 64 * KiB, 256 * KiB},
                                         {50 * MiB + 192 * KiB, 256 * KiB}}));
}

// A backup reading past damage: a read over it fails, then the caller reads
// block by block, and every block but the damaged ones comes, each fetched
// exactly; a failed window does not fail its neighbours.
TEST(ReadCacheFailure, AfterAFailedFetchReadsAskForWhatTheyNeedAlone) {
  struct Case {
    const char *what;
    std::vector<ByteRange> plan;
    bool streaming;  // read forward from the start up to the damage
    int64_t damaged;
  } cases[] = {
      {"a window", {}, false, 2 * MiB + 40 * KiB},
      {"a planned range", {{2 * MiB - 64 * KiB, 256 * KiB}}, false, 2 * MiB + 40 * KiB},
      {"a block of video fetched ahead", {}, true, 6 * MiB + 40 * KiB},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Cache cache(32 * MiB);
    cache.log->damaged.push_back(ByteRange{c.damaged, 3 * 2048});
    cache.cache.plan(c.plan);
    const int64_t area = c.damaged - 40 * KiB;
    std::vector<unsigned char> out(64 * KiB);
    if (c.streaming) {
      int64_t at = 0;
      EXPECT_THROW(for (; at < 32 * MiB; at += 64 * KiB) cache.cache.read(at, out.data(), 64 * KiB),
                   Failure);
      EXPECT_LE(at, c.damaged);
      EXPECT_GT(at, c.damaged - 4 * MiB) << "the stream failed before the damage";
    } else {
      EXPECT_THROW(cache.cache.read(area, out.data(), 64 * KiB), Failure);
    }
    const std::size_t before = cache.fetches().size();
    int good = 0, bad = 0;
    for (int64_t at = area; at < area + 64 * KiB; at += 2048) {
      try {
        EXPECT_EQ(cache.read(at, 2048), 2048);
        ++good;
      } catch (const Failure &) {
        ++bad;
      }
    }
    EXPECT_EQ(bad, 3);
    EXPECT_EQ(good, 29);
    const std::vector<Fetch> fetches = cache.fetches();
    ASSERT_EQ(fetches.size(), before + 32);
    for (std::size_t i = before; i < fetches.size(); ++i)
      EXPECT_EQ(fetches[i].ranges,
                (std::vector<ByteRange>{{area + 2048 * int64_t(i - before), 2048}}));
    // Far from what failed, windows again.
    cache.read(20 * MiB, 2048);
    EXPECT_EQ(cache.ranges().back(), (ByteRange{20 * MiB - 64 * KiB, 256 * KiB}));
  }
}

// A block fetched ahead that failed once (a connection lost past the
// source's retries) is fetched again when the reader gets there: the read
// goes on and sees nothing of it.
TEST(ReadCacheFailure, AFailedReadAheadIsFetchedAgainInTheForeground) {
  Cache cache(40 * MiB);
  int64_t at = 0;
  for (; at < 5 * MiB; at += 64 * KiB) cache.read(at, 64 * KiB);
  // Streaming now: the next fetch is one ahead.
  std::size_t next = 0;
  {
    const std::lock_guard lock(cache.log->mutex);
    next = cache.log->fetches.size();
    cache.log->fail_calls.insert(next);
  }
  for (; at < 40 * MiB; at += 64 * KiB) ASSERT_EQ(cache.read(at, 64 * KiB), 64 * KiB) << at;
  const std::vector<Fetch> fetches = cache.fetches();
  ASSERT_GT(fetches.size(), next + 1);
  EXPECT_TRUE(fetches[next].failed);
  EXPECT_NE(fetches[next].thread, std::this_thread::get_id());
  // Again, by the reader, the same block.
  EXPECT_EQ(fetches[next + 1].ranges, fetches[next].ranges);
  EXPECT_EQ(fetches[next + 1].thread, std::this_thread::get_id());
  EXPECT_EQ(fetches[next].ranges[0].length, 4 * MiB);
}

TEST(ReadCacheEnd, ReadsAtAndPastTheEndOfTheImage) {
  struct Case {
    int64_t offset, length, copied;
  } cases[] = {
      {0, 0, 0},
      {-2048, 2048, 0},
      {1000, -5, 0},
      {5 * MiB, 10, 0},
      {6 * MiB, 10, 0},
      {5 * MiB - 1, 10, 1},
      {5 * MiB - 4096, 8192, 4096},
      {0, 5 * MiB + 1, 5 * MiB},
  };
  for (const Case &c : cases) {
    Cache cache(5 * MiB);
    EXPECT_EQ(cache.read(c.offset, c.length), c.copied) << c.offset << " " << c.length;
    if (c.copied == 0) {
      EXPECT_TRUE(cache.fetches().empty());
    }
  }
  Cache empty(0);
  EXPECT_EQ(empty.read(0, 2048), 0);
  empty.cache.plan({{0, 2048}});
  EXPECT_TRUE(empty.fetches().empty());
}

// Reads of random sizes at random places, runs forward among them, plans,
// and a cache small enough to forget: every byte as the image has it.
TEST(ReadCacheSweep, EveryReadIsTheImagesBytes) {
  ReadCachePolicy small;
  small.window = 16 * KiB;
  small.window_align = 4 * KiB;
  small.plan_gap = 2 * KiB;
  small.plan_limit = 64 * KiB;
  small.stream_after = 48 * KiB;
  small.stream_back = 4 * KiB;
  small.stream_gap = 16 * KiB;
  small.stream_block = 96 * KiB;
  small.capacity = 400 * KiB;
  small.max_pieces = 24;
  for (const ReadCachePolicy &policy : {small, ReadCachePolicy{}}) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(seed);
      const int64_t size = 3 * MiB + seed * 777;
      Cache cache(size, policy);
      std::mt19937_64 random(seed);
      const auto below = [&](int64_t n) { return static_cast<int64_t>(random() % n); };
      for (int step = 0; step < 600; ++step) {
        switch (below(5)) {
          case 0: {  // a run forward
            int64_t at = below(size);
            for (int i = 0; i < 40 && at < size; ++i) at += cache.read(at, 1 + below(40 * KiB));
            break;
          }
          case 1:
            cache.cache.plan({{below(size), below(80 * KiB)}, {below(size), below(8 * KiB)}});
            break;
          default: {
            const int64_t at = below(size + 10) - 5;
            const int64_t length = below(3) == 0 ? below(300 * KiB) : below(5000);
            const int64_t want =
                at < 0 || at >= size || length <= 0 ? 0 : std::min(length, size - at);
            ASSERT_EQ(cache.read(at, length), want) << at << " " << length;
          }
        }
        ASSERT_LE(cache.cache.held_bytes(), policy.capacity);
      }
      EXPECT_EQ(cache.log->misuse, "");
    }
  }
}

}  // namespace
}  // namespace kestrel::tool
