// A one-line progress meter on a terminal: bytes done, rate and time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kestrel::tool {

class Progress {
 public:
  // Shows nothing unless `enabled` (standard error is a terminal and the
  // user did not ask for quiet).
  Progress(std::FILE *out, int64_t total, bool enabled);
  void set_file(const std::string &name) { file_ = name; }
  void add(int64_t bytes);
  // Draws the final state, "done:" or, for a run cut short, "stopped:", and
  // ends the line.
  void finish(bool complete = true);

  // 1536 -> "1.5 KiB"
  static std::string size_text(double bytes);

 private:
  using clock = std::chrono::steady_clock;
  // Seconds of measuring before the time left is shown.
  static constexpr double kSteadyAfter = 0.5;
  void draw(clock::time_point now);

  std::FILE *out_;
  int64_t total_, done_ = 0;
  bool enabled_;
  std::string file_;
  clock::time_point start_, last_draw_;
  bool drawn_ = false;
};

}  // namespace kestrel::tool
