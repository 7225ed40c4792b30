// PCI and DSI decoding: built packets for the layout and every check, and
// the navigation packs of the authored discs.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "support/bytes.h"
#include "support/capture.h"
#include "support/handles.h"
#include "support/ifo_builder.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using namespace kestrel::test;

// The text expected on standard error when the given condition does not hold. Tests join several
// of these and compare the result with the whole captured output, so a missing, extra or
// misordered report fails, not just a wrong one.
std::string check(const std::string &condition) { return value_check_text("nav_read", condition); }

// Decodes from a heap buffer of exactly the packet's size, so that the
// sanitizer build catches any read beyond it.
std::string decode_pci(const Bytes &packet, pci_t *pci) {
  std::vector<unsigned char> exact(packet.begin(), packet.end());
  // A shorter packet is filled up with zeros and a longer one is cut, so the decoder gets
  // PCI_BYTES bytes whatever the test built.
  exact.resize(PCI_BYTES);
  exact.shrink_to_fit();
  // The capture has to start before the decoder runs, as the diagnostics are collected from
  // standard error.
  CaptureStderr err;
  navRead_PCI(pci, exact.data());
  // Line numbers are dropped so that the expected texts survive edits to the decoder's source.
  return without_line_numbers(err.release());
}

// The DSI counterpart of decode_pci: same exact-size buffer, same capture, and the diagnostics
// returned in the form that check() builds.
std::string decode_dsi(const Bytes &packet, dsi_t *dsi) {
  std::vector<unsigned char> exact(packet.begin(), packet.end());
  exact.resize(DSI_BYTES);
  exact.shrink_to_fit();
  CaptureStderr err;
  navRead_DSI(dsi, exact.data());
  return without_line_numbers(err.release());
}

constexpr size_t kButtons = 142;  // the button table of a PCI
// Record n, counted from 0, starts at 142 + 18 * n: record 5 is at 232.
constexpr size_t kButtonSize = 18;

// Whether every field of a decoded record is zero (the records have padding
// that the decoders rightly never write, so bytes cannot be compared).
bool all_fields_zero(const pci_t &p) {
  const pci_gi_t &g = p.pci_gi;
  uint32_t ops;
  // The prohibited operations are separate flags; copied into one word they can be compared with
  // zero in a single step.
  std::memcpy(&ops, &g.vobu_prohibited_ops, 4);
  bool zero = g.nv_pck_lbn == 0 && g.vobu_cat == 0 && g.zero1 == 0 && ops == 0 &&
              g.vobu_s_ptm == 0 && g.vobu_e_ptm == 0 && g.vobu_se_e_ptm == 0 &&
              g.e_eltm.hour == 0 && g.e_eltm.frame_u == 0;
  for (char c : g.vobu_isrc) zero = zero && c == 0;
  for (uint32_t a : p.nsml_agli.nsml_agl_dsta) zero = zero && a == 0;
  const hl_gi_t &h = p.hli.hl_gi;
  zero = zero && h.hli_ss == 0 && h.hli_s_ptm == 0 && h.hli_e_ptm == 0 && h.btn_se_e_ptm == 0 &&
         h.zero1 == 0 && h.btngr_ns == 0 && h.btngr1_dsp_ty == 0 && h.btngr3_dsp_ty == 0 &&
         h.btn_ofn == 0 && h.btn_ns == 0 && h.nsl_btn_ns == 0 && h.zero5 == 0 && h.fosl_btnn == 0 &&
         h.foac_btnn == 0;
  for (const auto &set : p.hli.btn_colit.btn_coli) zero = zero && set[0] == 0 && set[1] == 0;
  for (const btni_t &b : p.hli.btnit) {
    zero = zero && b.btn_coln == 0 && b.x_start == 0 && b.x_end == 0 && b.y_start == 0 &&
           b.y_end == 0 && b.auto_action_mode == 0 && b.up == 0 && b.down == 0 && b.left == 0 &&
           b.right == 0 && b.zero6 == 0;
    for (uint8_t c : b.cmd.bytes) zero = zero && c == 0;
  }
  return zero;
}

// The same test for a DSI record; the overloads let both kinds be checked by one name.
bool all_fields_zero(const dsi_t &d) {
  const dsi_gi_t &g = d.dsi_gi;
  bool zero = g.nv_pck_scr == 0 && g.nv_pck_lbn == 0 && g.vobu_ea == 0 && g.vobu_1stref_ea == 0 &&
              g.vobu_2ndref_ea == 0 && g.vobu_3rdref_ea == 0 && g.vobu_vob_idn == 0 &&
              g.zero1 == 0 && g.vobu_c_idn == 0 && g.c_eltm.hour == 0 && g.c_eltm.frame_u == 0;
  const sml_pbi_t &s = d.sml_pbi;
  zero = zero && s.category == 0 && s.ilvu_ea == 0 && s.nxt_ilvu_sa == 0 && s.nxt_ilvu_size == 0 &&
         s.vob_v_s_s_ptm == 0 && s.vob_v_e_e_ptm == 0;
  for (const audio_gap_t &a : s.audio_gaps) zero = zero && a.stop_ptm_1 == 0 && a.gap_length_2 == 0;
  for (const sml_agl_data_t &a : d.sml_agli.angles) zero = zero && a.address == 0 && a.size == 0;
  const vobu_sri_t &r = d.vobu_sri;
  zero = zero && r.next_video == 0 && r.next_vobu == 0 && r.prev_vobu == 0 && r.prev_video == 0;
  // The forward and backward tables have 19 entries each, so one index serves both.
  for (int i = 0; i < 19; ++i) zero = zero && r.forward[i] == 0 && r.backward[i] == 0;
  for (uint16_t a : d.synci.audio_sync) zero = zero && a == 0;
  for (uint32_t a : d.synci.subp_sync) zero = zero && a == 0;
  return zero;
}

TEST(Nav, ZeroPacketsDecodeToZeroRecordsSilently) {
  pci_t pci;
  // Starting from all ones shows up a field the decoder forgets to write: it would keep its 0xFF
  // bytes and fail the zero test below.
  std::memset(&pci, 0xFF, sizeof pci);
  // Empty output means that no rule objects to a packet of zeros, so tests can start from one and
  // set just the bytes they are about.
  EXPECT_EQ(decode_pci(Bytes(PCI_BYTES, 0), &pci), "");
  EXPECT_TRUE(all_fields_zero(pci));
  dsi_t dsi;
  std::memset(&dsi, 0xFF, sizeof dsi);
  EXPECT_EQ(decode_dsi(Bytes(DSI_BYTES, 0), &dsi), "");
  EXPECT_TRUE(all_fields_zero(dsi));
}

TEST(Nav, DecodersReadNothingPastTheirPackets) {
  // Each packet at the very end of a page whose successor is inaccessible.
  const long page = ::sysconf(_SC_PAGESIZE);
  // Two pages in one mapping guarantee that the second directly follows the first.
  void *mapping =
      ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  auto *base = static_cast<unsigned char *>(mapping);
  // With the second page inaccessible, reading a single byte past the packet faults instead of
  // passing unnoticed.
  ASSERT_EQ(::mprotect(base + page, page, PROT_NONE), 0);
  // A nonzero fill lets the checks at the end tell bytes that were really decoded from zeros.
  std::memset(base, 0x01, static_cast<size_t>(page));
  pci_t pci;
  dsi_t dsi;
  // The fill also sets reserved fields, which the decoders report. That output is captured and
  // dropped, since this test is about the reads alone.
  CaptureStderr err;
  // The start is chosen so that the packet's last byte is the last byte of the accessible page.
  navRead_PCI(&pci, base + page - PCI_BYTES);
  navRead_DSI(&dsi, base + page - DSI_BYTES);
  err.release();
  // Fields from the far end of each layout: they show that the decoders got that far and did not
  // avoid the fault by stopping early.
  EXPECT_EQ(dsi.synci.subp_sync[31], 0x01010101u);
  EXPECT_EQ(pci.hli.btnit[35].cmd.bytes[7], 0x01);
  ::munmap(mapping, 2 * page);
}

TEST(Nav, FieldsSitWhereTheLayoutPutsThem) {
  ByteWriter p(PCI_BYTES);
  // The word at 8 has two bits set, which must come out as the two flags expected below, while
  // title_play stays 0. The time at 24 holds one byte each for hour, minute, second and frame,
  // hence the second of 3.
  p.be32(0, 0x11223344).be32(8, 0x01000001).be32(24, 0x01020304).text(28, "ISRC");
  p.be32(60 + 4 * 8, 0xABCD0000);  // the ninth angle
  // Highlight status 1, one button group and one button. These have to agree with each other, or
  // the decoder would print a diagnostic and the silent decode expected below would fail.
  p.be16(96, 1).bits(110, 2, 2, 1).u8(113, 1);
  // Each colour set is two 4-byte words, so word 5 is the second word of the third set,
  // btn_coli[2][1]. Three sets take 24 bytes from 118, which leads exactly to the button table at
  // 142.
  p.be32(118 + 4 * 5, 0x12345678);  // action colour of set 3
  // Button 1: colour set 1, x 1023 (0x7F 0xF0 opens the record), y 2..3.
  p.u8(kButtons, 0x7F)
      .u8(kButtons + 1, 0xF3)
      .u8(kButtons + 2, 0xFF)
      .bits(kButtons + 3, 2, 10, 2)
      .bits(kButtons + 4, 6, 10, 3);
  // The first and last of the eight command bytes, which take up bytes 10 to 17 of the record.
  p.u8(kButtons + 10, 0x30).u8(kButtons + 17, 0x99);
  pci_t pci;
  EXPECT_EQ(decode_pci(p.bytes(), &pci), "");
  EXPECT_EQ(pci.pci_gi.nv_pck_lbn, 0x11223344u);
  EXPECT_EQ(pci.pci_gi.vobu_prohibited_ops.video_pres_mode_change, 1u);
  EXPECT_EQ(pci.pci_gi.vobu_prohibited_ops.title_or_time_play, 1u);
  EXPECT_EQ(pci.pci_gi.vobu_prohibited_ops.title_play, 0u);
  EXPECT_EQ(pci.pci_gi.e_eltm.second, 3);
  EXPECT_EQ(std::string(pci.pci_gi.vobu_isrc, 4), "ISRC");
  EXPECT_EQ(pci.nsml_agli.nsml_agl_dsta[8], 0xABCD0000u);
  EXPECT_EQ(pci.hli.btn_colit.btn_coli[2][1], 0x12345678u);
  const btni_t &b = pci.hli.btnit[0];
  // 0x7F is 01 111111 in binary: the top two bits give colour set 1, and the other six with the
  // 1111 that opens 0xF3 give x_start 1023. Two reserved zero bits follow, then the last two bits
  // of 0xF3 and all of 0xFF make x_end 1023.
  EXPECT_EQ(b.btn_coln, 1u);
  EXPECT_EQ(b.x_start, 1023u);
  EXPECT_EQ(b.x_end, 1023u);
  EXPECT_EQ(b.y_start, 2u);
  EXPECT_EQ(b.y_end, 3u);
  EXPECT_EQ(b.cmd.bytes[0], 0x30);
  EXPECT_EQ(b.cmd.bytes[7], 0x99);

  ByteWriter d(DSI_BYTES);
  // Byte 26 is the reserved zero1, set on purpose: the decoder must report it and still store the
  // value.
  d.be32(4, 777).be32(8, 12).u8(27, 3).u8(26, 1);
  // The size at 42 is written byte by byte, 0x12 then 0x34, to pin down the big-endian order: it
  // must read as 0x1234. It also sits between two 4-byte fields at 38 and 44, neither of them on a
  // multiple of four.
  d.be32(38, 0xAAAAAAAA).u8(42, 0x12).u8(43, 0x34).be32(44, 0xBBBBBBBB);
  // An angle takes six bytes, a 4-byte address and a 2-byte size, so the ninth starts at 180 + 48
  // = 228.
  d.be32(180 + 6 * 8, 0xCAFE0000).be16(180 + 6 * 8 + 4, 0xBEEF);
  // The 19 forward words fill 238 to 313, so next_vobu follows at 314. Audio entry 7 is at 402 + 2
  // * 7 = 416, and the subpicture words start right after it at 418, which puts the last, number
  // 31, at 418 + 124 = 542.
  d.be32(238, 120).be32(314, 5).be32(398, 1).be16(402 + 14, 0x7777).be32(542, 0xFEEDF00D);
  dsi_t dsi;
  // The one reserved byte is the only complaint expected; the other values must pass in silence.
  EXPECT_EQ(decode_dsi(d.bytes(), &dsi), check("dsi->dsi_gi.zero1 == 0"));
  EXPECT_EQ(dsi.dsi_gi.nv_pck_lbn, 777u);
  EXPECT_EQ(dsi.dsi_gi.vobu_ea, 12u);
  EXPECT_EQ(dsi.dsi_gi.zero1, 1);
  EXPECT_EQ(dsi.dsi_gi.vobu_c_idn, 3);
  EXPECT_EQ(dsi.sml_pbi.nxt_ilvu_sa, 0xAAAAAAAAu);
  EXPECT_EQ(dsi.sml_pbi.nxt_ilvu_size, 0x1234);
  EXPECT_EQ(dsi.sml_pbi.vob_v_s_s_ptm, 0xBBBBBBBBu);
  EXPECT_EQ(dsi.sml_agli.angles[8].address, 0xCAFE0000u);
  EXPECT_EQ(dsi.sml_agli.angles[8].size, 0xBEEF);
  EXPECT_EQ(dsi.vobu_sri.forward[0], 120u);
  EXPECT_EQ(dsi.vobu_sri.next_vobu, 5u);
  EXPECT_EQ(dsi.vobu_sri.prev_video, 1u);
  EXPECT_EQ(dsi.synci.audio_sync[7], 0x7777);
  EXPECT_EQ(dsi.synci.subp_sync[31], 0xFEEDF00Du);
}

// A PCI with highlight information: `groups` button groups of `buttons`.
ByteWriter highlight(unsigned status, unsigned groups, unsigned buttons) {
  ByteWriter p(PCI_BYTES);
  // Nothing else is set, so the buttons' positions and neighbours are 0, which the range rules
  // accept. A test can then break one rule at a time.
  p.be16(96, static_cast<uint16_t>(status))
      .bits(110, 2, 2, groups)
      .u8(113, static_cast<uint8_t>(buttons));
  return p;
}

// Sets the horizontal extent and the upper neighbour of record n, counted from 0, whereas
// neighbours are button numbers counted from 1. Bit positions count from the top bit of the byte
// given and may run on into the next: x1 takes the last two bits of byte 1 and all of byte 2.
void set_button(ByteWriter &p, unsigned n, unsigned x0, unsigned x1, unsigned up) {
  const size_t at = kButtons + kButtonSize * n;
  p.bits(at, 2, 10, x0).bits(at, 14, 10, x1).bits(at + 6, 2, 6, up);
}

// The rest of a button record: vertical extent, neighbours, action mode.
void set_button_rest(ByteWriter &p, unsigned n, unsigned y0, unsigned y1, unsigned down,
                     unsigned left, unsigned right, unsigned auto_action = 0) {
  const size_t at = kButtons + kButtonSize * n;
  // Byte 3 is shared: its top two bits are the action mode and its other six begin y0, which ends
  // four bits into byte 4. y1 takes the last two bits of byte 4 and all of byte 5.
  p.bits(at + 3, 0, 2, auto_action).bits(at + 3, 2, 10, y0).bits(at + 4, 6, 10, y1);
  // Each neighbour is the lower six bits of its own byte, so 63 is the largest value; the upper
  // two bits are reserved.
  p.bits(at + 7, 2, 6, down).bits(at + 8, 2, 6, left).bits(at + 9, 2, 6, right);
}

// Each case breaks one rule or a group of related ones, and the comparison covers the complete
// output. The expected texts must therefore stand in the order in which the decoder checks, and a
// case must not upset any rule it does not list.
TEST(Nav, EachPciRulePrintsItsCondition) {
  struct Case {
    const char *label;
    std::function<ByteWriter()> packet;
    std::string diagnostics;
  } cases[] = {
      {"reserved word",
       [] {
         ByteWriter p(PCI_BYTES);
         p.be16(6, 1);
         return p;
       },
       check("pci->pci_gi.zero1 == 0")},
      {"reserved highlight bits",
       [] {
         ByteWriter p(PCI_BYTES);
         // Five reserved fields in three bytes, set in the order of their reports: the top two
         // bits and the fifth bit of byte 110, the first and fifth bits of byte 111, and byte 115.
         // The group count between them stays 0, so the rules on counts keep quiet.
         p.bits(110, 0, 2, 1).bits(110, 4, 1, 1).bits(111, 0, 1, 1).bits(111, 4, 1, 1).u8(115, 9);
         return p;
       },
       check("pci->hli.hl_gi.zero1 == 0") + check("pci->hli.hl_gi.zero2 == 0") +
           check("pci->hli.hl_gi.zero3 == 0") + check("pci->hli.hl_gi.zero4 == 0") +
           check("pci->hli.hl_gi.zero5 == 0")},
      {"highlight without buttons", [] { return highlight(1, 0, 0); },
       check("pci->hli.hl_gi.btn_ns != 0") + check("pci->hli.hl_gi.btngr_ns != 0")},
      {"buttons without groups", [] { return highlight(0, 0, 2); },
       check("(pci->hli.hl_gi.btn_ns != 0 && pci->hli.hl_gi.btngr_ns != 0) || "
             "(pci->hli.hl_gi.btn_ns == 0 && pci->hli.hl_gi.btngr_ns == 0)")},
      {"a button wider than it is",
       [] {
         auto p = highlight(1, 1, 1);
         // 700 lies to the right of 20. The upper neighbour 1 is within the single button, so only
         // the horizontal order is reported.
         set_button(p, 0, 700, 20, 1);
         return p;
       },
       check("pci->hli.btnit[n].x_start <= pci->hli.btnit[n].x_end")},
      {"a button taller than it is",
       [] {
         auto p = highlight(1, 1, 1);
         // Top 9 below bottom 8, with neighbours that all name the one existing button.
         set_button_rest(p, 0, 9, 8, 1, 1, 1);
         return p;
       },
       check("pci->hli.btnit[n].y_start <= pci->hli.btnit[n].y_end")},
      {"neighbour equal to the button count",
       [] {
         auto p = highlight(1, 1, 2);
         // Buttons are numbered from 1, so with two of them 2 is the last valid neighbour. The
         // limit is inclusive and nothing may be printed.
         set_button(p, 0, 0, 1, 2);
         return p;
       },
       ""},
      {"neighbours beyond the buttons",
       [] {
         auto p = highlight(1, 1, 2);
         // Just over the limit: 3 with two buttons. The following call adds 3, 4 and 63 for the
         // other directions, and each direction is reported separately.
         set_button(p, 1, 0, 1, 3);
         set_button_rest(p, 1, 0, 0, 3, 4, 63);
         return p;
       },
       check("pci->hli.btnit[n].up <= pci->hli.hl_gi.btn_ns") +
           check("pci->hli.btnit[n].down <= pci->hli.hl_gi.btn_ns") +
           check("pci->hli.btnit[n].left <= pci->hli.hl_gi.btn_ns") +
           check("pci->hli.btnit[n].right <= pci->hli.hl_gi.btn_ns")},
      {"reserved button bits",
       [] {
         auto p = highlight(1, 1, 1);
         // The reserved bits lie between the two x values, between the two y values, and at the
         // top of the bytes that hold the neighbours and byte 6. The fields around them stay 0.
         p.bits(kButtons + 1, 4, 2, 1).bits(kButtons + 4, 4, 2, 1).bits(kButtons + 6, 0, 2, 1);
         p.bits(kButtons + 7, 0, 2, 1).bits(kButtons + 8, 0, 2, 1).bits(kButtons + 9, 0, 2, 3);
         return p;
       },
       check("pci->hli.btnit[n].zero1 == 0") + check("pci->hli.btnit[n].zero2 == 0") +
           check("pci->hli.btnit[n].zero3 == 0") + check("pci->hli.btnit[n].zero4 == 0") +
           check("pci->hli.btnit[n].zero5 == 0") + check("pci->hli.btnit[n].zero6 == 0")},
      {"a record not in use with a command",
       [] {
         auto p = highlight(1, 1, 1);
         // One group of one button uses record 0 alone, so this writes into record 1, which must
         // be empty. Three nonzero command bytes give three reports: the rule is applied to each
         // byte, not once per record.
         p.u8(kButtons + kButtonSize + 10, 1)
             .u8(kButtons + kButtonSize + 12, 2)
             .u8(kButtons + kButtonSize + 17, 3);
         return p;
       },
       check("pci->hli.btnit[n].cmd.bytes[k] == 0") + check("pci->hli.btnit[n].cmd.bytes[k] == 0") +
           check("pci->hli.btnit[n].cmd.bytes[k] == 0")},
      {"a record not in use with a button in it",
       [] {
         auto p = highlight(1, 1, 1);
         // Record 5 is unused here, so each of its fields must be zero. The neighbours 3, 6, 7 and
         // 8 also exceed the button count of 1, yet only the zero rules are expected: the range
         // rules are for records in use.
         set_button(p, 5, 1, 2, 3);
         set_button_rest(p, 5, 4, 5, 6, 7, 8, 1);
         // The colour set shares its byte with the start of x_start, so this relies on bits()
         // leaving the rest of the byte alone.
         p.bits(kButtons + 5 * kButtonSize, 0, 2, 2);
         return p;
       },
       check("pci->hli.btnit[n].btn_coln == 0") + check("pci->hli.btnit[n].auto_action_mode == 0") +
           check("pci->hli.btnit[n].x_start == 0") + check("pci->hli.btnit[n].y_start == 0") +
           check("pci->hli.btnit[n].x_end == 0") + check("pci->hli.btnit[n].y_end == 0") +
           check("pci->hli.btnit[n].up == 0") + check("pci->hli.btnit[n].down == 0") +
           check("pci->hli.btnit[n].left == 0") + check("pci->hli.btnit[n].right == 0")},
  };
  for (const Case &c : cases) {
    pci_t pci;
    EXPECT_EQ(decode_pci(c.packet().bytes(), &pci), c.diagnostics) << c.label;
  }
}

TEST(Nav, ButtonGroupsDecideWhichRecordsAreInUse) {
  // Three groups of two buttons: records 0-1, 12-13 and 24-25 are buttons.
  // Give every record a command: only those outside the groups' buttons report.
  for (unsigned groups : {1u, 2u, 3u}) {
    auto p = highlight(1, groups, 2);
    for (unsigned n = 0; n < 36; ++n) {
      // x_end 1 is valid in a used record, as 0 <= 1, but breaks the zero rule in an unused one,
      // which gives a second, independent count.
      set_button(p, n, 0, 1, 0);
      // One nonzero command byte per record makes one report per unused record, so the reports can
      // be counted as records.
      p.u8(kButtons + kButtonSize * n + 10, 0x20);
    }
    pci_t pci;
    const std::string out = decode_pci(p.bytes(), &pci);
    size_t reports = 0;
    for (size_t at = out.find("cmd.bytes[k]"); at != std::string::npos;
         at = out.find("cmd.bytes[k]", at + 1))
      ++reports;
    // Of the 36 records, two per group are in use: 34, 32 and 30 reports for one, two and three
    // groups.
    EXPECT_EQ(reports, 36 - 2 * groups) << groups;
    size_t x_end_reports = 0;
    for (size_t at = out.find("x_end == 0"); at != std::string::npos;
         at = out.find("x_end == 0", at + 1))
      ++x_end_reports;
    // The position rules must agree with the command rule on which records are unused.
    EXPECT_EQ(x_end_reports, 36 - 2 * groups) << groups;
  }
}

// ---- The authored discs ---------------------------------------------------------------

constexpr size_t kPciOffset = 0x2D;
// Both offsets point just past the sub-stream byte, where the decoders expect their data to begin;
// the tests look one byte back to identify the packet.
constexpr size_t kDsiOffset = 0x407;

// Compares three sources that must agree on each VOBU: the address map in the title set's
// information file, the sector the pack was read from, and the address stored in the pack itself.
TEST(NavAuthored, EveryVobuCarriesItsOwnAddress) {
  for (const DiscFacts &disc : authored_discs()) {
    ReaderPtr reader = open_disc(disc.image());
    for (int v = 1; v <= std::stoi(disc.value("title_sets")); ++v) {
      SCOPED_TRACE(disc.name + " " + std::to_string(v));
      IfoPtr vts(ifoOpen(reader.get(), v));
      FilePtr title(DVDOpenFile(reader.get(), v, READ_DOMAIN_TITLE_VOB));
      ASSERT_TRUE(vts && title);
      const vobu_admap_t &map = *vts->vts_vobu_admap;
      // last_byte is the offset of the table's final byte, hence the + 1. What is left after the
      // header is 4-byte sectors: 40 bytes are 10 VOBUs.
      const uint32_t vobus = (map.last_byte + 1 - VOBU_ADMAP_SIZE) / 4;
      // The file's size in blocks stands in for the next VOBU's start when the last one is
      // checked.
      const auto end = static_cast<uint32_t>(DVDFileSize(title.get()));
      std::set<int> vobs;
      for (uint32_t i = 0; i < vobus; ++i) {
        const uint32_t sector = map.vobu_start_sectors[i];
        std::vector<unsigned char> pack(DVD_BLOCK_LEN);
        // The map's sectors count from the start of the title's video, which is also how blocks
        // are addressed here, so no offset is added.
        ASSERT_EQ(KestrelBlocks(title.get(), static_cast<int32_t>(sector), 1, pack.data()), 1);
        ASSERT_EQ(pack[kPciOffset - 1], 0x00);  // sub-stream: PCI
        ASSERT_EQ(pack[kDsiOffset - 1], 0x01);  // sub-stream: DSI
        pci_t pci;
        dsi_t dsi;
        std::memset(&pci, 0, sizeof pci);
        std::memset(&dsi, 0, sizeof dsi);
        // Made anew for each VOBU, so an unexpected diagnostic is tied to the pack that caused it.
        CaptureStderr err;
        navRead_PCI(&pci, pack.data() + kPciOffset);
        navRead_DSI(&dsi, pack.data() + kDsiOffset);
        EXPECT_EQ(err.release(), "");
        // The whole pack decodes to the same records.
        // (Records zeroed first: their padding is no field.)
        pci_t whole_pci;
        dsi_t whole_dsi;
        std::memset(&whole_pci, 0, sizeof whole_pci);
        std::memset(&whole_dsi, 0, sizeof whole_dsi);
        ASSERT_EQ(kestrel_nav_pack(pack.data(), &whole_pci, &whole_dsi), 0);
        EXPECT_EQ(std::memcmp(&whole_pci, &pci, sizeof pci), 0);
        EXPECT_EQ(std::memcmp(&whole_dsi, &dsi, sizeof dsi), 0);
        // Both records are optional: without them the call only tells whether the block is a
        // navigation pack.
        EXPECT_EQ(kestrel_nav_pack(pack.data(), nullptr, nullptr), 0);
        EXPECT_EQ(dsi.dsi_gi.nv_pck_lbn, sector);
        EXPECT_EQ(pci.pci_gi.nv_pck_lbn, sector);
        const uint32_t next = i + 1 < vobus ? map.vobu_start_sectors[i + 1] : end;
        // vobu_ea is the offset of the VOBU's last block, not its length, hence the strict
        // comparison: a VOBU at 100 with vobu_ea 11 ends at block 111, and the next may start at
        // 112.
        EXPECT_LT(sector + dsi.dsi_gi.vobu_ea, next);
        EXPECT_GE(dsi.dsi_gi.vobu_c_idn, 1);
        // A set, because many VOBUs can share a video object; what counts is which numbers occur.
        vobs.insert(dsi.dsi_gi.vobu_vob_idn);
      }
      // The NTSC title is made of two video objects; the others of one.
      const std::set<int> expected = disc.name == "ntsc" ? std::set<int>{1, 2} : std::set<int>{1};
      EXPECT_EQ(vobs, expected);
    }
  }
}

// A block that is not a navigation pack, in any of the places that say so,
// is refused and nothing is written.
TEST(NavAuthored, OnlyANavigationPackIsOne) {
  const DiscFacts &disc = authored_disc("sample");
  const std::vector<uint8_t> vob = read_file(disc.directory() + "/VIDEO_TS/VTS_01_1.VOB");
  const std::vector<uint8_t> nav(vob.begin(), vob.begin() + DVD_BLOCK_LEN);
  // The undamaged block must be accepted first, otherwise the refusals below would prove nothing
  // about the damage.
  ASSERT_EQ(kestrel_nav_pack(nav.data(), nullptr, nullptr), 0);
  const struct {
    const char *label;
    std::size_t at;
  } damages[] = {{"pack start code", 3},
                 {"system header", 17},
                 {"PCI packet's stream", 41},
                 {"PCI sub-stream", kPciOffset - 1},
                 {"DSI packet's stream", kDsiOffset - 4},
                 {"DSI sub-stream", kDsiOffset - 1}};
  for (const auto &d : damages) {
    std::vector<uint8_t> block = nav;
    // One flipped bit in one byte of a fresh copy, so each place has to be checked in its own
    // right. The two sub-stream bytes, 0x00 and 0x01, turn into each other's value.
    block[d.at] ^= 0x01;
    dsi_t dsi;
    // A recognisable fill, compared afterwards over the whole record, shows up even a partial
    // write before the refusal. This matters most for damage in the DSI packet, which comes late
    // in the block.
    std::memset(&dsi, 0x5A, sizeof dsi);
    const dsi_t untouched = dsi;
    EXPECT_EQ(kestrel_nav_pack(block.data(), nullptr, &dsi), -1) << d.label;
    EXPECT_EQ(std::memcmp(&dsi, &untouched, sizeof dsi), 0) << d.label;
  }
  // The VOBU's second block is video, not a pack of its own.
  EXPECT_EQ(kestrel_nav_pack(vob.data() + DVD_BLOCK_LEN, nullptr, nullptr), -1);
  // A null block is refused like any other block that is no navigation pack.
  EXPECT_EQ(kestrel_nav_pack(nullptr, nullptr, nullptr), -1);
}

TEST(NavAuthored, MenuHighlightsHoldTheAuthoredButtons) {
  const DiscFacts &disc = authored_disc("sample");
  ReaderPtr reader = open_disc(disc.directory());
  // 0 is the disc's own menu and 1 the first title set's; the name chosen below selects the
  // matching buttons from the authoring facts.
  for (int title : {0, 1}) {
    const std::string menu = title == 0 ? "vmgm" : "vtsm1";
    IfoPtr ifo(ifoOpen(reader.get(), title));
    FilePtr vob(DVDOpenFile(reader.get(), title, READ_DOMAIN_MENU_VOB));
    ASSERT_TRUE(ifo && vob && ifo->menu_vobu_admap);
    std::vector<unsigned char> pack(DVD_BLOCK_LEN);
    ASSERT_EQ(
        KestrelBlocks(vob.get(), static_cast<int32_t>(ifo->menu_vobu_admap->vobu_start_sectors[0]),
                      1, pack.data()),
        1);
    pci_t pci;
    navRead_PCI(&pci, pack.data() + kPciOffset);
    // The low two bits are the highlight status; zero would mean that the pack has no buttons to
    // compare.
    EXPECT_NE(pci.hli.hl_gi.hli_ss & 3, 0);
    std::vector<const ButtonFact *> buttons;
    for (const ButtonFact &b : disc.buttons)
      if (b.menu == menu) buttons.push_back(&b);
    // An assertion, not an expectation: with a wrong count the comparisons below would look at
    // records that are not in use.
    ASSERT_EQ(pci.hli.hl_gi.btn_ns, buttons.size()) << menu;
    for (const ButtonFact *b : buttons) {
      // Authored buttons are numbered from 1, records from 0.
      const btni_t &got = pci.hli.btnit[b->number - 1];
      SCOPED_TRACE(menu + " button " + std::to_string(b->number));
      EXPECT_EQ(got.x_start, static_cast<unsigned>(b->x0));
      EXPECT_EQ(got.y_start, static_cast<unsigned>(b->y0));
      EXPECT_EQ(got.x_end, static_cast<unsigned>(b->x1));
      EXPECT_EQ(got.y_end, static_cast<unsigned>(b->y1));
      // A neighbour the authoring left out is the button itself.
      auto neighbour = [&](int asked) { return static_cast<unsigned>(asked ? asked : b->number); };
      // For button 2 with no upper neighbour authored, asked is 0 and the disc must hold 2.
      EXPECT_EQ(got.up, neighbour(b->up));
      EXPECT_EQ(got.down, neighbour(b->down));
      EXPECT_EQ(got.left, neighbour(b->left));
      EXPECT_EQ(got.right, neighbour(b->right));
      EXPECT_NE(got.cmd.bytes[0], 0);  // every button runs a command
    }
  }
}

}  // namespace
}  // namespace kestrel
