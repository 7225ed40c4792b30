// A one-line progress meter on a terminal: bytes done, rate and time left;
// once finished, the time it took.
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
  // What is being done, shown instead of the time left while it is set: a
  // rescue's pass, say, whose end no rate foretells.  "" shows the time left.
  void set_stage(const std::string &stage) { stage_ = stage; }
  void add(int64_t bytes);
  // Redraws when it is due, without anything added: a failing read takes
  // long, and the line must not look frozen meanwhile.
  void tick();
  // Whether the next add() or tick() redraws.
  bool due() const;
  // Draws the final state, "done:" with the time taken or, for a run cut
  // short, "stopped:" with what it did not copy, and ends the line.
  void finish(bool complete = true);
  // Whether finish() has drawn the final state.
  bool finished() const { return finished_; }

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
  std::string file_, stage_;
  clock::time_point start_, last_draw_;
  bool drawn_ = false, finished_ = false;
};

}  // namespace kestrel::tool
