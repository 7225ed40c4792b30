#include "vobsub.h"

#include <algorithm>
#include <cstdio>

namespace kestrel::tool {

namespace {

constexpr std::size_t kPack = 2048;
constexpr std::size_t kPackHeader = 14;  // MPEG-2 pack header, no stuffing
constexpr std::size_t kPesHeader = 9;    // start code, length, flags, header length
constexpr std::size_t kPts = 5;
constexpr std::size_t kPadding = 6;  // the smallest padding stream packet

// The pack header: its system clock reference is the unit's time (a
// demultiplexer that reads the file alone sees the clock rising with the
// units), at 10.08 Mbit/s as on a disc.
void pack_header(std::vector<uint8_t> &out, int64_t scr) {
  const auto b = [](int64_t v) { return static_cast<uint8_t>(v & 0xFF); };
  out.insert(out.end(),
             {0x00, 0x00, 0x01, 0xBA, b(0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 0x03)),
              b(scr >> 20), b(((scr >> 12) & 0xF8) | 0x04 | ((scr >> 13) & 0x03)), b(scr >> 5),
              b(((scr << 3) & 0xF8) | 0x04), 0x01, 0x01, 0x89, 0xC3, 0xF8});
}

void pts_bytes(std::vector<uint8_t> &out, int64_t pts) {
  const auto b = [](int64_t v) { return static_cast<uint8_t>(v & 0xFF); };
  out.insert(out.end(), {b(0x21 | ((pts >> 29) & 0x0E)), b(pts >> 22), b(((pts >> 14) & 0xFE) | 1),
                         b(pts >> 7), b(((pts << 1) & 0xFE) | 1)});
}

// Two lower-case letters, as the index names a language; anything else a
// disc records is not a language.
bool is_language(const std::string &code) {
  return code.size() == 2 &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::string timestamp(int64_t ticks) {
  const int64_t ms = (std::max<int64_t>(ticks, 0) + 45) / 90;
  char text[40];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld:%03lld",
                static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return text;
}

}  // namespace

void vobsub_packs(std::vector<uint8_t> &out, const uint8_t *unit, std::size_t size, int index,
                  int64_t time) {
  // MPEG times count 33 bits.
  const int64_t clock = time & ((int64_t{1} << 33) - 1);
  std::size_t done = 0;
  bool first = true;
  do {
    const std::size_t header = kPesHeader + (first ? kPts : 0) + 1;  // + the sub-stream id
    const std::size_t room = kPack - kPackHeader - header;
    const std::size_t n = std::min(room, size - done);
    // What the pack has left over: stuffing in the PES header when too
    // little for a padding packet, else a padding packet after it.
    const std::size_t gap = room - n;
    const std::size_t stuffing = gap < kPadding ? gap : 0;
    pack_header(out, clock);
    const std::size_t length = 3 + (first ? kPts : 0) + stuffing + 1 + n;
    out.insert(out.end(), {0x00, 0x00, 0x01, 0xBD, static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length & 0xFF), 0x81,
                           static_cast<uint8_t>(first ? 0x80 : 0x00),
                           static_cast<uint8_t>((first ? kPts : 0) + stuffing)});
    if (first) pts_bytes(out, clock);
    out.insert(out.end(), stuffing, 0xFF);
    out.push_back(static_cast<uint8_t>(0x20 + (index & 0x1F)));
    out.insert(out.end(), unit + done, unit + done + n);
    if (gap >= kPadding) {
      const std::size_t pad = gap - kPadding;
      out.insert(out.end(), {0x00, 0x00, 0x01, 0xBE, static_cast<uint8_t>(pad >> 8),
                             static_cast<uint8_t>(pad & 0xFF)});
      out.insert(out.end(), pad, 0xFF);
    }
    done += n;
    first = false;
  } while (done < size);
}

std::string vobsub_index(int width, int height, const uint32_t palette[16],
                         const std::vector<VobSubStream> &streams) {
  std::string text = "# VobSub index file, v7 (do not modify this line!)\n";
  text += "size: " + std::to_string(width) + "x" + std::to_string(height) + "\n";
  text += "org: 0, 0\nscale: 100%, 100%\nalpha: 100%\nsmooth: OFF\nfadein/out: 0, 0\n";
  text += "align: OFF at LEFT TOP\ntime offset: 0\nforced subs: OFF\npalette:";
  for (int i = 0; i < 16; ++i) {
    char colour[16];
    std::snprintf(colour, sizeof colour, "%s %06x", i == 0 ? "" : ",",
                  static_cast<unsigned>(palette[i] & 0xFFFFFF));
    text += colour;
  }
  text += "\ncustom colors: OFF, tridx: 0000, colors: 000000, 000000, 000000, 000000\n";
  text += "\nlangidx: " + std::to_string(streams.empty() ? 0 : streams.front().index) + "\n";
  std::vector<const VobSubStream *> order;
  for (const VobSubStream &s : streams)
    if (s.forced_only) order.push_back(&s);
  for (const VobSubStream &s : streams)
    if (!s.forced_only) order.push_back(&s);
  bool forced_on = false;
  for (const VobSubStream *stream : order) {
    const VobSubStream &s = *stream;
    text += "\n# " + (s.name.empty() ? std::string("Unknown") : s.name) +
            (s.forced_only ? " (forced)" : "") + "\n";
    text += "id: " + (is_language(s.language) ? s.language : std::string("--")) +
            ", index: " + std::to_string(s.index) + "\n";
    if (s.forced_only != forced_on)
      text += s.forced_only ? "forced subs: ON\n" : "forced subs: OFF\n";
    forced_on = s.forced_only;
    for (const VobSubEntry &e : s.entries) {
      char position[24];
      std::snprintf(position, sizeof position, "%09llx",
                    static_cast<unsigned long long>(e.filepos));
      text += "timestamp: " + timestamp(e.time) + ", filepos: " + position + "\n";
    }
  }
  return text;
}

}  // namespace kestrel::tool
