#include "rip_time.h"

#include <algorithm>

namespace kestrel::tool {

namespace {

// MPEG presentation times count 33 bits and wrap: the distance from `from`
// to `to`, the nearer way round.
int64_t distance(int64_t from, int64_t to) {
  constexpr int64_t kWrap = int64_t{1} << 33;
  int64_t d = (to - from) % kWrap;
  if (d < 0) d += kWrap;
  return d >= kWrap / 2 ? d - kWrap : d;
}

}  // namespace

bool Timeline::place(std::size_t track, TrackKind kind, int index, const CellTime &cell,
                     int64_t &pts, int64_t &dts, int64_t &duration) {
  if (track >= tracks_.size()) tracks_.resize(track + 1);
  Track &t = tracks_[track];
  if (pts == kNoTime) pts = dts;  // a picture shown as it is decoded
  if (index < 0) return false;
  const auto slot = static_cast<std::size_t>(index);
  if (slot >= seen_first_.size()) seen_first_.resize(slot + 1, kNoTime);
  if (seen_first_[slot] == kNoTime && pts != kNoTime) seen_first_[slot] = pts;
  const int64_t first = cell.first_pts >= 0 ? cell.first_pts : seen_first_[slot];
  const auto place_time = [&](int64_t time) { return cell.start + distance(first, time); };

  switch (kind) {
    case TrackKind::kVideo: {
      if (pts == kNoTime) return false;
      pts = place_time(pts);
      dts = dts == kNoTime ? pts : place_time(dts);
      if (t.dts != kNoTime && dts <= t.dts) dts = t.dts + 1;
      if (dts > pts) pts = dts;
      t.dts = dts;
      return true;
    }
    case TrackKind::kAudio: {
      // Within a cell the audio runs on without a break: each packet starts
      // where the last ended, whatever its time stamp says (an LPCM stream's
      // stamps may count more samples than its packets hold).  A cell's
      // first packet is placed by its own time.
      pts = pts == kNoTime || t.cell == index ? t.end : place_time(pts);
      t.cell = index;
      const int64_t floor = std::max<int64_t>(t.end, 0);
      if (pts + std::max<int64_t>(duration, 1) <= floor) return false;
      pts = std::max(pts, floor);
      dts = pts;
      if (pts >= end_) return false;
      duration = std::min(duration, end_ - pts);
      t.end = pts + std::max<int64_t>(duration, 0);
      return true;
    }
    case TrackKind::kSubtitle: {
      if (pts == kNoTime) return false;
      pts = std::max<int64_t>(place_time(pts), 0);
      dts = pts;
      if (pts >= end_) return false;
      if (duration > 0) duration = std::min(duration, end_ - pts);
      return true;
    }
  }
  return false;
}

}  // namespace kestrel::tool
