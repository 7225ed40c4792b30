// The time, stream attribute and navigation packet printers.  Every expected
// text below is written out by hand from the dump format, not captured from
// the printers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "kestrel/kestrel.h"
#include "print/printers.h"
#include "support/capture.h"
#include "support/ifo_builder.h"

namespace kestrel {
namespace {

using namespace kestrel::test;

// ---- Playing times ---------------------------------------------------------------

TEST(PrintTime, DigitsAndFrameRate) {
  // The last byte packs two things: its top two bits choose the frame rate and its low six hold
  // the frame number in BCD. So 0x52 is 01 and 0x12, frame 12 at 25 fps, and 0xC7 is 11 and 0x07,
  // frame 7 at 29.97 fps. A rate of 00 reads "no fps" only when the whole time is zero; with one
  // second set it gets the bug report text, as rate 10 does even at time zero.
  struct Case {
    bcd_time_t time;
    const char *text;
  } cases[] = {
      {{0x00, 0x00, 0x00, 0x00}, "00:00:00.00 @ no fps"},
      {{0x01, 0x23, 0x45, 0x52}, "01:23:45.12 @ 25.00 fps"},
      {{0x00, 0x00, 0x00, 0xC7}, "00:00:00.07 @ 29.97 fps"},
      {{0x00, 0x00, 0x01, 0x00}, "00:00:01.00 @ (please send a bug report) fps"},
      {{0x00, 0x00, 0x00, 0x80}, "00:00:00.00 @ (please send a bug report) fps"},
      {{0x10, 0x59, 0x59, 0x69}, "10:59:59.29 @ 25.00 fps"},
  };
  // Each case has its own capture of standard error, so a report about one time cannot be counted
  // against another. These times hold only decimal digits, so even the ones with an odd frame rate
  // must leave it empty.
  for (const Case &c : cases) {
    CaptureStderr err;
    EXPECT_EQ(printed([&](std::FILE *out) { print_time(out, &c.time); }), c.text);
    EXPECT_EQ(err.release(), "") << c.text;
  }
  // The exported printer writes the same text to standard output.
  CaptureStdout out;
  // 0x44 is rate bits 01 and frame 04.
  const bcd_time_t time{0x01, 0x02, 0x03, 0x44};
  kestrel_print_time(&time);
  EXPECT_EQ(out.release(), "01:02:03.04 @ 25.00 fps");
}

// A bad digit does not stop the printer: it reports the field and goes on, printing the digits in
// hex. The frame byte 0x4C still yields its rate, 01 for 25 fps, and leaves 0x0C, shown as "0c".
TEST(PrintTime, DigitsThatAreNotDecimalAreReportedAndPrintedAsStored) {
  const bcd_time_t time{0xA1, 0x7B, 0x00, 0x4C};
  CaptureStderr err;
  EXPECT_EQ(printed([&](std::FILE *out) { print_time(out, &time); }), "a1:7b:00.0c @ 25.00 fps");
  // One report per bad field, in the order hours, minutes, frames. Both digits of 0x7B are out of
  // range, yet the minute is reported once; the seconds are 00 and add nothing. The conditions are
  // quoted character for character, so rewording a check in the printer changes this text.
  EXPECT_EQ(
      without_line_numbers(err.release()),
      value_check_text("ifo_print", "(dtime->hour>>4) < 0xa && (dtime->hour&0xf) < 0xa") +
          value_check_text("ifo_print", "(dtime->minute>>4) < 0x7 && (dtime->minute&0xf) < 0xa") +
          value_check_text("ifo_print", "(dtime->frame_u&0xf) < 0xa"));
}

// ---- Stream attributes -------------------------------------------------------------

TEST(PrintAttributes, Video) {
  // The values are positional, in the order of the bit fields of video_attr_t, so reordering that
  // struct would silently change what each row means. The ninth value is the picture size: with
  // NTSC, 0 and 2 give 720x480 and 352x480; with PAL, 3 gives 352x288. The unknown video format 2
  // takes the 576-line height. Rows two and three show that a picture size, alone or with the
  // eighth value set, still counts as unspecified.
  struct Case {
    video_attr_t attr;
    const char *text;
  } cases[] = {
      {{1, 1, 3, 2, 0, 0, 0, 0, 3, 0, 1},
       "mpeg2, pal, 16:9, only letterboxed, 352x288, film, Unknown1: 0"},
      {{0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0}, "-- Unspecified --"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0}, "-- Unspecified --"},
      {{0, 0, 0, 0, 1, 1, 1, 0, 0, 1, 0},
       "mpeg1, ntsc, 4:3, pan&scan+letterboxed, NTSC CC 1, 2, 720x480, source letterboxed, "
       "video, Unknown1: 1"},
      {{3, 2, 1, 1, 0, 1, 0, 0, 1, 0, 0},
       "(please send a bug report), (please send a bug report), (please send a bug report), "
       "only pan&scan, NTSC CC 2, 704x576, video, Unknown1: 0"},
      {{1, 0, 2, 3, 0, 0, 0, 0, 2, 0, 0},
       "mpeg2, ntsc, (please send a bug report), not specified, 352x480, video, Unknown1: 0"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(printed([&](std::FILE *out) { dump_video_attr(out, &c.attr); }), c.text);
}

// Builds an attribute from the fields that vary between cases and leaves the others zero. The
// channel argument is the stored value, one less than the count printed: the default 1 reads
// "2Ch".
audio_attr_t audio(unsigned format, unsigned quant_drc, unsigned lang_type, uint16_t lang,
                   unsigned channels = 1, uint8_t content = 0) {
  audio_attr_t a{};
  // The masks match the widths of the bit fields, so a larger argument wraps instead of failing:
  // format 8 would become 0, which is ac3.
  a.audio_format = format & 7;
  a.quant_drc = quant_drc & 3;
  a.lang_type = lang_type & 3;
  a.lang_code = lang;
  a.channels = channels & 7;
  a.content_kind = content;
  return a;
}

// The record sets the optional fields together, so one row covers the parts that are left out when
// zero. Its language 0x6672 is the letters "fr", and its stored channel count 5 prints as "6Ch".
TEST(PrintAttributes, Audio) {
  audio_attr_t everything = audio(6, 3, 1, 0x6672, 5, 3);
  everything.multichannel_extension = 1;
  everything.application_mode = 2;
  everything.sample_frequency = 2;
  everything.unknown1 = 1;
  everything.unknown3 = 9;
  // The quantisation value is judged by coding: 3 is the expected value for ac3, while lpcm
  // reports it as reserved. After that remark the common text for the value follows, which is why
  // "16bit" appears twice for lpcm with 0. With language type 0, a code of 0 or 0xFFFF prints
  // nothing, but 0x1234 is reported. The trailing spaces belong to the format.
  struct Case {
    audio_attr_t attr;
    const char *text;
  } cases[] = {
      {audio_attr_t{}, "-- Unspecified --"},
      {audio(0, 3, 1, 0x656E), "ac3 en drc 48kHz 2Ch Not specified Unknown1: 0 Unknown3: 0 "},
      {audio(0, 1, 0, 0),
       "ac3 (please send a bug report) ac3 quant/drc not 3 (1)20bit 48kHz 2Ch Not specified "
       "Unknown1: 0 Unknown3: 0 "},
      {audio(2, 1, 0, 0),
       "mpeg1 mpeg2ext drc 20bit 48kHz 2Ch Not specified Unknown1: 0 Unknown3: 0 "},
      {audio(3, 2, 0, 0xFFFF),
       "mpeg2ext (please send a bug report) mpeg reserved quant/drc  (2)24bit 48kHz 2Ch Not "
       "specified Unknown1: 0 Unknown3: 0 "},
      {audio(4, 3, 0, 0, 0, 1),
       "lpcm (please send a bug report) lpcm reserved quant/drc  (3)drc 48kHz 1Ch Normal "
       "Caption Unknown1: 0 Unknown3: 0 "},
      {audio(4, 0, 0, 0x1234, 0, 7),
       "lpcm 16bit Lang_code 0x1234, please send a bug report!16bit 48kHz 1Ch (please send a "
       "bug report) Unknown1: 0 Unknown3: 0 "},
      {everything,
       "dts multichannel_extension fr surround sound mode drc sample_frequency 2 (please send a "
       "bug report) 6Ch Director's comments 1 Unknown1: 1 Unknown3: 9 "},
      {audio(5, 0, 3, 0, 2, 4),
       "(please send a bug report) (please send a bug report) 16bit 48kHz 3Ch Director's "
       "comments 2 Unknown1: 0 Unknown3: 0 "},
  };
  // The dump returns no line break of its own, so the texts end where the last field does.
  for (const Case &c : cases)
    EXPECT_EQ(printed([&](std::FILE *out) { dump_audio_attr(out, &c.attr); }), c.text);
}

// Unset fields stay zero. Type keeps two bits and unknown1 three, so larger arguments lose their
// upper bits.
subp_attr_t subpicture(unsigned type, uint16_t lang, uint8_t content, unsigned unknown1 = 0) {
  subp_attr_t s{};
  s.type = type & 3;
  s.lang_code = lang;
  s.content_kind = content;
  s.unknown1 = unknown1 & 7;
  return s;
}

// The coding mode and unknown3 do not count towards a record being specified, so a record with
// only those set prints as blank.
TEST(PrintAttributes, SubPicture) {
  subp_attr_t coded_only{};
  coded_only.code_mode = 1;
  coded_only.unknown3 = 5;
  // A language code prints as two letters when its bytes are letters, 0x6465 as "de", and
  // otherwise as four hex digits, 0x0102 as "0102". Content 9 is the one text here without a
  // trailing space. Content 16 lies past the named kinds and gets the bug report text.
  struct Case {
    subp_attr_t attr;
    const char *text;
  } cases[] = {
      {coded_only, "-- Unspecified --"},
      {subpicture(1, 0x6465, 9), "type 01 de 0 0 Forced Caption"},
      {subpicture(0, 0x0102, 1, 3), "type 00 0102 3 0 Caption with normal size character "},
      {subpicture(0, 0x656E, 8), "type 00 en 0 0 reserved "},
      {subpicture(0, 0x656E, 15), "type 00 en 0 0 Director's comments for children "},
      {subpicture(0, 0x656E, 16), "type 00 en 0 0 (please send a bug report) "},
  };
  for (const Case &c : cases)
    EXPECT_EQ(printed([&](std::FILE *out) { dump_subp_attr(out, &c.attr); }), c.text);
}

// ---- Navigation packets ------------------------------------------------------------

// The general information of a PCI dump, with a recording code of "ISRC" and
// the elapsed time 00:00:01.05 at 25 fps.
pci_t sample_pci() {
  // Value initialisation matters here: the unset bytes of the recording code must be zero to print
  // as dots, and the zeroed highlight part is what lets each test add only what it needs.
  pci_t pci{};
  pci.pci_gi.nv_pck_lbn = 0x1234;
  pci.pci_gi.vobu_cat = 0xAB;
  pci.pci_gi.vobu_s_ptm = 1;
  pci.pci_gi.vobu_e_ptm = 2;
  pci.pci_gi.vobu_se_e_ptm = 3;
  pci.pci_gi.e_eltm = {0x00, 0x00, 0x01, 0x45};
  pci.pci_gi.vobu_isrc[0] = 'I';
  pci.pci_gi.vobu_isrc[1] = 'S';
  pci.pci_gi.vobu_isrc[2] = 'R';
  pci.pci_gi.vobu_isrc[3] = 'C';
  return pci;
}

// This text mirrors the values in sample_pci() and must change with them. It stops before the
// angle and highlight sections, which each test appends for its own packet.
const std::string kPciHead =
    "pci packet:\n"
    "pci_gi:\n"
    "nv_pck_lbn    0x00001234\n"
    "vobu_cat      0x00ab\n"
    "vobu_s_ptm    0x00000001\n"
    "vobu_e_ptm    0x00000002\n"
    "vobu_se_e_ptm 0x00000003\n"
    "e_eltm        00:00:01.05 @ 25.00 fps\n"
    "vobu_isrc     \"ISRC............................\"\n";

// The first print has all highlight data at zero, so the angle and colour sections are left out
// entirely, headings included. The second sets one entry in each to bring them back.
TEST(PrintNavigation, APacketWithoutHighlightsPrintsNoButtons) {
  pci_t pci = sample_pci();
  EXPECT_EQ(printed([&](std::FILE *out) { print_pci(out, &pci); }),
            kPciHead + "hli:\nbtnit:\nbtngr_ns: 0\nbtn_ns: 0\n");
  // Buttons recorded without highlight status are not printed either, while
  // colours and angles are whenever one is set.
  pci.hli.hl_gi.btngr_ns = 1;
  // The highlight status stays 0, so the dump must show both counts as 0 despite these values.
  pci.hli.hl_gi.btn_ns = 2;
  // One colour set is enough to print all three, zeros included, while the angle table prints only
  // its set entry. Angles are numbered from one there: index 2 appears as c3.
  pci.hli.btn_colit.btn_coli[1][1] = 0xDEADBEEF;
  pci.nsml_agli.nsml_agl_dsta[2] = 0x10;
  EXPECT_EQ(printed([&](std::FILE *out) { print_pci(out, &pci); }),
            kPciHead +
                "nsml_agli:\n"
                "nsml_agl_c3_dsta  0x00000010\n"
                "hli:\n"
                "btn_colit:\n"
                "btn_cqoli 0  sl_coli:  00000000\n"
                "btn_cqoli 0  ac_coli:  00000000\n"
                "btn_cqoli 1  sl_coli:  00000000\n"
                "btn_cqoli 1  ac_coli:  deadbeef\n"
                "btn_cqoli 2  sl_coli:  00000000\n"
                "btn_cqoli 2  ac_coli:  00000000\n"
                "btnit:\nbtngr_ns: 0\nbtn_ns: 0\n");
}

TEST(PrintNavigation, ButtonsAreSharedOutAmongTheGroups) {
  pci_t pci = sample_pci();
  hl_gi_t &gi = pci.hli.hl_gi;
  // 5 is binary 101, and the low two bits, 01, are the status shown. Being nonzero, it also
  // switches on the hl_gi section and the buttons.
  gi.hli_ss = 0x0005;  // status 1; the other bits are not shown
  gi.hli_s_ptm = 0x10;
  gi.hli_e_ptm = 0x20;
  gi.btn_se_e_ptm = 0x30;
  // The number of groups sets how far apart their records lie: with two groups, the second starts
  // at record 18. Changing it means changing the record numbers and the step of 18 below.
  gi.btngr_ns = 2;
  gi.btngr1_dsp_ty = 1;
  gi.btngr2_dsp_ty = 6;
  gi.btn_ofn = 1;
  gi.btn_ns = 3;
  gi.nsl_btn_ns = 3;
  gi.fosl_btnn = 1;
  gi.foac_btnn = 0;
  // Records 0-2 are group 1's, records 18-20 group 2's.
  for (int r : {0, 1, 2, 18, 19, 20}) {
    btni_t &b = pci.hli.btnit[r];
    b.btn_coln = 1;
    // The x coordinates carry the record number, so the printed text reveals which record was read
    // for each button.
    b.x_start = static_cast<unsigned>(r);
    b.y_start = 100;
    b.x_end = static_cast<unsigned>(r + 10);
    b.y_end = 200;
    b.up = 1;
    b.down = 2;
    b.left = 3;
    b.right = 4;
  }
  pci.hli.btnit[3].x_start = 999;  // beyond btn_ns: not printed
  std::string buttons;
  for (int g = 1; g <= 2; ++g)
    for (int j = 1; j <= 3; ++j) {
      // Groups and buttons are numbered from one, records from zero: group 2, button 3 is record
      // 18 + 2 = 20.
      const int r = (g - 1) * 18 + (j - 1);
      buttons += "group " + std::to_string(g) + " btni " + std::to_string(j) + ":  " +
                 "btn_coln 1, auto_action_mode 0\n" + "coords   (" + std::to_string(r) +
                 ", 100) .. (" + std::to_string(r + 10) + ", 200)\n" +
                 "up 1, down 2, left 3, right 4\n\n";
    }
  // No colour or angle is set, so "hli:" is followed directly by "hl_gi:". The third group's
  // display type is printed even though there are only two groups.
  EXPECT_EQ(printed([&](std::FILE *out) { print_pci(out, &pci); }), kPciHead +
                                                                        "hli:\n"
                                                                        "hl_gi:\n"
                                                                        "hli_ss        0x1\n"
                                                                        "hli_s_ptm     0x00000010\n"
                                                                        "hli_e_ptm     0x00000020\n"
                                                                        "btn_se_e_ptm  0x00000030\n"
                                                                        "btngr_ns      2\n"
                                                                        "btngr1_dsp_ty    0x01\n"
                                                                        "btngr2_dsp_ty    0x06\n"
                                                                        "btngr3_dsp_ty    0x00\n"
                                                                        "btn_ofn       1\n"
                                                                        "btn_ns        3\n"
                                                                        "nsl_btn_ns    3\n"
                                                                        "fosl_btnn     1\n"
                                                                        "foac_btnn     0\n"
                                                                        "btnit:\n"
                                                                        "btngr_ns: 2\n"
                                                                        "btn_ns: 3\n" +
                                                                        buttons);
}

// Nearly every field gets a different value, so a printer that reads the wrong field or puts two
// in the wrong order fails the comparison.
TEST(PrintNavigation, DataSearchPacket) {
  dsi_t dsi{};
  dsi.dsi_gi.nv_pck_scr = 0x11;
  dsi.dsi_gi.nv_pck_lbn = 0x22;
  dsi.dsi_gi.vobu_ea = 0x33;
  dsi.dsi_gi.vobu_1stref_ea = 1;
  dsi.dsi_gi.vobu_2ndref_ea = 2;
  dsi.dsi_gi.vobu_3rdref_ea = 3;
  dsi.dsi_gi.vobu_vob_idn = 7;
  dsi.dsi_gi.vobu_c_idn = 2;
  dsi.dsi_gi.c_eltm = {0x00, 0x01, 0x02, 0xC3};
  // 0xA000 sets bits 15 and 13, which give the "preunit" and "beginning of ILVU" lines; bits 14
  // and 12 are clear, so their lines do not appear.
  dsi.sml_pbi.category = 0xA000;
  dsi.sml_pbi.ilvu_ea = 0x44;
  dsi.sml_pbi.nxt_ilvu_sa = 0x55;
  dsi.sml_pbi.nxt_ilvu_size = 0x66;
  dsi.sml_pbi.vob_v_s_s_ptm = 0x77;
  dsi.sml_pbi.vob_v_e_e_ptm = 0x88;
  // The last of the nine angles. This table is numbered from zero, so index 8 prints as c8.
  dsi.sml_agli.angles[8] = {0x99, 0xAA};
  dsi.vobu_sri.next_video = 0xBB;
  // The two bases keep the tables apart, and the low digits give the index: 0x112 is forward entry
  // 18.
  for (uint32_t i = 0; i < 19; ++i) {
    dsi.vobu_sri.forward[i] = 0x100 + i;
    dsi.vobu_sri.backward[i] = 0x200 + i;
  }
  dsi.vobu_sri.next_vobu = 0xCC;
  dsi.vobu_sri.prev_vobu = 0xDD;
  dsi.vobu_sri.prev_video = 0xEE;
  dsi.synci.audio_sync[0] = 0x1234;
  dsi.synci.subp_sync[31] = 0xCAFE;
  std::string angles;
  for (int i = 0; i < 8; ++i)
    angles += "agl_c" + std::to_string(i) + " address: 0x00000000 size 0x0000\n";
  angles += "agl_c8 address: 0x00000099 size 0x00aa\n";
  // Forward entries start at the farthest distance, index 0 being 120.0, while backward entries
  // start at the nearest, index 0 being 0.5.
  const std::string forward =
      "120.0 00000100 60.0 00000101 30.0 00000102 10.0 00000103 7.5 00000104 7.0 00000105 "
      "6.5 00000106 6.0 00000107 5.5 00000108 5.0 00000109 4.5 0000010a 4.0 0000010b "
      "3.5 0000010c 3.0 0000010d 2.5 0000010e 2.0 0000010f 1.5 00000110 1.0 00000111 "
      "0.5 00000112 \n";
  const std::string backward =
      "0.5 00000200 1.0 00000201 1.5 00000202 2.0 00000203 2.5 00000204 3.0 00000205 "
      "3.5 00000206 4.0 00000207 4.5 00000208 5.0 00000209 5.5 0000020a 6.0 0000020b "
      "6.5 0000020c 7.0 0000020d 7.5 0000020e 10.0 0000020f 30.0 00000210 60.0 00000211 "
      "120.0 00000212 \n";
  // Eight audio values of four digits, then 32 subpicture values of eight, so 0xCAFE gains leading
  // zeros. They share one line that ends in a space, with no line break.
  std::string sync = "1234 ";
  for (int i = 1; i < 8; ++i) sync += "0000 ";
  for (int i = 0; i < 31; ++i) sync += "00000000 ";
  sync += "0000cafe ";
  const std::string expected =
      "dsi packet:\n"
      "dsi_gi:\n"
      "nv_pck_scr     0x00000011\n"
      "nv_pck_lbn     0x00000022\n"
      "vobu_ea        0x00000033\n"
      "vobu_1stref_ea 0x00000001\n"
      "vobu_2ndref_ea 0x00000002\n"
      "vobu_3rdref_ea 0x00000003\n"
      "vobu_vob_idn   0x0007\n"
      "vobu_c_idn     0x02\n"
      "c_eltm         00:01:02.03 @ 29.97 fps\n"
      "sml_pbi:\n"
      "category 0xa000\n"
      "VOBU is in preunit\n"
      "VOBU at the beginning of ILVU\n"
      "ilvu_ea       0x00000044\n"
      "nxt_ilvu_sa   0x00000055\n"
      "nxt_ilvu_size 0x0066\n"
      "vob_v_s_s_ptm 0x00000077\n"
      "vob_v_e_e_ptm 0x00000088\n"
      "sml_agli:\n" +
      angles +
      "vobu_sri:\n"
      "Next VOBU with Video 000000bb\n" +
      forward +
      "Next VOBU 000000cc\n"
      "--\n"
      "Prev VOBU 000000dd\n" +
      backward +
      "Prev VOBU with Video 000000ee\n"
      "synci:\n" +
      sync;
  EXPECT_EQ(printed([&](std::FILE *out) { print_dsi(out, &dsi); }), expected);
  // The exported printers write to standard output; two DSI dumps run
  // together where the first has no final line break.
  CaptureStdout out;
  // The second call must add no separator of its own: its "dsi packet:" follows straight after the
  // "0000cafe " of the first.
  navPrint_DSI(&dsi);
  navPrint_DSI(&dsi);
  EXPECT_EQ(out.release(), expected + expected);
  const pci_t pci = sample_pci();
  // The DSI text has already been taken from the first capture, so the PCI text is checked on its
  // own.
  CaptureStdout pci_out;
  navPrint_PCI(&pci);
  EXPECT_EQ(pci_out.release(), kPciHead + "hli:\nbtnit:\nbtngr_ns: 0\nbtn_ns: 0\n");
}

}  // namespace
}  // namespace kestrel
