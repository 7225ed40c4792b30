#include "progress.h"

namespace kestrel::tool {

Progress::Progress(std::FILE *out, int64_t total, bool enabled)
    : out_(out), total_(total), enabled_(enabled), start_(clock::now()), last_draw_(start_) {}

std::string Progress::size_text(double bytes) {
  static const char *const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

void Progress::add(int64_t bytes) {
  done_ += bytes;
  tick();
}

bool Progress::due() const {
  // A few redraws a second: often enough to look alive, rarely enough to
  // cost nothing.
  return enabled_ && (!drawn_ || clock::now() - last_draw_ >= std::chrono::milliseconds(250));
}

void Progress::tick() {
  if (due()) draw(clock::now());
}

namespace {

// 75 -> "1:15"
std::string minutes_text(long long seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

}  // namespace

void Progress::draw(clock::time_point now) {
  last_draw_ = now;
  drawn_ = true;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double rate = elapsed > 0 ? static_cast<double>(done_) / elapsed : 0;
  const int percent = total_ > 0 ? static_cast<int>(done_ * 100 / total_) : 100;
  std::string tail = stage_;
  if (finished_) {
    // Over: what it took, never a time left (a run that ends with bytes it
    // could not copy has nothing left to do for them).
    if (tail.empty()) tail = "took " + minutes_text(static_cast<long long>(elapsed + 0.5));
  } else if (tail.empty()) {
    // A rate measured over a few hundred milliseconds says nothing yet (the
    // first reads come from caches): the time left waits for a steadier one.
    tail = done_ >= total_ ? "0:00" : "--:--";
    if (rate > 0 && elapsed >= kSteadyAfter && done_ < total_)
      tail = minutes_text(static_cast<long long>(static_cast<double>(total_ - done_) / rate + 0.5));
    tail += " left";
  }
  // \r returns to the line's start and ESC [K clears what a longer line left.
  std::fprintf(out_, "\r%s %s of %s (%d%%), %s/s, %s\033[K", file_.c_str(),
               size_text(static_cast<double>(done_)).c_str(),
               size_text(static_cast<double>(total_)).c_str(), percent, size_text(rate).c_str(),
               tail.c_str());
  std::fflush(out_);
}

void Progress::finish(bool complete) {
  if (!enabled_) return;
  file_ = complete ? "done:" : "stopped:";
  finished_ = true;
  // A run cut short foretells nothing: it says what it left.
  stage_ = complete ? "" : size_text(static_cast<double>(total_ - done_)) + " not copied";
  draw(clock::now());
  std::fputc('\n', out_);
}

}  // namespace kestrel::tool
