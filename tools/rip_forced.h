// Forced subtitles in the rip: which sub-picture tracks are flagged forced
// (every subtitle of the stream is), and for --forced-track, the forced
// units of a stream that has some but not all of them forced, picked out
// for a track of their own.  Matroska's header is written before a packet
// is read, so the rip asks scan first (scan.h).
#pragma once

extern "C" {
#include <libavcodec/packet.h>
}

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rip_tracks.h"
#include "scan.h"

namespace kestrel::tool {

// Marks the sub-pictures of `disc` from what the scan found: `forced` for a
// stream all of whose subtitles are, and with `forced_track`,
// `forced_track` for a stream with some but not all forced.
void mark_forced(TitleStreams &disc, const std::vector<ScannedStream> &scanned, bool forced_track);

// Matroska's muxer writes a track's FlagForced only when it is set (55 AA
// 81 01).  Sets it to 0 in the Tracks element at the start of the file on
// descriptor `fd`, for each track numbered in `tracks` (as TrackNumber
// says), once the file is written; throws Failure, `where` first, when the
// file cannot be read or written or a track named has no such flag.
void clear_forced_flags(int fd, const std::vector<uint64_t> &tracks, const std::string &where);

// The name of a track of forced subtitles alone: "English (forced)" from
// the disc's two letters, or "Forced".
std::string forced_track_name(const std::string &code);

// Picks the forced units out of a sub-picture track's packets, placed on
// the timeline: a unit may come in several packets, so they are held until
// the unit is whole, then each is handed to `send` (which takes its
// reference) when the unit is forced, or dropped.
class ForcedUnits {
 public:
  ForcedUnits();
  ~ForcedUnits();
  ForcedUnits(const ForcedUnits &) = delete;
  ForcedUnits &operator=(const ForcedUnits &) = delete;
  void add(const AVPacket *pkt, const std::function<void(AVPacket *)> &send);
  // The whole units seen that a display control sequence shows, and of
  // them the forced ones.
  int shown() const { return shown_; }
  int forced() const { return forced_; }

 private:
  struct PacketFree {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
  };
  std::vector<std::unique_ptr<AVPacket, PacketFree>> held_;
  std::vector<uint8_t> unit_;
  std::size_t size_ = 0;  // what the unit's size field says
  int shown_ = 0, forced_ = 0;
};

}  // namespace kestrel::tool
