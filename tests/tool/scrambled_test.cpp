// A pack's scrambling, read from its PES headers: packs made by hand, each
// held in a buffer of exactly its size, so that a read past it is caught
// under the sanitizers.
#include "scrambled.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrel::tool {
namespace {

using Bytes = std::vector<unsigned char>;

// An MPEG-2 pack header (the clock reference starts '01'), with `stuffing`
// bytes of 0xFF after it.
Bytes pack_header(int stuffing = 0) {
  Bytes b = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04,
             0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, static_cast<unsigned char>(0xF8 | stuffing)};
  b.insert(b.end(), static_cast<std::size_t>(stuffing), 0xFF);
  return b;
}

// A packet of stream `id` with `payload` after its length, its length field
// `length` (or the payload's size).
Bytes packet(unsigned char id, const Bytes &payload, int length = -1) {
  const auto n = static_cast<unsigned>(length < 0 ? static_cast<int>(payload.size()) : length);
  Bytes b = {0x00,
             0x00,
             0x01,
             id,
             static_cast<unsigned char>(n >> 8),
             static_cast<unsigned char>(n & 0xFF)};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// An MPEG-2 PES header's first three bytes: '10', the scrambling control
// bits, then no flags and no header data; then some payload.
Bytes pes(int scrambling, std::size_t payload = 16) {
  Bytes b = {static_cast<unsigned char>(0x80 | (scrambling << 4)), 0x00, 0x00};
  b.insert(b.end(), payload, 0xAB);
  return b;
}

Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The first `n` bytes of `b`.
Bytes cut(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

// Padded with a padding packet to a whole block, as packs on a disc are.
Bytes block(Bytes b) {
  if (b.size() + 6 <= DVD_BLOCK_LEN)
    b = b + packet(0xBE, Bytes(DVD_BLOCK_LEN - b.size() - 6, 0xFF));
  b.resize(DVD_BLOCK_LEN, 0xFF);
  return b;
}

TEST(PackScrambling, PesHeadersSayIt) {
  // A navigation pack's system header.
  const Bytes system = packet(0xBB, Bytes(12, 0x80));
  // Padding whose bytes would read as a scrambled video packet if the walk
  // looked for start codes instead of following lengths.
  const Bytes decoy = packet(0xE0, pes(1));
  const struct {
    std::string name;
    Bytes pack;
    PackScrambling expected;
  } cases[] = {
      {"clear video", block(pack_header() + packet(0xE0, pes(0))), PackScrambling::kClear},
      {"video scrambled 01", block(pack_header() + packet(0xE0, pes(1))),
       PackScrambling::kScrambled},
      {"video scrambled 10", block(pack_header() + packet(0xE0, pes(2))),
       PackScrambling::kScrambled},
      {"video scrambled 11", block(pack_header() + packet(0xE0, pes(3))),
       PackScrambling::kScrambled},
      {"MPEG audio scrambled", block(pack_header() + packet(0xC0, pes(1))),
       PackScrambling::kScrambled},
      {"private stream 1 scrambled", block(pack_header() + packet(0xBD, pes(1))),
       PackScrambling::kScrambled},
      {"private stream 1 clear", block(pack_header() + packet(0xBD, pes(0))),
       PackScrambling::kClear},
      {"after pack stuffing", block(pack_header(7) + packet(0xE0, pes(2))),
       PackScrambling::kScrambled},
      {"after a system header", block(pack_header() + system + packet(0xE0, pes(1))),
       PackScrambling::kScrambled},
      {"after a clear packet", block(pack_header() + packet(0xBD, pes(0)) + packet(0xE0, pes(1))),
       PackScrambling::kScrambled},
      {"navigation pack",
       block(pack_header() + system + packet(0xBF, Bytes(979, 0xB0)) +
             packet(0xBF, Bytes(1017, 0xB0))),
       PackScrambling::kClear},
      {"padding with bits set", block(pack_header() + packet(0xBE, Bytes(100, 0xB0))),
       PackScrambling::kClear},
      {"private stream 2 with bits set", block(pack_header() + packet(0xBF, Bytes(100, 0x90))),
       PackScrambling::kClear},
      {"padding over a decoy", block(pack_header() + packet(0xBE, decoy + Bytes(10, 0xFF))),
       PackScrambling::kClear},
      // An MPEG-1 packet header (stuffing, then no '10' byte) has no bits.
      {"MPEG-1 packet header", block(pack_header() + packet(0xE0, Bytes{0xFF, 0xFF, 0x0F, 0xB0})),
       PackScrambling::kClear},
      {"empty packet", block(pack_header() + packet(0xE0, {}) + packet(0xBE, Bytes(4, 0x90))),
       PackScrambling::kClear},
      {"end code", block(pack_header() + Bytes{0x00, 0x00, 0x01, 0xB9} + packet(0xE0, pes(1))),
       PackScrambling::kClear},
      {"no start code after the header", block(pack_header() + Bytes{0x00, 0x01} + decoy),
       PackScrambling::kClear},
      // Lengths that lead out of the block end the walk there.
      {"length past the block, clear", pack_header() + packet(0xBE, Bytes(20, 0x90), 0xFFFF),
       PackScrambling::kClear},
      {"length past the block, scrambled", pack_header() + packet(0xE0, pes(1, 2), 0xFFFF),
       PackScrambling::kScrambled},
      {"flag byte past the end", pack_header() + Bytes{0x00, 0x00, 0x01, 0xE0, 0x00, 0x08},
       PackScrambling::kClear},
      {"packet head cut short", pack_header() + Bytes{0x00, 0x00, 0x01, 0xE0, 0x00},
       PackScrambling::kClear},
      {"stuffing past the end", cut(pack_header(7), 16), PackScrambling::kClear},
      {"header alone", pack_header(), PackScrambling::kClear},
      {"header cut short", cut(pack_header(), 13), PackScrambling::kNotPack},
      {"zeros", Bytes(DVD_BLOCK_LEN, 0), PackScrambling::kNotPack},
      {"MPEG-1 pack",
       block(Bytes{0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x01} +
             packet(0xE0, pes(1))),
       PackScrambling::kNotPack},
  };
  for (const auto &c : cases) {
    // Exactly the pack's bytes, on the heap: no slack to read into.
    const auto held = std::make_unique<unsigned char[]>(c.pack.size());
    std::copy(c.pack.begin(), c.pack.end(), held.get());
    EXPECT_EQ(pack_scrambling(held.get(), c.pack.size()), c.expected) << c.name;
  }
}

TEST(PackScrambling, TheFirstScrambledBlockOfARun) {
  const Bytes clear = block(pack_header() + packet(0xE0, pes(0)));
  const Bytes scrambled = block(pack_header() + packet(0xE0, pes(1)));
  const Bytes zeros(DVD_BLOCK_LEN, 0);
  EXPECT_EQ(first_scrambled((clear + zeros + scrambled + clear).data(), 4), 2);
  EXPECT_EQ(first_scrambled((clear + zeros + clear).data(), 3), -1);
  // Only the blocks counted are looked at.
  EXPECT_EQ(first_scrambled((clear + scrambled).data(), 1), -1);
}

}  // namespace
}  // namespace kestrel::tool
