/*
 * libkestrel: the records of the DVD-Video information files.
 *
 * Records that mirror an on-disc layout keep the disc size and field order
 * (KESTREL_PACKED).  Numbers are in host order once read, except where a
 * field says "as read".  Bit-packed attribute records hold their fields from
 * the least significant bit of each byte upward, in the order declared.
 */
#ifndef KESTREL_IFO_TYPES_H
#define KESTREL_IFO_TYPES_H

#include <stdint.h>

#include "kestrel/api.h"
#include "kestrel/disc_reader.h"

KESTREL_BEGIN_DECLS

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "libkestrel's bit-packed records are laid out for little-endian hosts"
#endif

/* ---- Stream attributes ---------------------------------------------------- */

/* Video attributes, 2 bytes. */
typedef struct KESTREL_PACKED video_attr_t {
  unsigned int mpeg_version : 2;            /* 0 MPEG-1, 1 MPEG-2 */
  unsigned int video_format : 2;            /* 0 NTSC, 1 PAL */
  unsigned int display_aspect_ratio : 2;    /* 0 4:3, 3 16:9 */
  unsigned int permitted_display_modes : 2; /* 0 both, 1 pan&scan, 2 letterbox, 3 unspecified */
  unsigned int ntsc_cc_1 : 1;
  unsigned int ntsc_cc_2 : 1;
  unsigned int unknown1 : 1;
  unsigned int reserved1 : 1;
  unsigned int picture_size : 2; /* 0 720, 1 704, 2 352, 3 352 with half the lines */
  unsigned int source_letterboxed : 1;
  unsigned int film_mode : 1; /* 1 film, 0 video */
} video_attr_t;

/* Audio attributes, 8 bytes. */
typedef struct KESTREL_PACKED audio_attr_t {
  unsigned int audio_format : 3; /* 0 AC-3, 2 MPEG-1, 3 MPEG-2 ext, 4 LPCM, 6 DTS */
  unsigned int multichannel_extension : 1;
  unsigned int lang_type : 2;        /* 1: lang_code holds a language */
  unsigned int application_mode : 2; /* 0 none, 1 karaoke, 2 surround */
  unsigned int quant_drc : 2;
  unsigned int sample_frequency : 2; /* 0 48 kHz */
  unsigned int unknown1 : 1;
  unsigned int channels : 3; /* number of channels minus one */
  uint16_t lang_code;        /* two letters, the first in the high byte */
  uint8_t content_kind;
  uint8_t unknown2;
  uint8_t unknown3;
  unsigned int app_info_a : 1;
  unsigned int app_info_b : 3;
  unsigned int app_info_c : 2;
  unsigned int app_info_d : 1;
  unsigned int app_info_e : 1;
} audio_attr_t;

/* Sub-picture attributes, 6 bytes. */
typedef struct KESTREL_PACKED subp_attr_t {
  unsigned int code_mode : 3;
  unsigned int unknown1 : 3;
  unsigned int type : 2;
  uint8_t unknown2;
  uint16_t lang_code; /* two letters, the first in the high byte */
  uint8_t content_kind;
  uint8_t unknown3;
} subp_attr_t;

/* Multichannel extension of one title audio stream, 24 bytes. */
typedef struct KESTREL_PACKED multichannel_ext_t {
  unsigned int zero1 : 7;
  unsigned int channel0_flag : 1;
  unsigned int zero2 : 7;
  unsigned int channel1_flag : 1;
  unsigned int zero3 : 4;
  unsigned int channel2_flag1 : 1;
  unsigned int channel2_flag2 : 1;
  unsigned int channel2_flag3 : 1;
  unsigned int channel2_flag4 : 1;
  unsigned int zero4 : 4;
  unsigned int channel3_flag1 : 1;
  unsigned int channel3_flag2 : 1;
  unsigned int channel3_flag3 : 1;
  unsigned int channel3_flag4 : 1;
  unsigned int zero5 : 4;
  unsigned int channel4_flag1 : 1;
  unsigned int channel4_flag2 : 1;
  unsigned int channel4_flag3 : 1;
  unsigned int channel4_flag4 : 1;
  uint8_t zero6[19]; /* raw disc bytes */
} multichannel_ext_t;

/* ---- Management information tables ------------------------------------- */

/* Video manager information management table (VMGI_MAT), 510 bytes. */
typedef struct KESTREL_PACKED vmgi_mat_t {
  char vmg_identifier[12]; /* "DVDVIDEO-VMG", not terminated */
  uint32_t vmg_last_sector;
  uint8_t zero_1[12];
  uint32_t vmgi_last_sector;
  uint8_t zero_2;
  uint8_t specification_version;
  uint32_t vmg_category;
  uint16_t vmg_nr_of_volumes;
  uint16_t vmg_this_volume_nr;
  uint8_t disc_side;
  uint8_t zero_3[19];
  uint16_t vmg_nr_of_title_sets;
  char provider_identifier[32];
  uint64_t vmg_pos_code;
  uint8_t zero_4[24];
  uint32_t vmgi_last_byte;
  uint32_t first_play_pgc; /* byte offset */
  uint8_t zero_5[56];
  uint32_t vmgm_vobs; /* sector fields: 0 means absent */
  uint32_t tt_srpt;
  uint32_t vmgm_pgci_ut;
  uint32_t ptl_mait;
  uint32_t vts_atrt;
  uint32_t txtdt_mgi;
  uint32_t vmgm_c_adt;
  uint32_t vmgm_vobu_admap;
  uint8_t zero_6[32];
  video_attr_t vmgm_video_attr;
  uint8_t zero_7;
  uint8_t nr_of_vmgm_audio_streams;
  audio_attr_t vmgm_audio_attr;
  uint8_t zero_8[56];
  uint8_t zero_9[17];
  uint8_t nr_of_vmgm_subp_streams;
  subp_attr_t vmgm_subp_attr;
  uint8_t zero_10[162];
} vmgi_mat_t;

/* Video title set information management table (VTSI_MAT), 984 bytes. */
typedef struct KESTREL_PACKED vtsi_mat_t {
  char vts_identifier[12]; /* "DVDVIDEO-VTS", not terminated */
  uint32_t vts_last_sector;
  uint8_t zero_1[12];
  uint32_t vtsi_last_sector;
  uint8_t zero_2;
  uint8_t specification_version;
  uint32_t vts_category;
  uint16_t zero_3;
  uint16_t zero_4;
  uint8_t zero_5;
  uint8_t zero_6[19];
  uint16_t zero_7;
  uint8_t zero_8[32];
  uint64_t zero_9;
  uint8_t zero_10[24];
  uint32_t vtsi_last_byte;
  uint32_t zero_11;
  uint8_t zero_12[56];
  uint32_t vtsm_vobs; /* sector fields: 0 means absent */
  uint32_t vtstt_vobs;
  uint32_t vts_ptt_srpt;
  uint32_t vts_pgcit;
  uint32_t vtsm_pgci_ut;
  uint32_t vts_tmapt;
  uint32_t vtsm_c_adt;
  uint32_t vtsm_vobu_admap;
  uint32_t vts_c_adt;
  uint32_t vts_vobu_admap;
  uint8_t zero_13[24];
  video_attr_t vtsm_video_attr;
  uint8_t zero_14;
  uint8_t nr_of_vtsm_audio_streams;
  audio_attr_t vtsm_audio_attr;
  uint8_t zero_15[56];
  uint8_t zero_16[17];
  uint8_t nr_of_vtsm_subp_streams;
  subp_attr_t vtsm_subp_attr;
  uint8_t zero_17[162];
  uint16_t zero_18;
  video_attr_t vts_video_attr;
  uint8_t zero_19;
  uint8_t nr_of_vts_audio_streams;
  audio_attr_t vts_audio_attr[8];
  uint8_t zero_20[17];
  uint8_t nr_of_vts_subp_streams;
  subp_attr_t vts_subp_attr[32];
  uint16_t zero_21;
  multichannel_ext_t vts_mu_audio_attr[8];
} vtsi_mat_t;

/* ---- Program chains ---------------------------------------------------------- */

#define PGC_SIZE 236U
#define PGC_COMMAND_TBL_SIZE 8U

/* Playing time: BCD hours, minutes, seconds; frame_u holds the frame-rate
 * code in bits 7-6 and BCD frames in bits 5-0.  Stored as read. */
typedef struct KESTREL_PACKED bcd_time_t {
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t frame_u;
} bcd_time_t;

/* One navigation command, in disc order. */
typedef struct KESTREL_PACKED vm_cmd_t {
  uint8_t bytes[8];
} vm_cmd_t;

/* Prohibited user operations: a set bit forbids the operation. */
typedef struct user_ops_t {
  unsigned int zero : 7;
  unsigned int video_pres_mode_change : 1;
  unsigned int karaoke_audio_pres_mode_change : 1;
  unsigned int angle_change : 1;
  unsigned int subpic_stream_change : 1;
  unsigned int audio_stream_change : 1;
  unsigned int pause_on : 1;
  unsigned int still_off : 1;
  unsigned int button_select_or_activate : 1;
  unsigned int resume : 1;
  unsigned int chapter_menu_call : 1;
  unsigned int angle_menu_call : 1;
  unsigned int audio_menu_call : 1;
  unsigned int subpic_menu_call : 1;
  unsigned int root_menu_call : 1;
  unsigned int title_menu_call : 1;
  unsigned int backward_scan : 1;
  unsigned int forward_scan : 1;
  unsigned int next_pg_search : 1;
  unsigned int prev_or_top_pg_search : 1;
  unsigned int time_or_chapter_search : 1;
  unsigned int go_up : 1;
  unsigned int stop : 1;
  unsigned int title_play : 1;
  unsigned int chapter_search_or_play : 1;
  unsigned int title_or_time_play : 1;
} user_ops_t;

/* The command table of a program chain. */
typedef struct pgc_command_tbl_t {
  uint16_t nr_of_pre;
  uint16_t nr_of_post;
  uint16_t nr_of_cell;
  uint16_t last_byte;
  vm_cmd_t *pre_cmds;  /* nr_of_pre commands, or null */
  vm_cmd_t *post_cmds; /* nr_of_post commands, or null */
  vm_cmd_t *cell_cmds; /* nr_of_cell commands, or null */
} pgc_command_tbl_t;

/* Cell playback information, 24 bytes. */
typedef struct KESTREL_PACKED cell_playback_t {
  unsigned int block_mode : 2;
  unsigned int block_type : 2;
  unsigned int seamless_play : 1;
  unsigned int interleaved : 1;
  unsigned int stc_discontinuity : 1;
  unsigned int seamless_angle : 1;
  unsigned int zero_1 : 1;
  unsigned int playback_mode : 1;
  unsigned int restricted : 1;
  unsigned int cell_type : 5;
  uint8_t still_time;
  uint8_t cell_cmd_nr;
  bcd_time_t playback_time;
  uint32_t first_sector;
  uint32_t first_ilvu_end_sector;
  uint32_t last_vobu_start_sector;
  uint32_t last_sector;
} cell_playback_t;

/* Cell position information, 4 bytes. */
typedef struct KESTREL_PACKED cell_position_t {
  uint16_t vob_id_nr;
  uint8_t zero_1;
  uint8_t cell_nr;
} cell_position_t;

/* A program chain.  It may be shared between search pointers of one table;
 * ref_count counts its owners. */
typedef struct pgc_t {
  uint16_t zero_1;
  uint8_t nr_of_programs;
  uint8_t nr_of_cells;
  bcd_time_t playback_time;
  user_ops_t prohibited_ops;
  uint16_t audio_control[8]; /* bit 15: stream available */
  uint32_t subp_control[32]; /* bit 31: stream available */
  uint16_t next_pgc_nr;
  uint16_t prev_pgc_nr;
  uint16_t goup_pgc_nr;
  uint8_t still_time;
  uint8_t pg_playback_mode;
  uint32_t palette[16];
  uint16_t command_tbl_offset;
  uint16_t program_map_offset;
  uint16_t cell_playback_offset;
  uint16_t cell_position_offset;
  pgc_command_tbl_t *command_tbl;
  uint8_t *program_map; /* byte i: entry cell of program i + 1 */
  cell_playback_t *cell_playback;
  cell_position_t *cell_position;
  int32_t ref_count;
} pgc_t;

/* ---- Program chain tables --------------------------------------------------- */

#define PGCIT_SIZE 8U
#define PGCI_SRP_SIZE 8U
#define PGCI_UT_SIZE 8U
#define PGCI_LU_SIZE 8U

/* Program chain search pointer. */
typedef struct pgci_srp_t {
  uint8_t entry_id;
  unsigned int block_mode : 2;
  unsigned int block_type : 2;
  unsigned int zero_1 : 4;
  uint16_t ptl_id_mask;
  uint32_t pgc_start_byte;
  pgc_t *pgc; /* one counted reference; null when it could not be read */
} pgci_srp_t;

/* Program chain information table.  It may be shared between menu language
 * units; ref_count counts its owners. */
typedef struct pgcit_t {
  uint16_t nr_of_pgci_srp;
  uint16_t zero_1;
  uint32_t last_byte;
  pgci_srp_t *pgci_srp;
  int32_t ref_count;
} pgcit_t;

/* Menu language unit. */
typedef struct pgci_lu_t {
  uint16_t lang_code;
  uint8_t lang_extension;
  uint8_t exists;
  uint32_t lang_start_byte;
  pgcit_t *pgcit; /* one counted reference */
} pgci_lu_t;

/* Menu program chain information unit table. */
typedef struct pgci_ut_t {
  uint16_t nr_of_lus;
  uint16_t zero_1;
  uint32_t last_byte;
  pgci_lu_t *lu;
} pgci_ut_t;

/* ---- Title search tables ---------------------------------------------------- */

#define TT_SRPT_SIZE 8U
#define VTS_PTT_SRPT_SIZE 8U

/* Playback type of a title; the disc byte with its bit order reversed. */
typedef struct KESTREL_PACKED playback_type_t {
  unsigned int zero_1 : 1;
  unsigned int random_or_shuffle : 1;
  unsigned int jump_link_call_in_cell_cmd : 1;
  unsigned int jump_link_call_in_prepost_cmd : 1;
  unsigned int jump_link_call_in_button_cmd : 1;
  unsigned int jump_link_call_in_tt_dom_cmd : 1;
  unsigned int chapter_search_or_play : 1;
  unsigned int title_or_time_play : 1;
} playback_type_t;

/* One title of the title search pointer table, 12 bytes. */
typedef struct KESTREL_PACKED title_info_t {
  playback_type_t pb_ty;
  uint8_t nr_of_angles;
  uint16_t nr_of_ptts;
  uint16_t parental_id;
  uint8_t title_set_nr;
  uint8_t vts_ttn;
  uint32_t title_set_sector;
} title_info_t;

/* Title search pointer table (TT_SRPT). */
typedef struct tt_srpt_t {
  uint16_t nr_of_srpts;
  uint16_t zero_1;
  uint32_t last_byte;
  title_info_t *title; /* the first nr_of_srpts records are valid */
} tt_srpt_t;

/* One part of a title: program chain and program number. */
typedef struct KESTREL_PACKED ptt_info_t {
  uint16_t pgcn;
  uint16_t pgn;
} ptt_info_t;

/* The parts of one title of a title set. */
typedef struct ptt_title_t {
  uint16_t nr_of_ptts;
  ptt_info_t *ptt;
} ptt_title_t;

/* Part-of-title search pointer table (VTS_PTT_SRPT). */
typedef struct vts_ptt_srpt_t {
  uint16_t nr_of_srpts;
  uint16_t zero_1;
  uint32_t last_byte;
  ptt_title_t *title;
  uint32_t *title_offsets;
} vts_ptt_srpt_t;

/* ---- Cell and VOBU address tables ------------------------------------------ */

#define C_ADT_SIZE 8U
#define VOBU_ADMAP_SIZE 4U

/* One cell address, 12 bytes. */
typedef struct KESTREL_PACKED cell_adr_t {
  uint16_t vob_id;
  uint8_t cell_id;
  uint8_t zero_1;
  uint32_t start_sector;
  uint32_t last_sector;
} cell_adr_t;

/* Cell address table; it holds (last_byte + 1 - C_ADT_SIZE) / 12 entries. */
typedef struct c_adt_t {
  uint16_t nr_of_vobs;
  uint16_t zero_1;
  uint32_t last_byte;
  cell_adr_t *cell_adr_table;
} c_adt_t;

/* VOBU address map; it holds (last_byte + 1 - VOBU_ADMAP_SIZE) / 4 sectors. */
typedef struct vobu_admap_t {
  uint32_t last_byte;
  uint32_t *vobu_start_sectors;
} vobu_admap_t;

/* ---- Parental management table ---------------------------------------------- */

#define PTL_MAIT_SIZE 8U
#define PTL_MAIT_COUNTRY_SIZE 8U

/* Parental ID masks of one title set (or the video manager): entry j is the
 * mask for parental level j + 1. */
typedef uint16_t pf_level_t[8];

typedef struct ptl_mait_country_t {
  uint16_t country_code;
  uint16_t zero_1;
  uint16_t pf_ptl_mai_start_byte;
  uint16_t zero_2;
  pf_level_t *pf_ptl_mai; /* nr_of_vtss + 1 entries, index 0 the video manager */
} ptl_mait_country_t;

/* Parental management table (PTL_MAIT). */
typedef struct ptl_mait_t {
  uint16_t nr_of_countries;
  uint16_t nr_of_vtss;
  uint32_t last_byte;
  ptl_mait_country_t *countries;
} ptl_mait_t;

/* ---- Title set attribute table ---------------------------------------------- */

#define VTS_ATRT_SIZE 8U
#define VTS_ATTRIBUTES_SIZE 542U
#define VTS_ATTRIBUTES_MIN_SIZE 356U

/* Attributes of one title set, as the video manager records them. */
typedef struct KESTREL_PACKED vts_attributes_t {
  uint32_t last_byte;
  uint32_t vts_cat;
  video_attr_t vtsm_video_attr;
  uint8_t zero_1;
  uint8_t nr_of_vtsm_audio_streams;
  audio_attr_t vtsm_audio_attr;
  uint8_t zero_2[56];
  uint8_t zero_3[16];
  uint8_t zero_4;
  uint8_t nr_of_vtsm_subp_streams;
  subp_attr_t vtsm_subp_attr;
  uint8_t zero_5[162];
  uint8_t zero_6[2];
  video_attr_t vtstt_video_attr;
  uint8_t zero_7;
  uint8_t nr_of_vtstt_audio_streams;
  audio_attr_t vtstt_audio_attr[8];
  uint8_t reserved[17]; /* not examined */
  uint8_t nr_of_vtstt_subp_streams;
  subp_attr_t vtstt_subp_attr[32];
} vts_attributes_t;

/* Title set attribute table (VTS_ATRT). */
typedef struct vts_atrt_t {
  uint16_t nr_of_vtss;
  uint16_t zero_1;
  uint32_t last_byte;
  vts_attributes_t *vts; /* title set 1 first */
  uint32_t *vts_atrt_offsets;
} vts_atrt_t;

/* ---- Time maps and text data ------------------------------------------------- */

#define VTS_TMAPT_SIZE 8U
#define VTS_TMAP_SIZE 4U

/* One time map: entry k (from 1) is the VOBU playing at k * time_unit
 * seconds; bit 31 flags a discontinuity, bits 30-0 hold the sector. */
typedef struct vts_tmap_t {
  uint8_t time_unit;
  uint8_t zero_1;
  uint16_t nr_of_entries;
  uint32_t *entries;
} vts_tmap_t;

/* Time map table (VTS_TMAPT). */
typedef struct vts_tmapt_t {
  uint16_t nr_of_tmaps;
  uint16_t zero_1;
  uint32_t last_byte;
  vts_tmap_t *tmap;
  uint32_t *tmap_offsets;
} vts_tmapt_t;

/* The first 20 bytes of the text data manager information, exactly as stored
 * on the disc: the numbers are big-endian and are not converted. */
typedef struct KESTREL_PACKED txtdt_mgi_t {
  char disc_name[12];
  uint16_t unknown1;
  uint16_t nr_of_language_units;
  uint32_t last_byte;
} txtdt_mgi_t;

/* ---- The information-file handle --------------------------------------------- */

/* An open information file.  Exactly one of vmgi_mat and vtsi_mat is set; a
 * member is null when its table is absent or was not read. */
typedef struct ifo_file_t {
  disc_file_t *file;
  vmgi_mat_t *vmgi_mat;
  tt_srpt_t *tt_srpt;
  pgc_t *first_play_pgc;
  ptl_mait_t *ptl_mait;
  vts_atrt_t *vts_atrt;
  txtdt_mgi_t *txtdt_mgi;
  pgci_ut_t *pgci_ut;
  c_adt_t *menu_c_adt;
  vobu_admap_t *menu_vobu_admap;
  vtsi_mat_t *vtsi_mat;
  vts_ptt_srpt_t *vts_ptt_srpt;
  pgcit_t *vts_pgcit;
  vts_tmapt_t *vts_tmapt;
  c_adt_t *vts_c_adt;
  vobu_admap_t *vts_vobu_admap;
} ifo_file_t;

KESTREL_END_DECLS

#endif /* KESTREL_IFO_TYPES_H */
