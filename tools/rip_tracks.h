// The rip's tracks: a title's streams as its disc lists them, in the disc's
// order and each with its language, found in the program stream by their
// MPEG stream ids (never by the order a demultiplexer meets them), and
// written to Matroska: video, AC-3, DTS and MPEG audio copied; DVD LPCM
// decoded and written as Matroska's integer PCM of the same sample size (20
// bits widened to 24); sub-pictures copied with the frame size and the
// program chain's colours in their codec private data.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rip_time.h"
#include "tool.h"

namespace kestrel::tool {

// A stream of the title as its disc lists it.
struct DiscStream {
  int number = 0;        // from 1, in its kind, as info numbers it
  int id = 0;            // its MPEG stream id (private stream 1 sub-stream)
  std::string code;      // the two letters the disc records, "" when none
  std::string language;  // ISO 639-2/B, "und" when the disc records none
  int lpcm_bits = 0;     // LPCM: bits per sample; 0 for other codings
  // Sub-pictures (rip_forced.h): every subtitle forced (the track is
  // flagged so); a track of the forced ones alone is added too.
  bool forced = false, forced_track = false;
  // Not known before the rip: the track is flagged in the header and its
  // units counted as they are written, the flag cleared after unless every
  // one was forced (Tracks::not_all_forced).
  bool forced_unknown = false;
};

// What the disc says of a title's streams: those its first program chain
// makes available, the video's frame size and the sub-pictures' colours.
struct TitleStreams {
  std::string what;  // "DISC: title N", for messages
  int width = 0, height = 0;
  std::vector<DiscStream> audio, subpictures;
  uint32_t palette[16] = {};
};

// Reads them from the title's information files; Failure when they cannot be.
TitleStreams title_streams(disc_reader_t *reader, const std::string &disc, int title);

// Sub-pictures are drawn over the picture as the video stream of `in` has
// it, when libavformat found its size: a title set's attributes may name
// another size for a picture of half its height.
void use_video_size(TitleStreams &disc, const AVFormatContext *in);

class Tracks {
 public:
  // The output streams of `out`, for the streams of `in` (whose streams
  // libavformat has found) the disc lists.  A listed audio stream that the
  // video does not hold is left out, with a line saying so.  Nothing runs
  // past `end`, where the title's last picture ends.
  Tracks(AVFormatContext *in, AVFormatContext *out, const TitleStreams &disc, int64_t end);
  ~Tracks();
  Tracks(const Tracks &) = delete;
  Tracks &operator=(const Tracks &) = delete;

  // Writes a packet of input stream `pkt->stream_index`, from cell `index`
  // (`cell` its place): placed on the timeline, converted if it must be, and
  // handed to the muxer.  Packets of streams the disc does not list go.
  void write(AVPacket *pkt, int index, const CellTime &cell);
  // What a converter still holds, written.
  void flush();
  // Whether every audio track has met the title's end (a packet of it was
  // to start there or later), so that later packets add nothing.
  bool audio_ended() const;
  // Of the sub-picture tracks whose forced flag was not known before the
  // rip, those not every unit of which was forced (or that had none): their
  // Matroska track numbers, for clear_forced_flags.
  std::vector<uint64_t> not_all_forced() const;
  // Where a packet from byte `pos` of the title's stream was read: its
  // sector, or -1 (named in the warning for a damaged packet left out).
  void set_sectors(std::function<int64_t(int64_t pos)> sector_of) {
    sector_of_ = std::move(sector_of);
  }

 private:
  struct Track;
  Track *track_for(const AVStream *in);
  void send(Track &t, AVPacket *pkt);
  int64_t picture_time(Track &t, const AVPacket *pkt, int64_t pts);
  void convert(Track &t, AVPacket *pkt, int index, const CellTime &cell);
  void swap_lpcm(Track &t, AVPacket *pkt, int index, const CellTime &cell);

  void left_out(const Track &t, int64_t dts, const char *why);

  AVFormatContext *in_, *out_;
  std::string what_;
  std::function<int64_t(int64_t)> sector_of_;
  std::vector<std::unique_ptr<Track>> tracks_;
  Timeline timeline_;
};

}  // namespace kestrel::tool
