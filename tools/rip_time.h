// The rip's timeline: every packet of a title placed where its cell plays
// in the title.  A title's cells may come from separately encoded video
// whose presentation times start over at each join, or jump; the navigation
// pack at the start of each cell gives the presentation time its video
// starts at, and the play order where the cell begins.  A packet's time in
// its cell is kept, and the cell moved to its place: the first picture is at
// 0, and every cell's pictures follow the last cell's.  Pure: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrel::tool {

// A cell of the play order, as the timeline places it.
struct CellTime {
  int64_t start = 0;       // where it begins in the title, in 90 kHz ticks
  int64_t first_pts = -1;  // when its video starts, in the stream's own times;
                           // -1 until its first navigation pack is read
  // A cell after the range, read only for the audio multiplexed ahead of
  // its video: what plays before the range ends lies in its blocks.
  bool past = false;
};

enum class TrackKind { kVideo, kAudio, kSubtitle };

// No time: AV_NOPTS_VALUE, without libavutil.
inline constexpr int64_t kNoTime = INT64_MIN;

// MPEG presentation times count 33 bits and wrap: the distance from `from`
// to `to`, the nearer way round.
inline int64_t pts_distance(int64_t from, int64_t to) {
  constexpr int64_t kWrap = int64_t{1} << 33;
  int64_t d = (to - from) % kWrap;
  if (d < 0) d += kWrap;
  return d >= kWrap / 2 ? d - kWrap : d;
}

class Timeline {
 public:
  // Places a packet of `track` (its times, pts and dts, in 90 kHz ticks as
  // the stream carries them, kNoTime when it has none, and its duration) that
  // came from cell `cell`, numbered `index`.  False when it is to be left
  // out.
  //
  // Video keeps its times in the cell; its decoding times are kept rising.
  // Audio runs on within a cell, each packet where the last one ended; a
  // cell's first packet starts where its time says, or where the last
  // packet ended when its time carries on from there (it starts less than
  // its own length after that end); one that would start inside the last
  // packet starts after it, or is left out when all of it would.  Audio
  // before the first picture (at 0) is never moved onto it: a packet that
  // ends by 0 is left out, and so is one that runs over 0 unless the caller
  // can cut it (`cut` given: samples), when it is cut at 0 and `*cut` says
  // how many ticks were taken from its start (`duration` shortened).
  // Sub-pictures start no earlier than 0.
  //
  // Nothing starts at or past the title's end, once set: audio that would is
  // left out, and audio that runs past it has `duration` shortened to end
  // there (samples are cut to it; a coded audio frame, which cannot be cut,
  // is kept whole: it starts before the last picture ends).  A sub-picture
  // that would start there or later is left out, and one shown longer is
  // cut.
  //
  // Of a cell past the range, only audio is placed (and, as any audio, left
  // out from the end on): its pictures and sub-pictures are left out.
  bool place(std::size_t track, TrackKind kind, int index, const CellTime &cell, int64_t &pts,
             int64_t &dts, int64_t &duration, int64_t *cut = nullptr);

  // Where the title ends: after its last picture, in 90 kHz ticks.
  void set_end(int64_t end) { end_ = end; }
  // Whether audio `track` has met the end: a packet of it was to start
  // there or later.  Nothing more of it will be kept.
  bool ended(std::size_t track) const { return track < tracks_.size() && tracks_[track].ended; }

 private:
  struct Track {
    int64_t end = 0;        // where its last packet ends (audio)
    int cell = -1;          // the cell its last packet came from (audio)
    int64_t dts = kNoTime;  // its last decoding time (video)
    bool ended = false;     // a packet met the end (audio)
  };
  std::vector<Track> tracks_;
  // For cells whose navigation pack gave no time: the first time seen in it.
  std::vector<int64_t> seen_first_;
  int64_t end_ = INT64_MAX;
};

}  // namespace kestrel::tool
