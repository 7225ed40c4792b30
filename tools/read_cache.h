// Reading a disc image that lives elsewhere (over HTTP) in few requests.
//
// Over a network every request is a round trip, so what costs is the number
// of requests, not the bytes.  The library asks for a few kilobytes at a
// time; the cache between it and the network fetches reads that are close
// together as one range, a window around a small read, the ranges the tool
// says it is about to read (the information files, the scrambling samples)
// together, and a title's video in large ranges with one request ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrel::tool {

struct ByteRange {
  int64_t offset = 0;
  int64_t length = 0;
};

// Where the bytes come from: an image behind a URL.  Implementations throw
// Failure with the line to print when a range cannot be had (after their own
// retries).  fetch may be called from two threads at once (the read-ahead).
class RangeSource {
 public:
  virtual ~RangeSource() = default;
  // The image's size in bytes.
  virtual int64_t size() const = 0;
  // Fills out[i] with ranges[i].length bytes from ranges[i].offset.  The
  // ranges are sorted, do not overlap and lie inside the image; the source
  // fetches them in as few requests as the server allows.
  virtual void fetch(const std::vector<ByteRange> &ranges,
                     const std::vector<unsigned char *> &out) = 0;
};

// The cache's sizes.  The defaults suit a disc image behind a web server or in
// object storage; the tests use smaller ones.
struct ReadCachePolicy {
  // A small read outside what is held fetches this much around it: the UDF
  // descriptors, the directory and its file entries lie within a few hundred
  // kilobytes at the start of a disc.  Windows start on a multiple of
  // window_align at or before a quarter of a window before the read.
  int64_t window = 256 * 1024;
  int64_t window_align = 64 * 1024;
  // Planned ranges closer than this are fetched as one range.
  int64_t plan_gap = 32 * 1024;
  // At most this much of the plan is fetched at once.
  int64_t plan_limit = 8 * 1024 * 1024;
  // Reads going forward (steps back of at most stream_back, skips of at most
  // stream_gap) that have covered stream_after bytes are a title's video
  // being read: from then on the cache fetches stream_block bytes at a time,
  // with the next block fetched ahead on a thread of its own.
  int64_t stream_after = 512 * 1024;
  int64_t stream_back = 64 * 1024;
  int64_t stream_gap = 256 * 1024;
  int64_t stream_block = 4 * 1024 * 1024;
  // What the cache holds at most (the oldest used goes first), in bytes and
  // in pieces.
  int64_t capacity = 20 * 1024 * 1024;
  std::size_t max_pieces = 1024;
};

class ReadCache {
 public:
  explicit ReadCache(std::unique_ptr<RangeSource> source);
  ReadCache(std::unique_ptr<RangeSource> source, const ReadCachePolicy &policy);
  ~ReadCache();
  ReadCache(const ReadCache &) = delete;
  ReadCache &operator=(const ReadCache &) = delete;

  int64_t size() const;
  // Copies `length` bytes at `offset` into `out`: the bytes copied (fewer at
  // the end of the image), or throws the source's Failure.  After a failed
  // fetch of more than was asked (a window, a planned range, a block of
  // video), reads inside what failed fetch exactly what they ask, so that a
  // caller retrying block by block gets every block that can be had.  Called
  // from one thread at a time.
  int64_t read(int64_t offset, unsigned char *out, int64_t length);
  // Ranges about to be read: fetched together, in one request where the
  // source allows, with the next read that is not held (whether in the plan
  // or not).
  void plan(std::vector<ByteRange> ranges);
  // The bytes held now (at most the policy's capacity).
  int64_t held_bytes() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestrel::tool
