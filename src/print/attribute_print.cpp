// Playing times and stream attributes, printed as words for the codes the
// format defines and as a request for a report for the codes it does not.
// The diagnostics of this layer name src/ifo_print.cpp.
#define KESTREL_DIAGNOSTIC_SOURCE "src/ifo_print.cpp"

#include <cstdio>

#include "kestrel/ifo_print.h"
#include "print/printers.h"
#include "util/diagnostics.h"

namespace kestrel {
namespace {

// Shown by print_time in place of a frame rate it does not know. The tables below spell the words
// out again because their entries end in a comma or a space.
constexpr const char *kReport = "(please send a bug report)";

}  // namespace

// Writes hh:mm:ss.ff and the frame rate but no newline, so the caller ends the line. The fields
// are BCD, one decimal digit to a nibble, which is why hexadecimal output reads as decimal: a
// stored 0x59 prints as 59. The pointer must not be null; kestrel_print_time tests that for its
// callers.
void print_time(std::FILE *out, const bcd_time_t *dtime) {
  // Playing times come from the disc: digits that are not decimal are
  // reported and printed as stored, and the dump goes on.
  // clang-format off
  CHECK_VALUE((dtime->hour>>4) < 0xa && (dtime->hour&0xf) < 0xa);
  // The high digit may be 0 to 6, here and in the seconds, so 0x59 passes while 0x70 is reported.
  CHECK_VALUE((dtime->minute>>4) < 0x7 && (dtime->minute&0xf) < 0xa);
  CHECK_VALUE((dtime->second>>4) < 0x7 && (dtime->second&0xf) < 0xa);
  // Only the low digit needs a check: the high one keeps two bits once the rate code is masked
  // off, so it cannot exceed 3.
  CHECK_VALUE((dtime->frame_u&0xf) < 0xa);
  // clang-format on
  std::fprintf(out, "%02x:%02x:%02x.%02x", dtime->hour, dtime->minute, dtime->second,
               dtime->frame_u & 0x3f);
  const char *rate;
  // The top two bits of frame_u hold the rate code, the low six the frames. For example 0x52 has
  // code 1 and frames 0x12, and prints ".12 @ 25.00 fps".
  switch (dtime->frame_u >> 6) {
    case 1:
      rate = "25.00";
      break;
    case 3:
      rate = "29.97";
      break;
    default:
      // Codes 0 and 2 come here. A time with every byte zero prints "no"; a nonzero time with code
      // 0, or any time with code 2, asks for a report.
      rate = dtime->hour == 0 && dtime->minute == 0 && dtime->second == 0 && dtime->frame_u == 0
                 ? "no"
                 : kReport;
      break;
  }
  std::fprintf(out, " @ %s fps", rate);
}

// Writes the attributes as one run of words and leaves the line open, also on the early return;
// print_video adds the newline.
void dump_video_attr(std::FILE *out, const video_attr_t *attr) {
  // The reserved bit and the picture size do not count as specified.
  if (attr->mpeg_version == 0 && attr->video_format == 0 && attr->display_aspect_ratio == 0 &&
      attr->permitted_display_modes == 0 && attr->ntsc_cc_1 == 0 && attr->ntsc_cc_2 == 0 &&
      attr->unknown1 == 0 && attr->source_letterboxed == 0 && attr->film_mode == 0) {
    std::fputs("-- Unspecified --", out);
    return;
  }
  // This table and the three after it have four entries and are indexed through a mask of 3, so no
  // code reads past their end. A table of another size would need another guard.
  static constexpr const char *kMpeg[] = {"mpeg1, ", "mpeg2, ", "(please send a bug report), ",
                                          "(please send a bug report), "};
  static constexpr const char *kFormat[] = {"ntsc, ", "pal, ", "(please send a bug report), ",
                                            "(please send a bug report), "};
  static constexpr const char *kAspect[] = {"4:3, ", "(please send a bug report), ",
                                            "(please send a bug report), ", "16:9, "};
  static constexpr const char *kModes[] = {"pan&scan+letterboxed, ", "only pan&scan, ",
                                           "only letterboxed, ", "not specified, "};
  std::fputs(kMpeg[attr->mpeg_version & 3], out);
  std::fputs(kFormat[attr->video_format & 3], out);
  std::fputs(kAspect[attr->display_aspect_ratio & 3], out);
  std::fputs(kModes[attr->permitted_display_modes & 3], out);
  if (attr->ntsc_cc_1 || attr->ntsc_cc_2) {
    std::fputs("NTSC CC ", out);
    if (attr->ntsc_cc_1) std::fputs("1, ", out);
    if (attr->ntsc_cc_2) std::fputs("2, ", out);
  }
  // Every format but code 0 gets 576 lines, the reserved codes included. The default case below
  // halves the height: 352x240 for ntsc, 352x288 for the others.
  const int height = attr->video_format == 0 ? 480 : 576;
  switch (attr->picture_size) {
    case 0:
      std::fprintf(out, "720x%d, ", height);
      break;
    case 1:
      std::fprintf(out, "704x%d, ", height);
      break;
    case 2:
      std::fprintf(out, "352x%d, ", height);
      break;
    default:
      std::fprintf(out, "352x%d, ", height / 2);
      break;
  }
  if (attr->source_letterboxed) std::fputs("source letterboxed, ", out);
  std::fputs(attr->film_mode ? "film, " : "video, ", out);
  std::fprintf(out, "Unknown1: %x", static_cast<unsigned>(attr->unknown1));
}

namespace {

// How MPEG audio uses its quantisation and dynamic range control bits.
void print_mpeg_drc(std::FILE *out, unsigned quant_drc) {
  // The caller passes the whole quant_drc code; for MPEG only 0 and 1 have words, and anything
  // higher is printed as a number with the request for a report.
  switch (quant_drc) {
    case 0:
      std::fputs("no drc ", out);
      break;
    case 1:
      std::fputs("drc ", out);
      break;
    default:
      std::fprintf(out, "(please send a bug report) mpeg reserved quant/drc  (%d)", quant_drc);
      break;
  }
}

}  // namespace

// Writes the stream's words in a fixed order, format first and the unknown bytes last, without a
// newline. A code without a meaning here never stops the output; it adds a request for a report
// and the next field follows.
void dump_audio_attr(std::FILE *out, const audio_attr_t *attr) {
  // In-memory bytes 0, 1, 4 and 6: every field that tells a stream is there.
  if (attr->audio_format == 0 && attr->multichannel_extension == 0 && attr->lang_type == 0 &&
      attr->application_mode == 0 && attr->quant_drc == 0 && attr->sample_frequency == 0 &&
      attr->unknown1 == 0 && attr->channels == 0 && attr->content_kind == 0 &&
      attr->unknown3 == 0) {
    // The language code is not part of the test, so a record in which only that is set still
    // prints as unspecified.
    std::fputs("-- Unspecified --", out);
    return;
  }
  const unsigned quant_drc = attr->quant_drc;
  switch (attr->audio_format) {
    case 0:
      std::fputs("ac3 ", out);
      // For ac3, and for dts below, 3 is the expected value and passes silently; any other is
      // shown with its number.
      if (quant_drc != 3)
        std::fprintf(out, "(please send a bug report) ac3 quant/drc not 3 (%d)", quant_drc);
      break;
    case 2:
      std::fputs("mpeg1 ", out);
      // Code 2 runs on into code 3, so it prints "mpeg1 mpeg2ext " and shares the drc words.
      [[fallthrough]];
    case 3:
      std::fputs("mpeg2ext ", out);
      print_mpeg_drc(out, quant_drc);
      break;
    case 4:
      std::fputs("lpcm ", out);
      switch (quant_drc) {
        case 0:
          std::fputs("16bit ", out);
          break;
        case 1:
          std::fputs("20bit ", out);
          break;
        case 2:
          std::fputs("24bit ", out);
          break;
        default:
          std::fprintf(out, "(please send a bug report) lpcm reserved quant/drc  (%d)", quant_drc);
          break;
      }
      break;
    case 6:
      std::fputs("dts ", out);
      if (quant_drc != 3)
        std::fprintf(out, "(please send a bug report) dts quant/drc not 3 (%d)", quant_drc);
      break;
    default:
      std::fputs("(please send a bug report) ", out);
      break;
  }
  if (attr->multichannel_extension) std::fputs("multichannel_extension ", out);
  const unsigned lang = attr->lang_code;
  switch (attr->lang_type) {
    case 0:
      // With language type 0 no language is expected: 0 and 0xFFFF both count as empty and print
      // nothing, while any other code is reported.
      if (lang != 0 && lang != 0xFFFF)
        std::fprintf(out, "Lang_code 0x%x, please send a bug report!", lang);
      break;
    case 1:
      // The code holds two characters, the first in the high byte: 0x656E prints "en".
      std::fprintf(out, "%c%c ", static_cast<char>(lang >> 8), static_cast<char>(lang & 0xFF));
      break;
    default:
      std::fputs("(please send a bug report) ", out);
      break;
  }
  static constexpr const char *kModes[] = {"", "karaoke mode ", "surround sound mode ",
                                           "(please send a bug report) "};
  std::fputs(kModes[attr->application_mode & 3], out);
  static constexpr const char *kQuant[] = {"16bit ", "20bit ", "24bit ", "drc "};
  // This runs for every format, after whatever its case printed: ac3 with the expected 3 adds "drc
  // ", and lpcm with 1 shows "20bit " a second time.
  std::fputs(kQuant[quant_drc & 3], out);
  switch (attr->sample_frequency) {
    case 0:
      std::fputs("48kHz ", out);
      break;
    case 1:
      std::fputs("??kHz ", out);
      break;
    default:
      std::fprintf(out, "sample_frequency %i (please send a bug report) ",
                   static_cast<int>(attr->sample_frequency));
      break;
  }
  // The field stores the channel count less one, so 5 prints as "6Ch".
  std::fprintf(out, "%dCh ", static_cast<int>(attr->channels) + 1);
  static constexpr const char *kContent[] = {"Not specified ", "Normal Caption ",
                                             "Audio for visually impaired ",
                                             "Director's comments 1 ", "Director's comments 2 "};
  // The table has five entries, and the comparison keeps larger codes from indexing past it.
  std::fputs(attr->content_kind < 5 ? kContent[attr->content_kind] : "(please send a bug report) ",
             out);
  std::fprintf(out, "Unknown1: %d ", static_cast<int>(attr->unknown1));
  std::fprintf(out, "Unknown3: %d ", attr->unknown3);
}

// Prints type, language, the two unknown bytes and the content kind, and leaves the newline to
// subp_line.
void dump_subp_attr(std::FILE *out, const subp_attr_t *attr) {
  // The coding mode and the third unknown byte do not count as specified.
  if (attr->unknown1 == 0 && attr->type == 0 && attr->unknown2 == 0 && attr->lang_code == 0 &&
      attr->content_kind == 0) {
    std::fputs("-- Unspecified --", out);
    return;
  }
  std::fprintf(out, "type %02x ", static_cast<unsigned>(attr->type));
  const int high = attr->lang_code >> 8, low = attr->lang_code & 0xFF;
  // Letters of the "C" locale only, whatever locale the caller set.
  auto letter = [](int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // Both bytes must be letters to be printed as such, so 0x6672 gives "fr"; otherwise both appear
  // in hexadecimal, and an empty code reads "0000". This keeps control bytes from the disc out of
  // the text.
  if (letter(high) && letter(low))
    std::fprintf(out, "%c%c ", high, low);
  else
    std::fprintf(out, "%02x%02x ", high, low);
  std::fprintf(out, "%d ", static_cast<int>(attr->unknown1));
  std::fprintf(out, "%d ", attr->unknown2);
  static constexpr const char *kContent[16] = {
      "Not specified ",
      "Caption with normal size character ",
      "Caption with bigger size character ",
      "Caption for children ",
      "reserved ",
      "Closed Caption with normal size character ",
      "Closed Caption with bigger size character ",
      "Closed Caption for children ",
      "reserved ",
      "Forced Caption",
      "reserved ",
      "reserved ",
      "reserved ",
      "Director's comments with normal size character ",
      "Director's comments with bigger size character ",
      "Director's comments for children ",
  };
  std::fputs(attr->content_kind < 16 ? kContent[attr->content_kind] : "(please send a bug report) ",
             out);
}

}  // namespace kestrel

// The exported form of print_time: it writes to stdout, adds no newline, and does nothing for a
// null time.
extern "C" void kestrel_print_time(const bcd_time_t *time) {
  if (time != nullptr) kestrel::print_time(stdout, time);
}
