// The read cache's policy.  Requests are the cost over a network, so a miss
// never fetches only the bytes asked for when more is likely to be wanted
// soon; bytes still count, so what is fetched beyond the read is bounded:
//
// - a small read brings a window around it, clipped to the image, to what
//   is held and to what failed before, and in the same fetch() every planned
//   range (the information files, the scrambling samples) not yet held;
// - a run of reads going forward (a title's video) brings large blocks, the
//   next one fetched ahead on the cache's own thread while the reader works
//   through the current one;
// - after a failed fetch of more than was asked, reads inside what failed
//   fetch exactly what they ask (a damaged area is read around, block by
//   block, by the caller).
//
// Memory is bounded: the oldest used pieces go first.  One mutex guards the
// state; the reader copies out under it, and both threads fetch without it.
#include "read_cache.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace kestrel::tool {

namespace {

int64_t end_of(const ByteRange &r) { return r.offset + r.length; }

bool contains(const ByteRange &r, int64_t at) { return at >= r.offset && at < end_of(r); }

// A vector whose new elements are left as they are instead of zeroed: every
// byte of a fetched range is written by the source before it is read, and
// zeroing a 4 MiB block first costs as much as copying it.
template <typename T>
struct Uninitialised : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = Uninitialised<U>;
  };
  Uninitialised() = default;
  template <typename U>
  Uninitialised(const Uninitialised<U> &) noexcept {}
  template <typename U>
  void construct(U *at) noexcept {
    ::new (static_cast<void *>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U *at, Args &&...args) {
    ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...);
  }
};
using Bytes = std::vector<unsigned char, Uninitialised<unsigned char>>;

// Bytes held: a range fetched, with when it was last used.
struct Piece {
  int64_t offset = 0;
  Bytes bytes;
  uint64_t used = 0;
  int64_t end() const { return offset + static_cast<int64_t>(bytes.size()); }
};

// How far the bytes asked for may reach at `at`: from the last obstacle
// before it to the first after it, one obstacle being any range that ends
// at or before `at` or starts after it.
struct Reach {
  int64_t low, high;
  void limit(int64_t at, const ByteRange &r) {
    if (r.length <= 0) return;
    if (end_of(r) <= at) low = std::max(low, end_of(r));
    if (r.offset > at) high = std::min(high, r.offset);
  }
};

// The failed ranges remembered: enough for the damaged areas a disc has in
// reach at once; the oldest are forgotten first.
constexpr std::size_t kFailedKept = 64;

}  // namespace

struct ReadCache::State {
  std::unique_ptr<RangeSource> source;
  ReadCachePolicy policy;
  int64_t size = 0;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Piece> pieces;
  int64_t held = 0;
  uint64_t clock = 0;
  // Sorted, apart by more than plan_gap.
  std::vector<ByteRange> planned;
  std::deque<ByteRange> failed;

  // The run of reads going forward: where it has reached, and how much it
  // covered.
  int64_t run_end = -1;
  int64_t run_bytes = 0;
  int run_reads = 0;
  bool streaming = false;
  // The stream's blocks: the last one fetched or asked for starts at
  // `stream_last` and ends at `stream_next`.
  int64_t stream_last = 0;
  int64_t stream_next = 0;

  // The block fetched ahead.
  enum class Ahead { kIdle, kWanted, kFetching, kFailed };
  Ahead ahead = Ahead::kIdle;
  ByteRange ahead_range;
  bool stopping = false;
  std::thread worker;

  const Piece *find(int64_t at) {
    for (Piece &p : pieces)
      if (at >= p.offset && at < p.end()) {
        p.used = ++clock;
        return &p;
      }
    return nullptr;
  }

  bool failed_at(int64_t at) const {
    return std::any_of(failed.begin(), failed.end(),
                       [&](const ByteRange &r) { return contains(r, at); });
  }

  void remember_failure(const ByteRange &r) {
    failed.push_back(r);
    if (failed.size() > kFailedKept) failed.pop_front();
  }

  bool ahead_busy() const { return ahead == Ahead::kWanted || ahead == Ahead::kFetching; }

  void insert(int64_t offset, Bytes bytes) {
    if (bytes.empty()) return;
    held += static_cast<int64_t>(bytes.size());
    pieces.push_back(Piece{offset, std::move(bytes), ++clock});
    // The oldest used go first; never the piece just fetched.
    while ((held > policy.capacity || pieces.size() > policy.max_pieces) && pieces.size() > 1) {
      auto oldest =
          std::min_element(pieces.begin(), pieces.end() - 1,
                           [](const Piece &a, const Piece &b) { return a.used < b.used; });
      held -= static_cast<int64_t>(oldest->bytes.size());
      pieces.erase(oldest);
    }
  }

  // Notes the read [offset, end): it continues the run going forward, or
  // starts a new one.
  void note_run(int64_t offset, int64_t end) {
    if (run_end >= 0 && offset >= run_end - policy.stream_back &&
        offset <= run_end + policy.stream_gap) {
      if (end > run_end) {
        run_bytes += end - std::max(offset, run_end);
        run_end = end;
      }
      ++run_reads;
      return;
    }
    run_end = end;
    run_bytes = end - offset;
    run_reads = 1;
    streaming = false;
  }

  // How far a fetch for a miss at `at` may reach without fetching again what
  // is held, what failed or what is being fetched ahead.
  Reach reach_at(int64_t at) const {
    Reach reach{0, size};
    for (const Piece &p : pieces) reach.limit(at, ByteRange{p.offset, p.end() - p.offset});
    for (const ByteRange &r : failed) reach.limit(at, r);
    if (ahead_busy() || ahead == Ahead::kFailed) reach.limit(at, ahead_range);
    return reach;
  }

  // The parts of `r` not held.
  std::vector<ByteRange> missing(const ByteRange &r) const {
    std::vector<ByteRange> held_parts;
    for (const Piece &p : pieces)
      if (p.offset < end_of(r) && p.end() > r.offset)
        held_parts.push_back(ByteRange{p.offset, p.end() - p.offset});
    std::sort(held_parts.begin(), held_parts.end(),
              [](const ByteRange &a, const ByteRange &b) { return a.offset < b.offset; });
    std::vector<ByteRange> gaps;
    int64_t at = r.offset;
    for (const ByteRange &h : held_parts) {
      if (h.offset > at) gaps.push_back(ByteRange{at, h.offset - at});
      at = std::max(at, end_of(h));
    }
    if (at < end_of(r)) gaps.push_back(ByteRange{at, end_of(r) - at});
    return gaps;
  }

  // Starts the next block ahead when the reader has reached the last block
  // asked for.
  void maybe_read_ahead(int64_t at) {
    if (!streaming || ahead_busy() || at < stream_last) return;
    // From the first byte not held after the last block, to the next held
    // byte or what failed.
    int64_t from = stream_next;
    for (bool moved = true; moved && from < size;) {
      moved = false;
      for (const Piece &p : pieces)
        if (from >= p.offset && from < p.end()) {
          from = p.end();
          moved = true;
        }
    }
    if (from >= size || failed_at(from)) return;
    int64_t high = std::min(size, from + policy.stream_block);
    for (const Piece &p : pieces)
      if (p.offset > from) high = std::min(high, p.offset);
    for (const ByteRange &r : failed)
      if (r.offset > from) high = std::min(high, r.offset);
    // The thread first (it waits for the lock the reader holds): without it
    // nothing is read ahead, and the reader fetches each block itself.
    if (!worker.joinable()) {
      try {
        worker = std::thread([this] { read_ahead(); });
      } catch (const std::system_error &) {
        return;
      }
    }
    ahead_range = ByteRange{from, high - from};
    ahead = Ahead::kWanted;
    stream_last = from;
    stream_next = high;
    changed.notify_all();
  }

  // The read-ahead thread: fetches the block wanted, holds it or notes the
  // failure (the reader fetches that block again itself when it gets there).
  void read_ahead() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || ahead == Ahead::kWanted; });
      if (stopping) return;
      const ByteRange r = ahead_range;
      ahead = Ahead::kFetching;
      lock.unlock();
      Bytes bytes;
      bool ok = true;
      try {
        bytes.resize(static_cast<std::size_t>(r.length));
        source->fetch({r}, {bytes.data()});
      } catch (...) {
        // The error is the reader's to meet, when it asks for these bytes
        // and the fetch fails again.
        ok = false;
      }
      lock.lock();
      if (ok) {
        insert(r.offset, std::move(bytes));
        ahead = Ahead::kIdle;
      } else {
        ahead = Ahead::kFailed;
      }
      changed.notify_all();
    }
  }

  // Fetches `ranges` with the lock released; holds what came, or remembers
  // `failing` as failed (when it is more than was asked) and rethrows.
  void fetch(std::unique_lock<std::mutex> &lock, const std::vector<ByteRange> &ranges,
             const ByteRange &failing, bool exact) {
    std::vector<Bytes> bytes(ranges.size());
    std::vector<unsigned char *> out;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      bytes[i].resize(static_cast<std::size_t>(ranges[i].length));
      out.push_back(bytes[i].data());
    }
    lock.unlock();
    try {
      source->fetch(ranges, out);
    } catch (...) {
      lock.lock();
      if (!exact) remember_failure(failing);
      throw;
    }
    lock.lock();
    for (std::size_t i = 0; i < ranges.size(); ++i) insert(ranges[i].offset, std::move(bytes[i]));
  }

  // Fetches a window around the read [at, end) and, in the same fetch(),
  // every planned range not held (up to plan_limit bytes, the one holding
  // `at` first): a plan costs no request of its own.  After a failure, what
  // was taken of the plan is dropped (its reads get windows of their own),
  // and the part that held `at` is remembered as failed.
  void fetch_around(std::unique_lock<std::mutex> &lock, int64_t at, int64_t end) {
    // A quarter of the window before the read: the reads of a file
    // system's structures go back and forth a little.
    const Reach reach = reach_at(at);
    const int64_t align = std::max<int64_t>(policy.window_align, 1);
    const int64_t before = std::max<int64_t>(at - policy.window / 4, 0);
    const int64_t start = std::max(reach.low, before - before % align);
    const int64_t stop = std::min(reach.high, std::max(start + policy.window, end));
    std::vector<ByteRange> wanted{ByteRange{start, std::max(stop, at + 1) - start}};

    const auto holding = std::find_if(planned.begin(), planned.end(),
                                      [&](const ByteRange &r) { return contains(r, at); });
    std::vector<ByteRange> taken;
    int64_t total = 0;
    if (holding != planned.end()) {
      taken.push_back(*holding);
      total = holding->length;
    }
    for (auto it = planned.begin(); it != planned.end(); ++it)
      if (it != holding && total + it->length <= policy.plan_limit) {
        taken.push_back(*it);
        total += it->length;
      }
    for (const ByteRange &r : taken)
      planned.erase(std::find_if(planned.begin(), planned.end(),
                                 [&](const ByteRange &p) { return p.offset == r.offset; }));
    for (const ByteRange &r : taken)
      for (const ByteRange &gap : missing(r))
        if (!failed_at(gap.offset)) wanted.push_back(gap);

    // Sorted, apart, and ranges a small gap apart fetched as one where the
    // gap holds nothing held already.
    std::sort(wanted.begin(), wanted.end(),
              [](const ByteRange &a, const ByteRange &b) { return a.offset < b.offset; });
    std::vector<ByteRange> parts;
    for (const ByteRange &r : wanted) {
      if (!parts.empty()) {
        ByteRange &last = parts.back();
        const ByteRange gap{end_of(last), r.offset - end_of(last)};
        const auto gap_missing = gap.length > 0 ? missing(gap) : std::vector<ByteRange>{};
        if (gap.length <= 0 || (gap.length <= policy.plan_gap && gap_missing.size() == 1 &&
                                gap_missing[0].length == gap.length)) {
          last.length = std::max(end_of(last), end_of(r)) - last.offset;
          continue;
        }
      }
      parts.push_back(r);
    }
    const ByteRange failing = *std::find_if(parts.begin(), parts.end(),
                                            [&](const ByteRange &r) { return contains(r, at); });
    const bool exact = parts.size() == 1 && parts[0].offset == at && end_of(parts[0]) <= end;
    fetch(lock, parts, failing, exact);
  }
};

ReadCache::ReadCache(std::unique_ptr<RangeSource> source)
    : ReadCache(std::move(source), ReadCachePolicy{}) {}

ReadCache::ReadCache(std::unique_ptr<RangeSource> source, const ReadCachePolicy &policy)
    : state_(std::make_unique<State>()) {
  state_->source = std::move(source);
  state_->policy = policy;
  state_->size = std::max<int64_t>(state_->source->size(), 0);
}

ReadCache::~ReadCache() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  if (state_->worker.joinable()) state_->worker.join();
}

int64_t ReadCache::size() const { return state_->size; }

int64_t ReadCache::held_bytes() const {
  const std::lock_guard lock(state_->mutex);
  return state_->held;
}

int64_t ReadCache::read(int64_t offset, unsigned char *out, int64_t length) {
  State &s = *state_;
  if (offset < 0 || length <= 0 || offset >= s.size) return 0;
  length = std::min(length, s.size - offset);
  const int64_t end = offset + length;
  std::unique_lock lock(s.mutex);
  s.note_run(offset, end);
  const ReadCachePolicy &policy = s.policy;
  for (int64_t at = offset; at < end;) {
    if (const Piece *p = s.find(at)) {
      const int64_t n = std::min(end, p->end()) - at;
      std::memcpy(out + (at - offset), p->bytes.data() + (at - p->offset),
                  static_cast<std::size_t>(n));
      at += n;
      s.maybe_read_ahead(at - n);
      continue;
    }
    // The block ahead is on its way: wait for it rather than ask twice.
    if (s.ahead_busy() && contains(s.ahead_range, at)) {
      s.changed.wait(lock, [&] { return !s.ahead_busy(); });
      continue;
    }
    // It failed: fetch it again here, once; a second failure is the reader's.
    if (s.ahead == State::Ahead::kFailed && contains(s.ahead_range, at)) {
      const ByteRange again = s.ahead_range;
      s.ahead = State::Ahead::kIdle;
      s.fetch(lock, {again}, again, false);
      continue;
    }
    // After a failure, what is asked and no more.
    if (s.failed_at(at)) {
      const Reach reach = s.reach_at(at);
      int64_t high = std::min(end, reach.high);
      for (const ByteRange &r : s.failed)
        if (r.offset <= at) high = std::min(high, end_of(r));
      if (high <= at) high = std::min(end, at + 1);
      s.fetch(lock, {ByteRange{at, high - at}}, ByteRange{at, high - at}, true);
      continue;
    }
    // A run of reads, not one large read, is a title being read.
    const bool in_plan = std::any_of(s.planned.begin(), s.planned.end(),
                                     [&](const ByteRange &r) { return contains(r, at); });
    if (!in_plan && (s.streaming || (s.run_bytes >= policy.stream_after && s.run_reads > 1))) {
      // A block from here, and the next one ahead.
      const Reach reach = s.reach_at(at);
      const int64_t high = std::min({reach.high, at + std::max(policy.stream_block, end - at)});
      const ByteRange block{at, high - at};
      s.fetch(lock, {block}, block, false);
      s.streaming = true;
      s.stream_last = at;
      s.stream_next = high;
      continue;
    }
    s.fetch_around(lock, at, end);
  }
  return length;
}

void ReadCache::plan(std::vector<ByteRange> ranges) {
  State &s = *state_;
  const std::lock_guard lock(s.mutex);
  for (ByteRange &r : ranges) {
    r.offset = std::max<int64_t>(r.offset, 0);
    r.length = std::min(r.length, s.size - r.offset);
    if (r.length > 0) s.planned.push_back(r);
  }
  std::sort(s.planned.begin(), s.planned.end(),
            [](const ByteRange &a, const ByteRange &b) { return a.offset < b.offset; });
  std::vector<ByteRange> merged;
  for (const ByteRange &r : s.planned) {
    if (!merged.empty() && r.offset - end_of(merged.back()) <= s.policy.plan_gap)
      merged.back().length = std::max(end_of(merged.back()), end_of(r)) - merged.back().offset;
    else
      merged.push_back(r);
  }
  // No one range larger than a fetch of the plan may bring.
  const int64_t limit = std::max<int64_t>(s.policy.plan_limit, 1);
  s.planned.clear();
  for (ByteRange r : merged) {
    for (; r.length > limit; r.offset += limit, r.length -= limit)
      s.planned.push_back(ByteRange{r.offset, limit});
    s.planned.push_back(r);
  }
}

}  // namespace kestrel::tool
