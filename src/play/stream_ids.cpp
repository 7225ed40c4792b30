// The MPEG stream ids of a program chain's audio and sub-picture streams: a
// title set numbers its streams in its attribute table, and each program
// chain says, in one control word a stream, whether the stream is available
// and which number it has in the video objects' packets.
#include <algorithm>
#include <cmath>

#include "kestrel/title_info.h"
#include "kestrel/title_stream.h"

namespace {

// Bit 15 of an audio control word: the stream is available; bits 10-8: its
// number.
constexpr uint16_t kAudioAvailable = 0x8000;
// Bit 31 of a sub-picture control word: available; then five bits of number
// for each display mode, 4:3 at bits 28-24, wide 20-16, letterbox 12-8,
// pan-scan 4-0.
constexpr uint32_t kSubpictureAvailable = 0x80000000U;
constexpr int kModeShift[] = {24, 16, 8, 0};

}  // namespace

extern "C" {

int32_t kestrel_audio_stream_id(const pgc_t *pgc, const audio_attr_t *attr, int32_t stream) {
  if (pgc == nullptr || attr == nullptr || stream < 0 || stream > 7) return -1;
  const uint16_t word = pgc->audio_control[stream];
  if ((word & kAudioAvailable) == 0) return -1;
  const int32_t n = (word >> 8) & 7;
  switch (kestrel_audio_coding(attr)) {
    case KESTREL_AUDIO_AC3:
      return 0x80 + n;
    case KESTREL_AUDIO_DTS:
      return 0x88 + n;
    case KESTREL_AUDIO_LPCM:
      return 0xA0 + n;
    case KESTREL_AUDIO_MPEG1:
    case KESTREL_AUDIO_MPEG2:
      return 0xC0 + n;
    default:
      return -1;  // SDDS and reserved codings have no id
  }
}

int32_t kestrel_subpicture_stream_id(const pgc_t *pgc, int32_t stream, int32_t mode) {
  if (pgc == nullptr || stream < 0 || stream > 31 || mode < KESTREL_SUBP_4_3 ||
      mode > KESTREL_SUBP_PAN_SCAN)
    return -1;
  const uint32_t word = pgc->subp_control[stream];
  if ((word & kSubpictureAvailable) == 0) return -1;
  return 0x20 + static_cast<int32_t>((word >> kModeShift[mode]) & 0x1F);
}

int32_t kestrel_palette_rgb(const pgc_t *pgc, uint32_t rgb[16]) {
  if (pgc == nullptr || rgb == nullptr) return -1;
  for (int i = 0; i < 16; ++i) {
    // 0x00 Y Cr Cb, each a byte.
    const double y = ((pgc->palette[i] >> 16) & 0xFF) - 16.0;
    const double cr = ((pgc->palette[i] >> 8) & 0xFF) - 128.0;
    const double cb = (pgc->palette[i] & 0xFF) - 128.0;
    // BT.601 studio range back to full-range RGB: Y' spans 219 steps, and
    // Cr, Cb 224; with Kr = 0.299 and Kb = 0.114.
    constexpr double kY = 255.0 / 219.0, kC = 255.0 / 224.0;
    const double r = kY * y + kC * 2 * (1 - 0.299) * cr;
    const double g = kY * y - kC * 2 * (1 - 0.114) * 0.114 / 0.587 * cb -
                     kC * 2 * (1 - 0.299) * 0.299 / 0.587 * cr;
    const double b = kY * y + kC * 2 * (1 - 0.114) * cb;
    const auto channel = [](double v) {
      return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 255.0)));
    };
    rgb[i] = channel(r) << 16 | channel(g) << 8 | channel(b);
  }
  return 0;
}

}  // extern "C"
