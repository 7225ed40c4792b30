// VobSub, the form in which OCR tools and many players take a title's
// sub-pictures apart from its video: BASE.sub holds each sub-picture unit
// as the disc carries it, in 2048-byte MPEG-2 program stream packs of
// private stream 1; BASE.idx gives the frame size and the sixteen colours,
// and for each stream its language and index (its sub-stream number, 0 to
// 31), then each unit's time and the byte in BASE.sub where its packs start.
// Pure: builds bytes and text, writes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::tool {

// A unit of a stream: when it is shown (90 kHz ticks from the start of
// what was written) and where its packs begin in BASE.sub.
struct VobSubEntry {
  int64_t time = 0;
  int64_t filepos = 0;
};

struct VobSubStream {
  int index = 0;         // its sub-stream number: MPEG id 0x20 + index
  std::string language;  // the disc's two letters; "" when it records none
  std::string name;      // the language's name, for a comment; may be ""
  std::vector<VobSubEntry> entries;
  // Every unit it shows is forced: its section says "forced subs: ON".
  bool forced_only = false;
};

// The packs of one sub-picture unit of sub-stream `index`, presented at
// `time`: the first pack carries the time, the last is padded to 2048
// bytes.  Appended to `out`.
void vobsub_packs(std::vector<uint8_t> &out, const uint8_t *unit, std::size_t size, int index,
                  int64_t time);

// The index file's text.  A forced-only stream's section carries the line
// "forced subs: ON" (VobSub's "show forced subtitles only", which changes
// nothing for such a stream).  Readers that keep the line for the whole
// file take its last value, so those sections come first and the first
// section after them sets it OFF again; ffmpeg's reader ignores the line.
std::string vobsub_index(int width, int height, const uint32_t palette[16],
                         const std::vector<VobSubStream> &streams);

}  // namespace kestrel::tool
