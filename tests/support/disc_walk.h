// Walks a whole disc through the public API: opens it, reads its labels, opens
// every information file, stats and reads every file of every title and
// domain, and computes the disc identifier.  What each call returned is kept
// as a hash under a name of its own, so that two walks compare call by call:
// the fault-injection test fails calls under a walk, the thread test runs
// walks side by side.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/kestrel.h"

namespace kestrel::test {

// A hash of everything a call returned: each piece hashed by the standard
// library (fast even in unoptimised sanitizer builds), the pieces chained.
class Hash {
 public:
  Hash &add(const void *data, std::size_t size) {
    const std::size_t piece =
        std::hash<std::string_view>{}(std::string_view(static_cast<const char *>(data), size));
    value_ = (value_ ^ piece) * 1099511628211ULL;
    return *this;
  }
  template <typename T>
  Hash &add(const T &value) {
    return add(&value, sizeof value);
  }
  // A record whose pointers differ from run to run: its bytes with them cleared.
  template <typename T, typename... Pointers>
  Hash &add_without(const T &record, Pointers T::*...pointers) {
    T copy;
    std::memcpy(&copy, &record, sizeof copy);
    ((copy.*pointers = nullptr), ...);
    return add(&copy, sizeof copy);
  }
  uint64_t value() const { return value_; }

 private:
  uint64_t value_ = 14695981039346656037ULL;
};

// Every table of an open information file.
uint64_t hash_ifo(const ifo_file_t *ifo);

// Whether a call succeeded, and a hash of what it returned.  A call that a
// failure cut short is not recorded at all.
struct Outcome {
  bool ok = false;
  uint64_t data = 0;
};
using Calls = std::map<std::string, Outcome>;

// One disc in one mode.
struct Segment {
  std::string disc;
  std::string path;
  bool image;
  int title_sets;
  // Whether the bytes of the files read are hashed.  A fuzzer compares no
  // walks, and hashing a megabyte of video per walk would be most of its time.
  bool hash_contents = true;
};

// How test names show a segment.
inline void PrintTo(const Segment &s, std::ostream *out) {
  *out << s.disc << (s.image ? " image" : " directory");
}

// Opens the segment's disc by its path and walks it.
Calls run_segment(const Segment &s);

// Walks a disc already open (by path or by stream), from its labels on; the
// reader stays open.
Calls walk_reader(disc_reader_t *reader, const Segment &s);
// The same, reading through the caller's buffer, which a caller that walks
// many times (a fuzzer) keeps: a fresh megabyte per walk costs more than the
// walk.
Calls run_segment(const Segment &s, std::vector<unsigned char> &buffer);
Calls walk_reader(disc_reader_t *reader, const Segment &s, std::vector<unsigned char> &buffer);

// Each authored disc as an image and as a directory.
std::vector<Segment> segments();

}  // namespace kestrel::test
