// The navigation packets of a VOBU, dumped one labelled value per line under
// the field names of the packet layouts.
#include "kestrel/nav_print.h"

#include <cstdio>

#include "print/printers.h"

namespace kestrel {
namespace {

// The distances of the VOBU search entries in half seconds, in the order of
// the forward entries (120 seconds ahead first).
constexpr int kSearchHalfSeconds[19] = {240, 120, 60, 20, 15, 14, 13, 12, 11, 10,
                                        9,   8,   7,  6,  5,  4,  3,  2,  1};

void print_pci_gi(std::FILE *out, const pci_gi_t &gi) {
  std::fputs("pci_gi:\n", out);
  std::fprintf(out, "nv_pck_lbn    0x%08x\n", gi.nv_pck_lbn);
  std::fprintf(out, "vobu_cat      0x%04x\n", gi.vobu_cat);
  std::fprintf(out, "vobu_s_ptm    0x%08x\n", gi.vobu_s_ptm);
  std::fprintf(out, "vobu_e_ptm    0x%08x\n", gi.vobu_e_ptm);
  std::fprintf(out, "vobu_se_e_ptm 0x%08x\n", gi.vobu_se_e_ptm);
  std::fputs("e_eltm        ", out);
  print_time(out, &gi.e_eltm);
  // print_time leaves the line open, so it is ended here before the next label.
  std::fputc('\n', out);
  // The recording code, printable characters as themselves.
  std::fputs("vobu_isrc     \"", out);
  // The whole array is printed and a zero byte does not end it, so the quoted text has the same
  // length for each packet.
  for (const char c : gi.vobu_isrc) {
    // The unsigned byte makes the range test independent of whether plain char is signed: 0x41
    // prints as A, while 0x00 and 0xE9 each print as a dot.
    const auto byte = static_cast<unsigned char>(c);
    std::fputc(byte >= 0x20 && byte <= 0x7E ? byte : '.', out);
  }
  std::fputs("\"\n", out);
}

void print_nsml_agli(std::FILE *out, const nsml_agli_t &agli) {
  bool any = false;
  // With no destination set the section is left out altogether, heading included, so its absence
  // from a dump means nine zero entries.
  for (const uint32_t destination : agli.nsml_agl_dsta) any |= destination != 0;
  if (!any) return;
  std::fputs("nsml_agli:\n", out);
  // Labels count from 1 and zero entries are skipped, so they can have gaps: with only entries 0
  // and 4 set, c1 and c5 are printed.
  for (int i = 0; i < 9; ++i)
    if (agli.nsml_agl_dsta[i] != 0)
      std::fprintf(out, "nsml_agl_c%d_dsta  0x%08x\n", i + 1, agli.nsml_agl_dsta[i]);
}

void print_hl_gi(std::FILE *out, const hl_gi_t &gi) {
  std::fputs("hl_gi:\n", out);
  // Only the two low bits are shown, the same two that print_pci tests before it calls this
  // printer, so the value is 1, 2 or 3 here.
  std::fprintf(out, "hli_ss        0x%01x\n", gi.hli_ss & 0x03U);
  std::fprintf(out, "hli_s_ptm     0x%08x\n", gi.hli_s_ptm);
  std::fprintf(out, "hli_e_ptm     0x%08x\n", gi.hli_e_ptm);
  std::fprintf(out, "btn_se_e_ptm  0x%08x\n", gi.btn_se_e_ptm);
  std::fprintf(out, "btngr_ns      %u\n", static_cast<unsigned>(gi.btngr_ns));
  // The three display types are printed whatever btngr_ns says. The casts hand the variadic call
  // the exact unsigned type that its format expects.
  std::fprintf(out, "btngr%d_dsp_ty    0x%02x\n", 1, static_cast<unsigned>(gi.btngr1_dsp_ty));
  std::fprintf(out, "btngr%d_dsp_ty    0x%02x\n", 2, static_cast<unsigned>(gi.btngr2_dsp_ty));
  std::fprintf(out, "btngr%d_dsp_ty    0x%02x\n", 3, static_cast<unsigned>(gi.btngr3_dsp_ty));
  std::fprintf(out, "btn_ofn       %d\n", gi.btn_ofn);
  std::fprintf(out, "btn_ns        %d\n", gi.btn_ns);
  std::fprintf(out, "nsl_btn_ns    %d\n", gi.nsl_btn_ns);
  std::fprintf(out, "fosl_btnn     %d\n", gi.fosl_btnn);
  std::fprintf(out, "foac_btnn     %d\n", gi.foac_btnn);
}

// Runs for highlighted and other packets alike: what decides is the content of the table, not
// hli_ss.
void print_btn_colit(std::FILE *out, const btn_colit_t &colit) {
  bool any = false;
  for (const auto &set : colit.btn_coli)
    for (const uint32_t word : set) any |= word != 0;
  if (!any) return;
  std::fputs("btn_colit:\n", out);
  // One non-zero word is enough to print all three sets, those of zeros included. The sets are
  // numbered from 0, and each holds the sl word before the ac word.
  for (int i = 0; i < 3; ++i) {
    std::fprintf(out, "btn_cqoli %d  %s_coli:  %08x\n", i, "sl", colit.btn_coli[i][0]);
    std::fprintf(out, "btn_cqoli %d  %s_coli:  %08x\n", i, "ac", colit.btn_coli[i][1]);
  }
}

// The buttons: the 36 records are shared out among the groups (36, 18 or 12
// each), and each group shows its first btn_ns records.
void print_btnit(std::FILE *out, const hli_t &hli, bool highlighted) {
  // Without a highlight the stored counts are not used. Both count as zero, so the heading and two
  // zero counts are still printed but no button is.
  const int groups = highlighted ? static_cast<int>(hli.hl_gi.btngr_ns) : 0;
  const int buttons = highlighted ? hli.hl_gi.btn_ns : 0;
  std::fputs("btnit:\n", out);
  std::fprintf(out, "btngr_ns: %i\n", groups);
  std::fprintf(out, "btn_ns: %i\n", buttons);
  // This also guards the division below, since a highlighted packet may itself give zero groups.
  if (groups == 0) return;
  const int per_group = 36 / groups;
  for (int g = 1; g <= groups; ++g) {
    // The share limits the loop as well as btn_ns, because a larger count would run on into the
    // records of the next group. With 2 groups and a btn_ns of 20, each group shows 18 buttons.
    for (int j = 1; j <= per_group && j <= buttons; ++j) {
      // Groups and buttons count from 1 but the records from 0: with 3 groups, button 5 of group 2
      // is record (2 - 1) * 12 + 4 = 16.
      const btni_t &b = hli.btnit[(g - 1) * per_group + (j - 1)];
      std::fprintf(out, "group %d btni %d:  ", g, j);
      std::fprintf(out, "btn_coln %u, auto_action_mode %u\n", static_cast<unsigned>(b.btn_coln),
                   static_cast<unsigned>(b.auto_action_mode));
      std::fprintf(out, "coords   (%u, %u) .. (%u, %u)\n", static_cast<unsigned>(b.x_start),
                   static_cast<unsigned>(b.y_start), static_cast<unsigned>(b.x_end),
                   static_cast<unsigned>(b.y_end));
      std::fprintf(out, "up %u, ", static_cast<unsigned>(b.up));
      std::fprintf(out, "down %u, ", static_cast<unsigned>(b.down));
      std::fprintf(out, "left %u, ", static_cast<unsigned>(b.left));
      std::fprintf(out, "right %u\n", static_cast<unsigned>(b.right));
      std::fputc('\n', out);
    }
  }
}

}  // namespace

// The packet must not be null, as it is read without a test. navPrint_PCI makes that test for its
// callers.
void print_pci(std::FILE *out, const pci_t *pci) {
  std::fputs("pci packet:\n", out);
  print_pci_gi(out, pci->pci_gi);
  print_nsml_agli(out, pci->nsml_agli);
  std::fputs("hli:\n", out);
  // One flag governs both the highlight information and the button counts, so the two parts of the
  // dump cannot disagree on whether there is a highlight.
  const bool highlighted = (pci->hli.hl_gi.hli_ss & 0x03) != 0;
  if (highlighted) print_hl_gi(out, pci->hli.hl_gi);
  print_btn_colit(out, pci->hli.btn_colit);
  print_btnit(out, pci->hli, highlighted);
}

// Needs a packet that is not null, and leaves the last line open, so a caller that prints more has
// to break the line first.
void print_dsi(std::FILE *out, const dsi_t *dsi) {
  const dsi_gi_t &gi = dsi->dsi_gi;
  std::fputs("dsi packet:\n", out);
  std::fputs("dsi_gi:\n", out);
  std::fprintf(out, "nv_pck_scr     0x%08x\n", gi.nv_pck_scr);
  std::fprintf(out, "nv_pck_lbn     0x%08x\n", gi.nv_pck_lbn);
  std::fprintf(out, "vobu_ea        0x%08x\n", gi.vobu_ea);
  std::fprintf(out, "vobu_1stref_ea 0x%08x\n", gi.vobu_1stref_ea);
  std::fprintf(out, "vobu_2ndref_ea 0x%08x\n", gi.vobu_2ndref_ea);
  std::fprintf(out, "vobu_3rdref_ea 0x%08x\n", gi.vobu_3rdref_ea);
  std::fprintf(out, "vobu_vob_idn   0x%04x\n", gi.vobu_vob_idn);
  std::fprintf(out, "vobu_c_idn     0x%02x\n", gi.vobu_c_idn);
  std::fputs("c_eltm         ", out);
  print_time(out, &gi.c_eltm);
  std::fputc('\n', out);

  const sml_pbi_t &pbi = dsi->sml_pbi;
  std::fputs("sml_pbi:\n", out);
  std::fprintf(out, "category 0x%04x\n", pbi.category);
  // The four bits are tested independently, and one category can give several lines: 0x6000 prints
  // both the ILVU line and the line for its beginning.
  if (pbi.category & 0x8000) std::fputs("VOBU is in preunit\n", out);
  if (pbi.category & 0x4000) std::fputs("VOBU is in ILVU\n", out);
  if (pbi.category & 0x2000) std::fputs("VOBU at the beginning of ILVU\n", out);
  if (pbi.category & 0x1000) std::fputs("VOBU at end of PREU of ILVU\n", out);
  std::fprintf(out, "ilvu_ea       0x%08x\n", pbi.ilvu_ea);
  std::fprintf(out, "nxt_ilvu_sa   0x%08x\n", pbi.nxt_ilvu_sa);
  std::fprintf(out, "nxt_ilvu_size 0x%04x\n", pbi.nxt_ilvu_size);
  std::fprintf(out, "vob_v_s_s_ptm 0x%08x\n", pbi.vob_v_s_s_ptm);
  std::fprintf(out, "vob_v_e_e_ptm 0x%08x\n", pbi.vob_v_e_e_ptm);

  std::fputs("sml_agli:\n", out);
  // Unlike the nsml_agli entries of the PCI, all nine are printed even when zero, and their labels
  // count from 0.
  for (int i = 0; i < 9; ++i)
    std::fprintf(out, "agl_c%d address: 0x%08x size 0x%04x\n", i, dsi->sml_agli.angles[i].address,
                 dsi->sml_agli.angles[i].size);

  const vobu_sri_t &sri = dsi->vobu_sri;
  std::fputs("vobu_sri:\n", out);
  std::fprintf(out, "Next VOBU with Video %08x\n", sri.next_video);
  // Dividing by 2.0 keeps the half seconds and gives %f its double: the first entry is labelled
  // 120.0, the fifth 7.5 and the last 0.5.
  for (int i = 0; i < 19; ++i)
    std::fprintf(out, "%3.1f %08x ", kSearchHalfSeconds[i] / 2.0, sri.forward[i]);
  std::fputc('\n', out);
  std::fprintf(out, "Next VOBU %08x\n", sri.next_vobu);
  std::fputs("--\n", out);
  std::fprintf(out, "Prev VOBU %08x\n", sri.prev_vobu);
  // The backward entries are labelled nearest first, so the table is read from its end: k = 0
  // takes index 18 and prints 0.5, k = 18 takes index 0 and prints 120.0.
  for (int k = 0; k < 19; ++k)
    std::fprintf(out, "%3.1f %08x ", kSearchHalfSeconds[18 - k] / 2.0, sri.backward[k]);
  std::fputc('\n', out);
  std::fprintf(out, "Prev VOBU with Video %08x\n", sri.prev_video);

  // The synchronous information ends the dump, with no line break of its own.
  std::fputs("synci:\n", out);
  for (const uint16_t word : dsi->synci.audio_sync) std::fprintf(out, "%04x ", word);
  for (const uint32_t word : dsi->synci.subp_sync) std::fprintf(out, "%08x ", word);
}

}  // namespace kestrel

extern "C" {

// A null packet prints nothing at all, not even a heading.
void navPrint_PCI(const pci_t *pci) {
  if (pci != nullptr) kestrel::print_pci(stdout, pci);
}

void navPrint_DSI(const dsi_t *dsi) {
  if (dsi != nullptr) kestrel::print_dsi(stdout, dsi);
}

}  // extern "C"
