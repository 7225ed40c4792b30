// The sub-picture unit reader on sound units and on hostile bytes: every
// count and offset of a unit is the disc's, so each must be bounded, and a
// unit that says something impossible gets a clear reason, never a read
// outside it (the sanitizer build runs this).  Units spread over packs are
// put together from packs VobSub's writer makes, an independent builder.
#include "subpicture_units.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vobsub.h"

namespace kestrel::tool {
namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes &b, std::size_t at, unsigned v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v & 0xFF);
}

// A unit as spumux writes one: its size, the offset of its first display
// control sequence, `pixels` bytes of picture, then two sequences: the first
// (delay 0) starts the display with `start` (0x00 forced, 0x01 not), sets
// colours, contrast, area and pixel addresses and changes colours; the
// second (delay 50, 50 * 1024 ticks) stops it and points at itself.
struct Unit {
  Bytes bytes;
  std::size_t first = 0, second = 0;  // where the sequences lie
};

Unit sound_unit(uint8_t start, std::size_t pixels = 40) {
  Unit u;
  Bytes &b = u.bytes;
  b.assign(4 + pixels, 0x55);
  u.first = b.size();
  const Bytes first = {0x00,  0x00, 0x00, 0x00,  // delay, next (filled in below)
                       start, 0x03, 0x01, 0x23, 0x04, 0xFF, 0xF0, 0x05, 0x00,
                       0x00,  0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x04, 0x00,
                       0x10,  0x07, 0x00, 0x04, 0xAB, 0xCD, 0xFF};
  b.insert(b.end(), first.begin(), first.end());
  u.second = b.size();
  const Bytes second = {0x00, 50, 0x00, 0x00, 0x02, 0xFF};
  b.insert(b.end(), second.begin(), second.end());
  put16(b, u.first + 2, static_cast<unsigned>(u.second));
  put16(b, u.second + 2, static_cast<unsigned>(u.second));
  put16(b, 0, static_cast<unsigned>(b.size()));
  put16(b, 2, static_cast<unsigned>(u.first));
  return u;
}

TEST(SubpictureControl, SoundUnitsTellTheirStartStopAndWhetherForced) {
  for (const uint8_t start : {uint8_t{0x00}, uint8_t{0x01}}) {
    const Unit u = sound_unit(start);
    const SubpictureControl c = read_subpicture_control(u.bytes.data(), u.bytes.size());
    EXPECT_EQ(c.error, "");
    EXPECT_TRUE(c.shown);
    EXPECT_EQ(c.forced, start == 0x00);
    EXPECT_EQ(c.start, 0);
    EXPECT_EQ(c.stop, 50 * 1024);
  }
}

TEST(SubpictureControl, HostileUnitsAreRefusedWithTheirReason) {
  struct Case {
    const char *name;
    void (*spoil)(Unit &);
    std::string error;
  };
  const Case cases[] = {
      {"size 0", [](Unit &u) { put16(u.bytes, 0, 0); }, "its size is 0"},
      {"size 3", [](Unit &u) { put16(u.bytes, 0, 3); }, "its size is shorter than its header"},
      {"size past the bytes", [](Unit &u) { put16(u.bytes, 0, u.bytes.size() + 1); },
       "its size runs past its bytes"},
      {"first sequence past the end",
       [](Unit &u) { put16(u.bytes, 2, static_cast<unsigned>(u.bytes.size())); },
       "its first control sequence lies outside it"},
      {"first sequence inside the header", [](Unit &u) { put16(u.bytes, 2, 2); },
       "its first control sequence lies outside it"},
      {"sequences in a loop",
       [](Unit &u) { put16(u.bytes, u.second + 2, static_cast<unsigned>(u.first)); },
       "its control sequences loop"},
      {"next sequence past the end", [](Unit &u) { put16(u.bytes, u.first + 2, 0xFFF0); },
       "a control sequence lies outside it"},
      {"no end command",
       [](Unit &u) {
         u.bytes.back() = 0x01;
         put16(u.bytes, u.first + 2, static_cast<unsigned>(u.second));
       },
       "a control sequence runs past the unit"},
      {"area cut by the end",
       [](Unit &u) {
         // The last sequence's stop becomes a display area with 1 byte left.
         u.bytes[u.second + 4] = 0x05;
       },
       "a command runs past the unit"},
      {"colour changes of size 0", [](Unit &u) { put16(u.bytes, u.first + 24, 0); },
       "a command runs past the unit"},
      {"colour changes past the end", [](Unit &u) { put16(u.bytes, u.first + 24, 0xFFFF); },
       "a command runs past the unit"},
      {"unknown command", [](Unit &u) { u.bytes[u.first + 5] = 0x09; }, "an unknown command 0x09"},
  };
  for (const Case &c : cases) {
    Unit u = sound_unit(0x00);
    c.spoil(u);
    const SubpictureControl got = read_subpicture_control(u.bytes.data(), u.bytes.size());
    EXPECT_EQ(got.error, c.error) << c.name;
    EXPECT_FALSE(got.forced) << c.name;
    EXPECT_FALSE(got.shown) << c.name;
  }
  // Shorter than a header, down to nothing.
  const Bytes tiny = {0x00, 0x04, 0x00};
  for (std::size_t n = 0; n <= tiny.size(); ++n)
    EXPECT_EQ(read_subpicture_control(tiny.data(), n).error, "it is shorter than its header");
}

TEST(SubpictureControl, EveryCutAndEveryByteChangedStaysInsideTheUnit) {
  const Unit u = sound_unit(0x00);
  // Each prefix, copied so that a read past it is a read past the buffer.
  for (std::size_t n = 0; n < u.bytes.size(); ++n) {
    const Bytes cut(u.bytes.begin(), u.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_NE(read_subpicture_control(cut.data(), cut.size()).error, "") << n;
  }
  for (std::size_t at = 0; at < u.bytes.size(); ++at)
    for (const uint8_t value : {0x00, 0x01, 0x02, 0x07, 0x7F, 0xFE, 0xFF}) {
      Bytes b = u.bytes;
      b[at] = value;
      const SubpictureControl c = read_subpicture_control(b.data(), b.size());
      if (c.error.empty() && c.stop >= 0) {
        EXPECT_GE(c.stop, c.start) << at;
      }
    }
}

// Packs of units, as VobSub's writer makes them (2048 bytes each, the
// unit's time in its first PES header, the sub-stream id after it).
Bytes packs_of(const Bytes &unit, int stream, int64_t time) {
  Bytes packs;
  vobsub_packs(packs, unit.data(), unit.size(), stream, time);
  return packs;
}

TEST(SubpictureUnits, UnitsOverSeveralPacksComeBackWholeInTheirStreams) {
  std::vector<SubpictureUnit> got;
  SubpictureUnits units([&](const SubpictureUnit &u) { got.push_back(u); });
  Unit big = sound_unit(0x00, 5000);  // three packs
  Unit small = sound_unit(0x01);
  Bytes packs = packs_of(big.bytes, 3, 90000);
  const Bytes more = packs_of(small.bytes, 31, 180000);
  packs.insert(packs.end(), more.begin(), more.end());
  ASSERT_EQ(packs.size() % 2048, 0u);
  for (std::size_t at = 0; at < packs.size(); at += 2048)
    units.pack(packs.data() + at, static_cast<int>(at / 2048));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].stream, 3);
  EXPECT_EQ(got[0].pts, 90000);
  EXPECT_EQ(got[0].cell, 0);
  EXPECT_EQ(got[0].data, big.bytes);
  EXPECT_EQ(got[1].stream, 31);
  EXPECT_EQ(got[1].pts, 180000);
  EXPECT_EQ(got[1].cell, 3);
  EXPECT_EQ(got[1].data, small.bytes);
  EXPECT_EQ(units.incomplete(), 0);
}

TEST(SubpictureUnits, DamagedPacksGiveNoUnitAndNoReadOutside) {
  const Unit big = sound_unit(0x00, 5000);
  const Bytes sound = packs_of(big.bytes, 0, 90000);
  struct Case {
    const char *name;
    void (*spoil)(Bytes &);
    int units, incomplete;
  };
  const Case cases[] = {
      // The first pack's PES length runs past the pack: its bytes are not
      // taken, so the unit never starts; the later packs carry no time and
      // go on a unit that is not there.
      {"PES length past the pack", [](Bytes &p) { put16(p, 18, 0xFFFF); }, 0, 1},
      // The second pack lost: the third's bytes go on the unit, which stays
      // short of its size.
      {"a pack missing", [](Bytes &p) { p.erase(p.begin() + 2048, p.begin() + 4096); }, 0, 1},
      // A stuffing length that skips the PES start code.
      {"stuffing", [](Bytes &p) { p[13] = 0xF8 | 7; }, 0, 1},
      // A header length that leaves no sub-stream id.
      {"header length", [](Bytes &p) { p[22] = 0xFF; }, 0, 1},
      // Not an MPEG-2 pack: none of it is read.
      {"MPEG-1 pack", [](Bytes &p) { p[4] = 0x21; }, 0, 1},
      // The unit says it is 0 bytes long: handed on at once, for its reader
      // to refuse; the rest goes nowhere.
      {"unit size 0", [](Bytes &p) { put16(p, 14 + 9 + 5 + 1, 0); }, 1, 1},
  };
  for (const Case &c : cases) {
    Bytes packs = sound;
    c.spoil(packs);
    int count = 0;
    SubpictureUnits units([&](const SubpictureUnit &u) {
      ++count;
      EXPECT_NE(read_subpicture_control(u.data.data(), u.data.size()).error, "") << c.name;
    });
    for (std::size_t at = 0; at + 2048 <= packs.size(); at += 2048)
      units.pack(packs.data() + at, 0);
    EXPECT_EQ(count, c.units) << c.name;
    EXPECT_LE(units.incomplete(), c.incomplete) << c.name;
  }
}

TEST(SubpictureUnits, ATimedPacketStartsANewUnitAndTheCutOneIsDropped) {
  std::vector<SubpictureUnit> got;
  SubpictureUnits units([&](const SubpictureUnit &u) { got.push_back(u); });
  const Unit big = sound_unit(0x00, 5000);
  const Unit small = sound_unit(0x01);
  Bytes packs = packs_of(big.bytes, 0, 90000);
  packs.resize(2048);  // only its first pack
  const Bytes next = packs_of(small.bytes, 0, 180000);
  packs.insert(packs.end(), next.begin(), next.end());
  for (std::size_t at = 0; at < packs.size(); at += 2048) units.pack(packs.data() + at, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, small.bytes);
  EXPECT_EQ(got[0].pts, 180000);
  EXPECT_EQ(units.incomplete(), 1);
}

}  // namespace
}  // namespace kestrel::tool
