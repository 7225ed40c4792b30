// The navigation-packet layer: the two packets of a navigation pack,
// presentation control (PCI) and data search (DSI), decoded from the caller's
// memory; it reads no disc and stands only on the utilities.  Every field is read in layout order
// with one bit-reader call of its width; the decoders allocate nothing and keep no state, and read
// exactly PCI_BYTES and DSI_BYTES bytes of the caller's buffer.
//
// The layer's diagnostics name the file its public layout promises.
#define KESTREL_DIAGNOSTIC_SOURCE "src/nav_read.cpp"

#include "kestrel/nav_read.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "kestrel/bitreader.h"
#include "util/bitfields.h"
#include "util/diagnostics.h"
#include "util/user_ops.h"

namespace kestrel {
namespace {

// A null buffer is a caller's programming error, never a property of disc data.
class NavBits {
 public:
  explicit NavBits(const unsigned char *buffer) {
    if (!kestrel_getbits_init(&state_, buffer)) std::abort();
  }
  uint32_t operator()(uint32_t width) { return kestrel_getbits(&state_, width); }
  uint8_t byte() { return static_cast<uint8_t>(kestrel_getbits(&state_, 8)); }
  uint16_t word() { return static_cast<uint16_t>(kestrel_getbits(&state_, 16)); }

 private:
  bitstream_state_t state_;
};

void read_time(NavBits &bits, bcd_time_t &time) {
  time.hour = bits.byte();
  time.minute = bits.byte();
  time.second = bits.byte();
  time.frame_u = bits.byte();
}

// The condition texts below are printed as written: keep their spelling.
// clang-format off

void check_pci(const pci_t *pci) {
  CHECK_VALUE(pci->pci_gi.zero1 == 0);
  CHECK_VALUE(pci->hli.hl_gi.zero1 == 0);
  CHECK_VALUE(pci->hli.hl_gi.zero2 == 0);
  CHECK_VALUE(pci->hli.hl_gi.zero3 == 0);
  CHECK_VALUE(pci->hli.hl_gi.zero4 == 0);
  CHECK_VALUE(pci->hli.hl_gi.zero5 == 0);
  if ((pci->hli.hl_gi.hli_ss & 0x03) != 0) {
    CHECK_VALUE(pci->hli.hl_gi.btn_ns != 0);
    CHECK_VALUE(pci->hli.hl_gi.btngr_ns != 0);
  } else {
    CHECK_VALUE((pci->hli.hl_gi.btn_ns != 0 && pci->hli.hl_gi.btngr_ns != 0) || (pci->hli.hl_gi.btn_ns == 0 && pci->hli.hl_gi.btngr_ns == 0));
  }
  // The 36 button records are divided evenly among the groups; within a
  // group the first btn_ns records are buttons and the rest must be empty.
  const unsigned groups = pci->hli.hl_gi.btngr_ns;
  for (unsigned i = 0; i < groups; ++i) {
    for (unsigned j = 0; j < 36 / groups; ++j) {
      const unsigned n = i * (36 / groups) + j;
      CHECK_VALUE(pci->hli.btnit[n].zero1 == 0);
      CHECK_VALUE(pci->hli.btnit[n].zero2 == 0);
      CHECK_VALUE(pci->hli.btnit[n].zero3 == 0);
      CHECK_VALUE(pci->hli.btnit[n].zero4 == 0);
      CHECK_VALUE(pci->hli.btnit[n].zero5 == 0);
      CHECK_VALUE(pci->hli.btnit[n].zero6 == 0);
      if (j < pci->hli.hl_gi.btn_ns) {
        CHECK_VALUE(pci->hli.btnit[n].x_start <= pci->hli.btnit[n].x_end);
        CHECK_VALUE(pci->hli.btnit[n].y_start <= pci->hli.btnit[n].y_end);
        CHECK_VALUE(pci->hli.btnit[n].up <= pci->hli.hl_gi.btn_ns);
        CHECK_VALUE(pci->hli.btnit[n].down <= pci->hli.hl_gi.btn_ns);
        CHECK_VALUE(pci->hli.btnit[n].left <= pci->hli.hl_gi.btn_ns);
        CHECK_VALUE(pci->hli.btnit[n].right <= pci->hli.hl_gi.btn_ns);
      } else {
        CHECK_VALUE(pci->hli.btnit[n].btn_coln == 0);
        CHECK_VALUE(pci->hli.btnit[n].auto_action_mode == 0);
        CHECK_VALUE(pci->hli.btnit[n].x_start == 0);
        CHECK_VALUE(pci->hli.btnit[n].y_start == 0);
        CHECK_VALUE(pci->hli.btnit[n].x_end == 0);
        CHECK_VALUE(pci->hli.btnit[n].y_end == 0);
        CHECK_VALUE(pci->hli.btnit[n].up == 0);
        CHECK_VALUE(pci->hli.btnit[n].down == 0);
        CHECK_VALUE(pci->hli.btnit[n].left == 0);
        CHECK_VALUE(pci->hli.btnit[n].right == 0);
        for (unsigned k = 0; k < 8; ++k) CHECK_VALUE(pci->hli.btnit[n].cmd.bytes[k] == 0);
      }
    }
  }
}

// clang-format on

}  // namespace
}  // namespace kestrel

using namespace kestrel;

// The decoders fill the packets' bit-fields, each from as many bits.
KESTREL_BITFIELDS_BEGIN

extern "C" {

void navRead_PCI(pci_t *pci, const unsigned char *buffer) {
  NavBits bits(buffer);

  pci_gi_t &gi = pci->pci_gi;
  gi.nv_pck_lbn = bits(32);
  gi.vobu_cat = bits.word();
  gi.zero1 = bits.word();
  read_user_ops(gi.vobu_prohibited_ops, bits);
  gi.vobu_s_ptm = bits(32);
  gi.vobu_e_ptm = bits(32);
  gi.vobu_se_e_ptm = bits(32);
  read_time(bits, gi.e_eltm);
  for (char &c : gi.vobu_isrc) c = static_cast<char>(bits.byte());

  for (uint32_t &address : pci->nsml_agli.nsml_agl_dsta) address = bits(32);

  hl_gi_t &hl = pci->hli.hl_gi;
  hl.hli_ss = bits.word();
  hl.hli_s_ptm = bits(32);
  hl.hli_e_ptm = bits(32);
  hl.btn_se_e_ptm = bits(32);
  hl.zero1 = bits(2);
  hl.btngr_ns = bits(2);
  hl.zero2 = bits(1);
  hl.btngr1_dsp_ty = bits(3);
  hl.zero3 = bits(1);
  hl.btngr2_dsp_ty = bits(3);
  hl.zero4 = bits(1);
  hl.btngr3_dsp_ty = bits(3);
  hl.btn_ofn = bits.byte();
  hl.btn_ns = bits.byte();
  hl.nsl_btn_ns = bits.byte();
  hl.zero5 = bits.byte();
  hl.fosl_btnn = bits.byte();
  hl.foac_btnn = bits.byte();

  for (auto &set : pci->hli.btn_colit.btn_coli)
    for (uint32_t &colour : set) colour = bits(32);

  for (btni_t &button : pci->hli.btnit) {
    button.btn_coln = bits(2);
    button.x_start = bits(10);
    button.zero1 = bits(2);
    button.x_end = bits(10);
    button.auto_action_mode = bits(2);
    button.y_start = bits(10);
    button.zero2 = bits(2);
    button.y_end = bits(10);
    button.zero3 = bits(2);
    button.up = bits(6);
    button.zero4 = bits(2);
    button.down = bits(6);
    button.zero5 = bits(2);
    button.left = bits(6);
    button.zero6 = bits(2);
    button.right = bits(6);
    for (uint8_t &b : button.cmd.bytes) b = bits.byte();
  }

  check_pci(pci);
}

void navRead_DSI(dsi_t *dsi, const unsigned char *buffer) {
  NavBits bits(buffer);

  dsi_gi_t &gi = dsi->dsi_gi;
  gi.nv_pck_scr = bits(32);
  gi.nv_pck_lbn = bits(32);
  gi.vobu_ea = bits(32);
  gi.vobu_1stref_ea = bits(32);
  gi.vobu_2ndref_ea = bits(32);
  gi.vobu_3rdref_ea = bits(32);
  gi.vobu_vob_idn = bits.word();
  gi.zero1 = bits.byte();
  gi.vobu_c_idn = bits.byte();
  read_time(bits, gi.c_eltm);

  sml_pbi_t &pbi = dsi->sml_pbi;
  pbi.category = bits.word();
  pbi.ilvu_ea = bits(32);
  pbi.nxt_ilvu_sa = bits(32);
  pbi.nxt_ilvu_size = bits.word();
  pbi.vob_v_s_s_ptm = bits(32);
  pbi.vob_v_e_e_ptm = bits(32);
  for (audio_gap_t &gap : pbi.audio_gaps) {
    gap.stop_ptm_1 = bits(32);
    gap.stop_ptm_2 = bits(32);
    gap.gap_length_1 = bits(32);
    gap.gap_length_2 = bits(32);
  }

  for (sml_agl_data_t &angle : dsi->sml_agli.angles) {
    angle.address = bits(32);
    angle.size = bits.word();
  }

  vobu_sri_t &sri = dsi->vobu_sri;
  sri.next_video = bits(32);
  for (uint32_t &address : sri.forward) address = bits(32);
  sri.next_vobu = bits(32);
  sri.prev_vobu = bits(32);
  for (uint32_t &address : sri.backward) address = bits(32);
  sri.prev_video = bits(32);

  for (uint16_t &sync : dsi->synci.audio_sync) sync = bits.word();
  for (uint32_t &sync : dsi->synci.subp_sync) sync = bits(32);

  CHECK_VALUE(dsi->dsi_gi.zero1 == 0);
}

int32_t kestrel_nav_pack(const unsigned char *block, pci_t *pci, dsi_t *dsi) {
  // Where the two packets' data begin: after the pack header (14 bytes), the
  // system header (24), and each packet's start code, length and sub-stream
  // number.
  constexpr std::size_t kPciData = 0x2D;
  constexpr std::size_t kDsiData = 0x407;
  static constexpr unsigned char kPack[] = {0x00, 0x00, 0x01, 0xBA};
  static constexpr unsigned char kSystem[] = {0x00, 0x00, 0x01, 0xBB};
  static constexpr unsigned char kPrivate2[] = {0x00, 0x00, 0x01, 0xBF};
  if (block == nullptr || std::memcmp(block, kPack, 4) != 0 ||
      std::memcmp(block + 14, kSystem, 4) != 0 || std::memcmp(block + 38, kPrivate2, 4) != 0 ||
      block[kPciData - 1] != 0x00 || std::memcmp(block + kDsiData - 7, kPrivate2, 4) != 0 ||
      block[kDsiData - 1] != 0x01)
    return -1;
  if (pci != nullptr) navRead_PCI(pci, block + kPciData);
  if (dsi != nullptr) navRead_DSI(dsi, block + kDsiData);
  return 0;
}

}  // extern "C"

KESTREL_BITFIELDS_END
