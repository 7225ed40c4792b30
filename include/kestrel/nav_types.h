/*
 * libkestrel: the navigation packets of a navigation pack, decoded.
 *
 * Every video object unit starts with a navigation pack holding a PCI
 * (presentation control: time span, angles, menu highlights and buttons) and
 * a DSI (data search: addresses, seamless playback, search and sync).  Both
 * records are plain values owned by the caller, in host order.
 */
#ifndef KESTREL_NAV_TYPES_H
#define KESTREL_NAV_TYPES_H

#include <stdint.h>

#include "kestrel/api.h"
#include "kestrel/ifo_types.h"

KESTREL_BEGIN_DECLS

/* Bytes of the packets that the decoders read. */
#define PCI_BYTES 790U
#define DSI_BYTES 546U

/* ---- PCI ------------------------------------------------------------------------ */

typedef struct pci_gi_t {
  uint32_t nv_pck_lbn;
  uint16_t vobu_cat;
  uint16_t zero1;
  user_ops_t vobu_prohibited_ops;
  uint32_t vobu_s_ptm;
  uint32_t vobu_e_ptm;
  uint32_t vobu_se_e_ptm;
  bcd_time_t e_eltm;
  char vobu_isrc[32];
} pci_gi_t;

typedef struct nsml_agli_t {
  uint32_t nsml_agl_dsta[9];
} nsml_agli_t;

typedef struct hl_gi_t {
  uint16_t hli_ss; /* low 2 bits: highlight status, 0 = none */
  uint32_t hli_s_ptm;
  uint32_t hli_e_ptm;
  uint32_t btn_se_e_ptm;
  unsigned int zero1 : 2;
  unsigned int btngr_ns : 2;
  unsigned int zero2 : 1;
  unsigned int btngr1_dsp_ty : 3;
  unsigned int zero3 : 1;
  unsigned int btngr2_dsp_ty : 3;
  unsigned int zero4 : 1;
  unsigned int btngr3_dsp_ty : 3;
  uint8_t btn_ofn;
  uint8_t btn_ns;
  uint8_t nsl_btn_ns;
  uint8_t zero5;
  uint8_t fosl_btnn;
  uint8_t foac_btnn;
} hl_gi_t;

typedef struct btn_colit_t {
  uint32_t btn_coli[3][2]; /* [set - 1][0] selection, [set - 1][1] action */
} btn_colit_t;

typedef struct btni_t {
  unsigned int btn_coln : 2;
  unsigned int x_start : 10;
  unsigned int zero1 : 2;
  unsigned int x_end : 10;
  unsigned int auto_action_mode : 2;
  unsigned int y_start : 10;
  unsigned int zero2 : 2;
  unsigned int y_end : 10;
  unsigned int zero3 : 2;
  unsigned int up : 6;
  unsigned int zero4 : 2;
  unsigned int down : 6;
  unsigned int zero5 : 2;
  unsigned int left : 6;
  unsigned int zero6 : 2;
  unsigned int right : 6;
  vm_cmd_t cmd;
} btni_t;

typedef struct hli_t {
  hl_gi_t hl_gi;
  btn_colit_t btn_colit;
  btni_t btnit[36];
} hli_t;

typedef struct pci_t {
  pci_gi_t pci_gi;
  nsml_agli_t nsml_agli;
  hli_t hli;
} pci_t;

/* ---- DSI ------------------------------------------------------------------------ */

typedef struct dsi_gi_t {
  uint32_t nv_pck_scr;
  uint32_t nv_pck_lbn;
  uint32_t vobu_ea;
  uint32_t vobu_1stref_ea;
  uint32_t vobu_2ndref_ea;
  uint32_t vobu_3rdref_ea;
  uint16_t vobu_vob_idn;
  uint8_t zero1;
  uint8_t vobu_c_idn;
  bcd_time_t c_eltm;
} dsi_gi_t;

typedef struct audio_gap_t {
  uint32_t stop_ptm_1;
  uint32_t stop_ptm_2;
  uint32_t gap_length_1;
  uint32_t gap_length_2;
} audio_gap_t;

typedef struct sml_pbi_t {
  uint16_t category;
  uint32_t ilvu_ea;
  uint32_t nxt_ilvu_sa;
  uint16_t nxt_ilvu_size;
  uint32_t vob_v_s_s_ptm;
  uint32_t vob_v_e_e_ptm;
  audio_gap_t audio_gaps[8];
} sml_pbi_t;

typedef struct sml_agl_data_t {
  uint32_t address;
  uint16_t size;
} sml_agl_data_t;

typedef struct sml_agli_t {
  sml_agl_data_t angles[9];
} sml_agli_t;

typedef struct vobu_sri_t {
  uint32_t next_video;
  uint32_t forward[19]; /* 120, 60, 30, 10, 7.5 ... 0.5 seconds ahead */
  uint32_t next_vobu;
  uint32_t prev_vobu;
  uint32_t backward[19]; /* 0.5, 1 ... 60, 120 seconds back */
  uint32_t prev_video;
} vobu_sri_t;

typedef struct synci_t {
  uint16_t audio_sync[8];
  uint32_t subp_sync[32];
} synci_t;

typedef struct dsi_t {
  dsi_gi_t dsi_gi;
  sml_pbi_t sml_pbi;
  sml_agli_t sml_agli;
  vobu_sri_t vobu_sri;
  synci_t synci;
} dsi_t;

KESTREL_END_DECLS

#endif /* KESTREL_NAV_TYPES_H */
