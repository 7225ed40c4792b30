// Stream attribute records (video, audio, sub-picture, multichannel
// extension): each record holds the disc's raw bytes and is decoded in place
// into the in-memory bit packing.
#include <cstring>

#include "ifo/ifo_internal.h"
#include "ifo/ifo_reading.h"
#include "util/bitfields.h"

namespace kestrel {

KESTREL_BITFIELDS_BEGIN

void read_video_attr(video_attr_t *attr) {
  // Each call takes the next bits of the record, so the order and widths of the statements are the
  // format. Unknown and reserved bits must be taken as well, or every field after them would
  // shift. The widths here add up to 16 bits, two bytes.
  Bits bits(attr, sizeof *attr);
  attr->mpeg_version = bits(2);
  attr->video_format = bits(2);
  attr->display_aspect_ratio = bits(2);
  attr->permitted_display_modes = bits(2);
  attr->ntsc_cc_1 = bits(1);
  attr->ntsc_cc_2 = bits(1);
  attr->unknown1 = bits(1);
  attr->reserved1 = bits(1);
  attr->picture_size = bits(2);
  attr->source_letterboxed = bits(1);
  attr->film_mode = bits(1);
}

void read_audio_attr(audio_attr_t *attr) {
  // The widths add up to 64 bits, eight bytes; a changed width must be made up for elsewhere.
  Bits bits(attr, sizeof *attr);
  attr->audio_format = bits(3);
  attr->multichannel_extension = bits(1);
  attr->lang_type = bits(2);
  attr->application_mode = bits(2);
  attr->quant_drc = bits(2);
  attr->sample_frequency = bits(2);
  attr->unknown1 = bits(1);
  attr->channels = bits(3);
  // The fields before this one fill exactly two bytes, so the language code starts on a byte
  // boundary and is taken as one 16-bit number.
  attr->lang_code = static_cast<uint16_t>(bits(16));
  attr->content_kind = static_cast<uint8_t>(bits(8));
  attr->unknown2 = static_cast<uint8_t>(bits(8));
  attr->unknown3 = static_cast<uint8_t>(bits(8));
  attr->app_info_a = bits(1);
  attr->app_info_b = bits(3);
  attr->app_info_c = bits(2);
  attr->app_info_d = bits(1);
  attr->app_info_e = bits(1);
}

void read_subp_attr(subp_attr_t *attr) {
  // Six bytes in all: 3 + 3 + 2 bits fill the first, then come whole bytes and the 16-bit language
  // code.
  Bits bits(attr, sizeof *attr);
  attr->code_mode = bits(3);
  attr->unknown1 = bits(3);
  attr->type = bits(2);
  attr->unknown2 = static_cast<uint8_t>(bits(8));
  attr->lang_code = static_cast<uint16_t>(bits(16));
  attr->content_kind = static_cast<uint8_t>(bits(8));
  attr->unknown3 = static_cast<uint8_t>(bits(8));
}

void read_multichannel_ext(multichannel_ext_t *ext) {
  // Only the first five bytes carry fields; zero6 stays as read.
  Bits bits(ext, 5);
  // The first two bytes split 7 + 1 and the next three split 4 + 1 + 1 + 1 + 1, which makes the 40
  // bits given to the reader above.
  ext->zero1 = bits(7);
  ext->channel0_flag = bits(1);
  ext->zero2 = bits(7);
  ext->channel1_flag = bits(1);
  ext->zero3 = bits(4);
  ext->channel2_flag1 = bits(1);
  ext->channel2_flag2 = bits(1);
  ext->channel2_flag3 = bits(1);
  ext->channel2_flag4 = bits(1);
  ext->zero4 = bits(4);
  ext->channel3_flag1 = bits(1);
  ext->channel3_flag2 = bits(1);
  ext->channel3_flag3 = bits(1);
  ext->channel3_flag4 = bits(1);
  ext->zero5 = bits(4);
  ext->channel4_flag1 = bits(1);
  ext->channel4_flag2 = bits(1);
  ext->channel4_flag3 = bits(1);
  ext->channel4_flag4 = bits(1);
}

KESTREL_BITFIELDS_END

}  // namespace kestrel
