// Sub-picture units as a title's video carries them, read without libav:
// what `scan` reports and what the rip and subtitles need to know before
// they write a track (whether a unit is forced).
//
// A sub-picture unit (the bitmap of one subtitle and the commands that show
// and hide it) travels in private stream 1 PES packets whose first payload
// byte, the sub-stream id, is 0x20 to 0x3F (stream id & 0x1F), one or more
// packets to a unit.  The unit starts with its size (2 bytes) and the offset
// of its first display control sequence (2 bytes).  Each sequence holds a
// delay (2 bytes, in units of 1024 ticks of the 90 kHz clock from the unit's
// presentation time), the offset of the next sequence (2 bytes; the last one
// points at itself), then commands up to 0xFF:
//   0x00 forced start display   0x01 start display   0x02 stop display
//   0x03 colours (+2)  0x04 contrast (+2)  0x05 display area (+6)
//   0x06 pixel data addresses (+4)
//   0x07 colour and contrast changes (a 2-byte size counting itself)
// A unit is forced when a sequence starts its display with 0x00: a player
// shows it even with subtitles off (foreign dialogue in a film).
//
// Every size and offset in a unit is untrusted: each read is bounded by
// the unit, the chain of sequences must move forward, and a unit whose
// bytes say something impossible is reported as such, never read past.
// Pure: bytes in, values out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrel::tool {

// What a unit's display control sequences say.
struct SubpictureControl {
  // Empty when the unit is sound; else why it cannot be read ("its size is
  // 0", ...).  A broken unit is neither shown nor forced.
  std::string error;
  bool shown = false;   // a sequence starts its display (0x00 or 0x01)
  bool forced = false;  // the first start is the forced one (0x00)
  // The delays of the first start and of the first stop after it, in
  // 90 kHz ticks from the unit's presentation time; stop -1 when no
  // sequence stops it (it stays until the next unit).
  int64_t start = 0, stop = -1;
};

// Reads the display control sequences of the unit in `data`, `size` bytes
// (the whole unit, as its size field counts it).
SubpictureControl read_subpicture_control(const uint8_t *data, std::size_t size);

// A unit put together from its packets.
struct SubpictureUnit {
  int stream = 0;  // the sub-stream number, 0 to 31
  // Its first packet's presentation time (90 kHz, as the stream counts it),
  // or -1 when that packet carried none.
  int64_t pts = -1;
  int cell = -1;              // the cell (as the caller numbers them) of its first packet
  std::vector<uint8_t> data;  // the whole unit
};

// Collects the sub-picture units of 2048-byte program stream packs, each
// handed on once complete.  A pack that is not an MPEG-2 pack, or whose
// packets run past it, gives what it holds up to there and no more.
class SubpictureUnits {
 public:
  explicit SubpictureUnits(std::function<void(const SubpictureUnit &)> each)
      : each_(std::move(each)) {}
  // One pack, from cell `cell`.
  void pack(const uint8_t *block, int cell);
  // Units still missing packets when the title ends: dropped, counted.
  int incomplete() const;

 private:
  void payload(int stream, const uint8_t *data, std::size_t size, int64_t pts, int cell);

  std::function<void(const SubpictureUnit &)> each_;
  struct Pending {
    SubpictureUnit unit;
    std::size_t size = 0;  // what its size field says; 0 until it is read
  };
  Pending pending_[32];
  int dropped_ = 0;  // units cut short by the next one's start
};

}  // namespace kestrel::tool
