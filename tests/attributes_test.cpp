// Stream attribute records: disc bytes decoded in place into the in-memory
// packing (each byte's fields from its least significant bit upward).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ifo/ifo_internal.h"

namespace kestrel {
namespace {

using Bytes = std::vector<uint8_t>;

// Zero-fills a Record, copies in at most its size of disc bytes, runs the decoder in place and
// returns the whole record as bytes. An input shorter than the record leaves a zero tail, so
// results compare exactly.
template <typename Record>
Bytes decode(const Bytes &disc, void (*decoder)(Record *)) {
  Record record;
  std::memset(&record, 0, sizeof record);
  std::memcpy(&record, disc.data(), std::min(disc.size(), sizeof record));
  decoder(&record);
  const auto *bytes = reinterpret_cast<const uint8_t *>(&record);
  return Bytes(bytes, bytes + sizeof record);
}

// For video, 0x4C is 01 00 11 00 in disc order. Packed from the low bit up, that is 1 + (3 << 4) =
// 0x31, and the last disc bit of 0x01 becomes the top bit, 0x80.
TEST(Attributes, DiscBytesBecomeTheInMemoryPacking) {
  // Host order of the 16-bit language codes: low byte first on this host.
  EXPECT_EQ(decode(Bytes{0x4C, 0x01}, read_video_attr), (Bytes{0x31, 0x80}));
  EXPECT_EQ(decode(Bytes{0xFF, 0xFF}, read_video_attr), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(decode(Bytes{0x00, 0x00}, read_video_attr), (Bytes{0x00, 0x00}));
  EXPECT_EQ(decode(Bytes{0x04, 0xC5, 0x65, 0x6E, 0x01, 0x00, 0x00, 0x00}, read_audio_attr),
            (Bytes{0x10, 0xA3, 0x6E, 0x65, 0x01, 0x00, 0x00, 0x00}));
  // The top three disc bits land in the low three, so 0xE0 becomes 0x07; the next case moves the
  // fourth bit from 0x10 to 0x08.
  EXPECT_EQ(decode(Bytes{0xE0, 0, 0, 0, 0, 0, 0, 0}, read_audio_attr),
            (Bytes{0x07, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(decode(Bytes{0x10, 0, 0, 0, 0, 0, 0, 0}, read_audio_attr),
            (Bytes{0x08, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(decode(Bytes{0, 0, 0, 0, 0, 0, 0, 0x80}, read_audio_attr),
            (Bytes{0, 0, 0, 0, 0, 0, 0, 0x01}));
  EXPECT_EQ(decode(Bytes{0x01, 0x02, 0x66, 0x72, 0x09, 0x03}, read_subp_attr),
            (Bytes{0x40, 0x02, 0x72, 0x66, 0x09, 0x03}));
  // The decoder rewrites the first five bytes only; the sixth must come through as it was.
  EXPECT_EQ(decode(Bytes{0x01, 0x01, 0x0F, 0x0F, 0x0F, 0xAA}, read_multichannel_ext)[5], 0xAA);
  const Bytes ext = decode(Bytes{0x01, 0x01, 0x0F, 0x0F, 0x0F}, read_multichannel_ext);
  EXPECT_EQ(Bytes(ext.begin(), ext.begin() + 5), (Bytes{0x80, 0x80, 0xF0, 0xF0, 0xF0}));
  // Vector equality also compares lengths, so this pins the record at 24 bytes.
  EXPECT_EQ(decode(Bytes(24, 0), read_multichannel_ext), Bytes(24, 0));
}

TEST(Attributes, FieldsReadByName) {
  audio_attr_t audio;
  const uint8_t disc[8] = {0x04, 0xC5, 'e', 'n', 0x01, 0, 0, 0};
  std::memcpy(&audio, disc, 8);
  read_audio_attr(&audio);
  EXPECT_EQ(audio.audio_format, 0u);
  EXPECT_EQ(audio.lang_type, 1u);
  EXPECT_EQ(audio.channels, 5u);
  EXPECT_EQ(audio.quant_drc, 3u);
  // The first disc byte is the high half of the code, giving 0x656E whatever the host order.
  EXPECT_EQ(audio.lang_code, ('e' << 8) | 'n');
  EXPECT_EQ(audio.content_kind, 1);
  video_attr_t video;
  const uint8_t vdisc[2] = {0x4C, 0x01};
  std::memcpy(&video, vdisc, 2);
  read_video_attr(&video);
  EXPECT_EQ(video.mpeg_version, 1u);
  EXPECT_EQ(video.video_format, 0u);
  EXPECT_EQ(video.display_aspect_ratio, 3u);
  EXPECT_EQ(video.film_mode, 1u);
}

}  // namespace
}  // namespace kestrel
