#include "subpicture_units.h"

#include <algorithm>
#include <cstdio>

namespace kestrel::tool {

namespace {

constexpr std::size_t kPack = 2048;

unsigned be16(const uint8_t *p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }

// A PES header's 33-bit time: 4 bits of marker and 3 of the time, then 15
// and 15 bits, each followed by a marker bit.
int64_t pes_time(const uint8_t *p) {
  return (int64_t{p[0]} >> 1 & 7) << 30 | int64_t{p[1]} << 22 | (int64_t{p[2]} >> 1) << 15 |
         int64_t{p[3]} << 7 | p[4] >> 1;
}

// The bytes each command takes after itself; -1 for 0x07, whose size is
// its own, and for the end, -2 for a command there is none of.
int command_length(uint8_t command) {
  switch (command) {
    case 0x00:
    case 0x01:
    case 0x02:
      return 0;
    case 0x03:
    case 0x04:
      return 2;
    case 0x05:
      return 6;
    case 0x06:
      return 4;
    case 0x07:
      return -1;
    default:
      return -2;
  }
}

}  // namespace

SubpictureControl read_subpicture_control(const uint8_t *data, std::size_t size) {
  SubpictureControl c;
  const auto broken = [&](const std::string &why) {
    SubpictureControl b;
    b.error = why;
    return b;
  };
  if (size < 4) return broken("it is shorter than its header");
  const std::size_t declared = be16(data);
  if (declared == 0) return broken("its size is 0");
  if (declared < 4) return broken("its size is shorter than its header");
  if (declared > size) return broken("its size runs past its bytes");
  const std::size_t limit = declared;
  std::size_t at = be16(data + 2);
  if (at < 4 || at > limit - 4) return broken("its first control sequence lies outside it");
  // Each sequence lies after the one before (the chain only moves forward),
  // so there are at most limit / 4 of them.
  for (std::size_t sequences = 0; sequences <= limit / 4; ++sequences) {
    const int64_t delay = int64_t{be16(data + at)} * 1024;
    const std::size_t next = be16(data + at + 2);
    std::size_t p = at + 4;
    for (;;) {
      if (p >= limit) return broken("a control sequence runs past the unit");
      const uint8_t command = data[p++];
      if (command == 0xFF) break;
      const int length = command_length(command);
      if (length == -2) {
        char text[48];
        std::snprintf(text, sizeof text, "an unknown command 0x%02X", command);
        return broken(text);
      }
      if (command == 0x00 || command == 0x01) {
        if (!c.shown) c.start = delay;
        c.shown = true;
        c.forced = c.forced || command == 0x00;
      } else if (command == 0x02) {
        if (c.shown && c.stop < 0) c.stop = delay;
      } else if (length > 0) {
        if (static_cast<std::size_t>(length) > limit - p)
          return broken("a command runs past the unit");
        p += static_cast<std::size_t>(length);
      } else {  // 0x07: its size counts its own two bytes
        if (limit - p < 2) return broken("a command runs past the unit");
        const std::size_t n = be16(data + p);
        if (n < 2 || n > limit - p) return broken("a command runs past the unit");
        p += n;
      }
    }
    if (next == at) {  // the last sequence points at itself
      if (c.shown && c.stop >= 0 && c.stop < c.start) c.stop = -1;
      return c;
    }
    if (next < at) return broken("its control sequences loop");
    if (next > limit - 4) return broken("a control sequence lies outside it");
    at = next;
  }
  return broken("its control sequences loop");
}

void SubpictureUnits::pack(const uint8_t *block, int cell) {
  // An MPEG-2 pack header (the two bits 01 after the start code), then its
  // stuffing.
  if (block[0] != 0 || block[1] != 0 || block[2] != 1 || block[3] != 0xBA ||
      (block[4] & 0xC0) != 0x40)
    return;
  std::size_t pos = 14 + (block[13] & 7);
  while (pos + 6 <= kPack) {
    const uint8_t *packet = block + pos;
    if (packet[0] != 0 || packet[1] != 0 || packet[2] != 1 || packet[3] < 0xBB) return;
    const std::size_t end = pos + 6 + be16(packet + 4);
    if (end > kPack) return;
    // Private stream 1: flags, header length, the header, then the
    // sub-stream id and its payload.
    if (packet[3] == 0xBD && end - pos >= 9) {
      const std::size_t header = packet[8];
      const std::size_t payload = pos + 9 + header;
      if (payload < end) {
        int64_t pts = -1;
        if ((packet[7] & 0x80) != 0 && header >= 5) pts = pes_time(packet + 9);
        const uint8_t sub = block[payload];
        if (sub >= 0x20 && sub <= 0x3F)
          this->payload(sub & 0x1F, block + payload + 1, end - payload - 1, pts, cell);
      }
    }
    pos = end;
  }
}

void SubpictureUnits::payload(int stream, const uint8_t *data, std::size_t size, int64_t pts,
                              int cell) {
  Pending &p = pending_[stream];
  // A packet that carries a time starts a unit (the packets that go on with
  // one carry none): a unit still short of its size was cut short, by
  // damage, and is dropped rather than fed the next one's bytes.
  if (pts >= 0 && !p.unit.data.empty()) {
    ++dropped_;
    p = Pending{};
  }
  if (p.unit.data.empty()) {
    p.unit.stream = stream;
    p.unit.pts = pts;
    p.unit.cell = cell;
    p.size = 0;
  }
  // A unit is handed on once its size (its first two bytes) is reached,
  // so it grows to at most that size and one packet more.
  std::vector<uint8_t> &unit = p.unit.data;
  unit.insert(unit.end(), data, data + size);
  if (unit.size() < 2) return;
  p.size = be16(unit.data());
  if (p.size >= 4 && unit.size() < p.size) return;
  // Complete, or a size no unit can have (handed on as it is: its reader
  // says what is wrong with it).
  if (p.size >= 4) unit.resize(p.size);
  each_(p.unit);
  p = Pending{};
}

int SubpictureUnits::incomplete() const {
  int n = dropped_;
  for (const Pending &p : pending_) n += p.unit.data.empty() ? 0 : 1;
  return n;
}

}  // namespace kestrel::tool
