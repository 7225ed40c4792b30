// Reading a disc image that lives elsewhere (over HTTP) in few requests.
//
// Over a network every request is a round trip, so what costs is the number
// of requests, not the bytes.  The library asks for a few kilobytes at a
// time; the cache between it and the network fetches reads that are close
// together as one range, a window around a small read, the ranges the tool
// says it is about to read (the information files, the scrambling samples)
// together, and a title's video in large ranges with one request ahead.
#pragma once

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

class ReadCache {
 public:
  explicit ReadCache(std::unique_ptr<RangeSource> source);
  ~ReadCache();
  ReadCache(const ReadCache &) = delete;
  ReadCache &operator=(const ReadCache &) = delete;

  int64_t size() const;
  // Copies `length` bytes at `offset` into `out`: the bytes copied (fewer at
  // the end of the image), or throws the source's Failure.
  int64_t read(int64_t offset, unsigned char *out, int64_t length);
  // Ranges about to be read: fetched together, in one request where the
  // source allows, the first time one of them is read.
  void plan(std::vector<ByteRange> ranges);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestrel::tool
