#include "rip_time.h"

#include <algorithm>

namespace kestrel::tool {

bool Timeline::place(std::size_t track, TrackKind kind, int index, const CellTime &cell,
                     int64_t &pts, int64_t &dts, int64_t &duration, int64_t *cut) {
  if (cut != nullptr) *cut = 0;
  if (track >= tracks_.size()) tracks_.resize(track + 1);
  Track &t = tracks_[track];
  if (pts == kNoTime) pts = dts;  // a picture shown as it is decoded
  if (index < 0) return false;
  const auto slot = static_cast<std::size_t>(index);
  if (slot >= seen_first_.size()) seen_first_.resize(slot + 1, kNoTime);
  if (seen_first_[slot] == kNoTime && pts != kNoTime) seen_first_[slot] = pts;
  const int64_t first = cell.first_pts >= 0 ? cell.first_pts : seen_first_[slot];
  const auto place_time = [&](int64_t time) { return cell.start + pts_distance(first, time); };

  switch (kind) {
    case TrackKind::kVideo: {
      if (pts == kNoTime || cell.past) return false;
      pts = place_time(pts);
      dts = dts == kNoTime ? pts : place_time(dts);
      if (t.dts != kNoTime && dts <= t.dts) dts = t.dts + 1;
      if (dts > pts) pts = dts;
      t.dts = dts;
      return true;
    }
    case TrackKind::kAudio: {
      // Within a cell the audio runs on without a break: each packet starts
      // where the last ended, whatever its time stamp says (an LPCM packet's
      // stamp is that of the first audio frame starting in it, not of its
      // first byte).  A cell's first packet is placed by its own time, unless
      // it carries on the audio before it: a chapter's cell inside one
      // stretch of video has times that carry on, and running on keeps an
      // LPCM track free of the jumps its stamps would make.
      const int64_t length = std::max<int64_t>(duration, 1);
      int64_t at = t.end;
      if (pts != kNoTime && t.cell != index) {
        at = place_time(pts);
        if (t.cell >= 0 && at + length <= t.end) return false;  // all of it played
        if (t.cell >= 0 && at < t.end + length) at = t.end;
      }
      // Before the first picture (a range that starts inside a stretch of
      // video carries audio for the pictures before it): left out, or cut
      // at the first picture when the caller can cut it.  Never moved: the
      // packets after it are placed by their own time until one is kept.
      if (at < 0) {
        if (at + length <= 0 || cut == nullptr) return false;
        *cut = -at;
        duration -= -at;
        at = 0;
      }
      pts = dts = at;
      if (at >= end_) {
        t.ended = true;
        return false;
      }
      duration = std::min(duration, end_ - at);
      t.end = at + std::max<int64_t>(duration, 0);
      t.cell = index;
      return true;
    }
    case TrackKind::kSubtitle: {
      if (pts == kNoTime || cell.past) return false;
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
