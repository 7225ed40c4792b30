// The management information tables at the start of every information file:
// the video manager's (VMGI_MAT) and a title set's (VTSI_MAT).  The kind of a
// file follows the identifier it carries.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ifo/ifo_internal.h"
#include "ifo/ifo_reading.h"
#include "kestrel/ifo_read.h"
#include "util/byteorder.h"
#include "util/diagnostics.h"

namespace kestrel {

// The condition texts below are printed as written: keep their spelling.
// clang-format off

int read_vmgi_mat(ifo_file_t *ifofile) {
  // Cleared before anything can fail, so every early return leaves the member null.
  ifofile->vmgi_mat = nullptr;
  // The charge is not given back when the record is dropped: a title set opened by ifoOpen pays
  // for this record as well as its own.
  auto record = calloc_records<vmgi_mat_t>(ifofile);
  if (!record) return 0;
  uint8_t raw[sizeof(vmgi_mat_t)];
  if (!seek_to(ifofile, 0) || !read_bytes(ifofile, raw, sizeof raw)) return 0;
  // The twelve characters are compared without a terminator. A mismatch reports nothing, because
  // parse goes on to try the same file as a title set.
  if (std::memcmp(raw, "DVDVIDEO-VMG", 12) != 0) return 0;

  // This local's name is part of the condition texts that the checks print, so renaming it changes
  // the messages.
  vmgi_mat_t *vmgi_mat = record.get();
  // Each call takes its field's width and moves on, so the order and widths below are the disc
  // layout. They add up to 510 bytes; dropping or resizing one line shifts every field after it.
  BeCursor c(raw, sizeof raw);
  c.raw(vmgi_mat->vmg_identifier, 12);
  vmgi_mat->vmg_last_sector = c.u32();
  c.raw(vmgi_mat->zero_1, 12);
  vmgi_mat->vmgi_last_sector = c.u32();
  vmgi_mat->zero_2 = c.u8();
  vmgi_mat->specification_version = c.u8();
  vmgi_mat->vmg_category = c.u32();
  vmgi_mat->vmg_nr_of_volumes = c.u16();
  vmgi_mat->vmg_this_volume_nr = c.u16();
  vmgi_mat->disc_side = c.u8();
  c.raw(vmgi_mat->zero_3, 19);
  vmgi_mat->vmg_nr_of_title_sets = c.u16();
  c.raw(vmgi_mat->provider_identifier, 32);
  vmgi_mat->vmg_pos_code = c.u64();
  c.raw(vmgi_mat->zero_4, 24);
  vmgi_mat->vmgi_last_byte = c.u32();
  vmgi_mat->first_play_pgc = c.u32();
  c.raw(vmgi_mat->zero_5, 56);
  vmgi_mat->vmgm_vobs = c.u32();
  vmgi_mat->tt_srpt = c.u32();
  vmgi_mat->vmgm_pgci_ut = c.u32();
  vmgi_mat->ptl_mait = c.u32();
  vmgi_mat->vts_atrt = c.u32();
  vmgi_mat->txtdt_mgi = c.u32();
  vmgi_mat->vmgm_c_adt = c.u32();
  vmgi_mat->vmgm_vobu_admap = c.u32();
  c.raw(vmgi_mat->zero_6, 32);
  // The attributes are copied as untouched bytes, not converted as numbers, because their decoders
  // expect the disc's own byte order and packing.
  c.raw(&vmgi_mat->vmgm_video_attr, 2);
  vmgi_mat->zero_7 = c.u8();
  vmgi_mat->nr_of_vmgm_audio_streams = c.u8();
  c.raw(&vmgi_mat->vmgm_audio_attr, 8);
  c.raw(vmgi_mat->zero_8, 56);
  c.raw(vmgi_mat->zero_9, 17);
  vmgi_mat->nr_of_vmgm_subp_streams = c.u8();
  c.raw(&vmgi_mat->vmgm_subp_attr, 6);
  c.raw(vmgi_mat->zero_10, 162);

  // Decoding rewrites each attribute in place, so it comes after the copies and must run just
  // once: a second pass would take decoded fields for disc bytes.
  read_video_attr(&vmgi_mat->vmgm_video_attr);
  read_audio_attr(&vmgi_mat->vmgm_audio_attr);
  read_subp_attr(&vmgi_mat->vmgm_subp_attr);

  // From here on nothing rejects the file: a failed check leaves the value in the record and the
  // function still returns 1. The macros use the parameter by its name, ifofile, to find the log
  // and the diagnostic limit.
  CHECK_ZERO(vmgi_mat->zero_1);
  CHECK_ZERO(vmgi_mat->zero_2);
  CHECK_ZERO(vmgi_mat->zero_3);
  CHECK_ZERO(vmgi_mat->zero_4);
  CHECK_ZERO(vmgi_mat->zero_5);
  CHECK_ZERO(vmgi_mat->zero_6);
  CHECK_ZERO(vmgi_mat->zero_7);
  CHECK_ZERO(vmgi_mat->zero_8);
  CHECK_ZERO(vmgi_mat->zero_9);
  CHECK_ZERO(vmgi_mat->zero_10);
  CHECK_VALUE(vmgi_mat->vmg_last_sector != 0);
  CHECK_VALUE(vmgi_mat->vmgi_last_sector != 0);
  // With vmgi_last_sector at 9, vmg_last_sector has to be 18 or more.
  CHECK_VALUE(vmgi_mat->vmgi_last_sector * 2 <= vmgi_mat->vmg_last_sector);
  CHECK_VALUE(vmgi_mat->vmg_nr_of_volumes != 0);
  CHECK_VALUE(vmgi_mat->vmg_this_volume_nr != 0);
  CHECK_VALUE(vmgi_mat->vmg_this_volume_nr <= vmgi_mat->vmg_nr_of_volumes);
  CHECK_VALUE(vmgi_mat->disc_side == 1 || vmgi_mat->disc_side == 2);
  CHECK_VALUE(vmgi_mat->vmg_nr_of_title_sets != 0);
  CHECK_VALUE(vmgi_mat->vmgi_last_byte >= 341);
  // A byte position is turned into a sector before the comparison: with 2048-byte sectors, last
  // byte 5000 falls in sector 2, so vmgi_last_sector must be at least 2.
  CHECK_VALUE(vmgi_mat->vmgi_last_byte / DVD_BLOCK_LEN <= vmgi_mat->vmgi_last_sector);
  // This one is a byte offset and is held against the last byte; the table starts further down are
  // held against the last sector.
  CHECK_VALUE(vmgi_mat->first_play_pgc < vmgi_mat->vmgi_last_byte);
  // Zero passes; any other start must lie strictly between the two limits. With last sectors 9 and
  // 500, that is 10 to 499.
  CHECK_VALUE(vmgi_mat->vmgm_vobs == 0 || (vmgi_mat->vmgm_vobs > vmgi_mat->vmgi_last_sector && vmgi_mat->vmgm_vobs < vmgi_mat->vmg_last_sector));
  // Zero passes this and the following table checks, so a table without a start is not reported
  // here.
  CHECK_VALUE(vmgi_mat->tt_srpt <= vmgi_mat->vmgi_last_sector);
  CHECK_VALUE(vmgi_mat->vmgm_pgci_ut <= vmgi_mat->vmgi_last_sector);
  CHECK_VALUE(vmgi_mat->ptl_mait <= vmgi_mat->vmgi_last_sector);
  CHECK_VALUE(vmgi_mat->vts_atrt <= vmgi_mat->vmgi_last_sector);
  CHECK_VALUE(vmgi_mat->txtdt_mgi <= vmgi_mat->vmgi_last_sector);
  CHECK_VALUE(vmgi_mat->vmgm_c_adt <= vmgi_mat->vmgi_last_sector);
  CHECK_VALUE(vmgi_mat->vmgm_vobu_admap <= vmgi_mat->vmgi_last_sector);
  CHECK_VALUE(vmgi_mat->nr_of_vmgm_audio_streams <= 1);
  CHECK_VALUE(vmgi_mat->nr_of_vmgm_subp_streams <= 1);

  // Until this release the smart pointer frees the record on any return; afterwards the file owns
  // it and ifoClose frees it.
  ifofile->vmgi_mat = record.release();
  return 1;
}

int read_vtsi_mat(ifo_file_t *ifofile) {
  ifofile->vtsi_mat = nullptr;
  auto record = calloc_records<vtsi_mat_t>(ifofile);
  if (!record) return 0;
  uint8_t raw[sizeof(vtsi_mat_t)];
  // The seek back to 0 is needed: in ifoOpen, read_vmgi_mat has already read from this same file
  // and moved its position.
  if (!seek_to(ifofile, 0) || !read_bytes(ifofile, raw, sizeof raw)) return 0;
  if (std::memcmp(raw, "DVDVIDEO-VTS", 12) != 0) return 0;

  vtsi_mat_t *vtsi_mat = record.get();
  BeCursor c(raw, sizeof raw);
  c.raw(vtsi_mat->vts_identifier, 12);
  vtsi_mat->vts_last_sector = c.u32();
  c.raw(vtsi_mat->zero_1, 12);
  vtsi_mat->vtsi_last_sector = c.u32();
  vtsi_mat->zero_2 = c.u8();
  vtsi_mat->specification_version = c.u8();
  vtsi_mat->vts_category = c.u32();
  // Reserved fields keep their disc bytes, whatever their width.
  c.raw(&vtsi_mat->zero_3, 2);
  // The reserved runs from zero_3 to zero_10 take 90 bytes, the same as the manager's fields from
  // vmg_nr_of_volumes to zero_4, so the last-byte field sits at byte 128 in both records.
  c.raw(&vtsi_mat->zero_4, 2);
  vtsi_mat->zero_5 = c.u8();
  c.raw(vtsi_mat->zero_6, 19);
  c.raw(&vtsi_mat->zero_7, 2);
  c.raw(vtsi_mat->zero_8, 32);
  c.raw(&vtsi_mat->zero_9, 8);
  c.raw(vtsi_mat->zero_10, 24);
  vtsi_mat->vtsi_last_byte = c.u32();
  c.raw(&vtsi_mat->zero_11, 4);
  c.raw(vtsi_mat->zero_12, 56);
  vtsi_mat->vtsm_vobs = c.u32();
  vtsi_mat->vtstt_vobs = c.u32();
  vtsi_mat->vts_ptt_srpt = c.u32();
  vtsi_mat->vts_pgcit = c.u32();
  vtsi_mat->vtsm_pgci_ut = c.u32();
  vtsi_mat->vts_tmapt = c.u32();
  vtsi_mat->vtsm_c_adt = c.u32();
  vtsi_mat->vtsm_vobu_admap = c.u32();
  vtsi_mat->vts_c_adt = c.u32();
  vtsi_mat->vts_vobu_admap = c.u32();
  // Ten sector numbers from byte 192 end at 232, and these 24 bytes bring the menu attributes to
  // byte 256, as in the manager's record.
  c.raw(vtsi_mat->zero_13, 24);
  c.raw(&vtsi_mat->vtsm_video_attr, 2);
  vtsi_mat->zero_14 = c.u8();
  vtsi_mat->nr_of_vtsm_audio_streams = c.u8();
  c.raw(&vtsi_mat->vtsm_audio_attr, 8);
  c.raw(vtsi_mat->zero_15, 56);
  c.raw(vtsi_mat->zero_16, 17);
  vtsi_mat->nr_of_vtsm_subp_streams = c.u8();
  c.raw(&vtsi_mat->vtsm_subp_attr, 6);
  c.raw(vtsi_mat->zero_17, 162);
  c.raw(&vtsi_mat->zero_18, 2);
  // The title attributes start at byte 512, after the menu's block and two reserved bytes.
  c.raw(&vtsi_mat->vts_video_attr, 2);
  vtsi_mat->zero_19 = c.u8();
  vtsi_mat->nr_of_vts_audio_streams = c.u8();
  // All slots are copied by the array's size, so a wrong stream count from the disc cannot change
  // how much is copied or shift later fields.
  c.raw(vtsi_mat->vts_audio_attr, sizeof vtsi_mat->vts_audio_attr);
  c.raw(vtsi_mat->zero_20, 17);
  vtsi_mat->nr_of_vts_subp_streams = c.u8();
  c.raw(vtsi_mat->vts_subp_attr, sizeof vtsi_mat->vts_subp_attr);
  c.raw(&vtsi_mat->zero_21, 2);
  // These stay raw until the last loop of the function, which decodes and checks them slot by
  // slot.
  c.raw(vtsi_mat->vts_mu_audio_attr, sizeof vtsi_mat->vts_mu_audio_attr);

  // Every slot is decoded, whatever the stream counts say.
  read_video_attr(&vtsi_mat->vtsm_video_attr);
  read_video_attr(&vtsi_mat->vts_video_attr);
  read_audio_attr(&vtsi_mat->vtsm_audio_attr);
  for (auto &attr : vtsi_mat->vts_audio_attr) read_audio_attr(&attr);
  read_subp_attr(&vtsi_mat->vtsm_subp_attr);
  for (auto &attr : vtsi_mat->vts_subp_attr) read_subp_attr(&attr);

  CHECK_ZERO(vtsi_mat->zero_1);
  CHECK_ZERO(vtsi_mat->zero_2);
  CHECK_ZERO(vtsi_mat->zero_3);
  CHECK_ZERO(vtsi_mat->zero_4);
  CHECK_ZERO(vtsi_mat->zero_5);
  CHECK_ZERO(vtsi_mat->zero_6);
  CHECK_ZERO(vtsi_mat->zero_7);
  CHECK_ZERO(vtsi_mat->zero_8);
  CHECK_ZERO(vtsi_mat->zero_9);
  CHECK_ZERO(vtsi_mat->zero_10);
  CHECK_ZERO(vtsi_mat->zero_11);
  CHECK_ZERO(vtsi_mat->zero_12);
  CHECK_ZERO(vtsi_mat->zero_13);
  CHECK_ZERO(vtsi_mat->zero_14);
  CHECK_ZERO(vtsi_mat->zero_15);
  CHECK_ZERO(vtsi_mat->zero_16);
  CHECK_ZERO(vtsi_mat->zero_17);
  CHECK_ZERO(vtsi_mat->zero_18);
  CHECK_ZERO(vtsi_mat->zero_19);
  CHECK_ZERO(vtsi_mat->zero_20);
  CHECK_ZERO(vtsi_mat->zero_21);
  // Unlike the manager's checks, none here demands a last sector other than zero: a record with
  // both at zero passes this one.
  CHECK_VALUE(vtsi_mat->vtsi_last_sector*2 <= vtsi_mat->vts_last_sector);
  CHECK_VALUE(vtsi_mat->vtsi_last_byte/DVD_BLOCK_LEN <= vtsi_mat->vtsi_last_sector);
  CHECK_VALUE(vtsi_mat->vtsm_vobs == 0 || (vtsi_mat->vtsm_vobs > vtsi_mat->vtsi_last_sector && vtsi_mat->vtsm_vobs < vtsi_mat->vts_last_sector));
  CHECK_VALUE(vtsi_mat->vtstt_vobs == 0 || (vtsi_mat->vtstt_vobs > vtsi_mat->vtsi_last_sector && vtsi_mat->vtstt_vobs < vtsi_mat->vts_last_sector));
  CHECK_VALUE(vtsi_mat->vts_ptt_srpt <= vtsi_mat->vtsi_last_sector);
  CHECK_VALUE(vtsi_mat->vts_pgcit <= vtsi_mat->vtsi_last_sector);
  CHECK_VALUE(vtsi_mat->vtsm_pgci_ut <= vtsi_mat->vtsi_last_sector);
  CHECK_VALUE(vtsi_mat->vts_tmapt <= vtsi_mat->vtsi_last_sector);
  CHECK_VALUE(vtsi_mat->vtsm_c_adt <= vtsi_mat->vtsi_last_sector);
  CHECK_VALUE(vtsi_mat->vtsm_vobu_admap <= vtsi_mat->vtsi_last_sector);
  CHECK_VALUE(vtsi_mat->vts_c_adt <= vtsi_mat->vtsi_last_sector);
  CHECK_VALUE(vtsi_mat->vts_vobu_admap <= vtsi_mat->vtsi_last_sector);
  CHECK_VALUE(vtsi_mat->nr_of_vtsm_audio_streams <= 1);
  CHECK_VALUE(vtsi_mat->nr_of_vtsm_subp_streams <= 1);
  CHECK_VALUE(vtsi_mat->nr_of_vts_audio_streams <= 8);
  // Slots past the count must be empty: a count of 2 checks slots 2 to 7. A count above 8 was
  // reported just before, and no slot is checked against it.
  if (vtsi_mat->nr_of_vts_audio_streams <= 8)
    for (int i = vtsi_mat->nr_of_vts_audio_streams; i < 8; ++i) CHECK_ZERO(vtsi_mat->vts_audio_attr[i]);
  CHECK_VALUE(vtsi_mat->nr_of_vts_subp_streams <= 32);
  // The same rule over 32 slots: a count of 1 checks slots 1 to 31, and a count of 32 leaves none
  // to check.
  if (vtsi_mat->nr_of_vts_subp_streams <= 32)
    for (int i = vtsi_mat->nr_of_vts_subp_streams; i < 32; ++i) CHECK_ZERO(vtsi_mat->vts_subp_attr[i]);
  for (int i = 0; i < 8; ++i) {
    // Decoding has to precede the checks, which look at the reserved fields in their unpacked
    // form. All eight slots are checked, whatever nr_of_vts_audio_streams says.
    read_multichannel_ext(&vtsi_mat->vts_mu_audio_attr[i]);
    CHECK_ZERO_BITS(vtsi_mat->vts_mu_audio_attr[i].zero1);
    CHECK_ZERO_BITS(vtsi_mat->vts_mu_audio_attr[i].zero2);
    CHECK_ZERO_BITS(vtsi_mat->vts_mu_audio_attr[i].zero3);
    CHECK_ZERO_BITS(vtsi_mat->vts_mu_audio_attr[i].zero4);
    CHECK_ZERO_BITS(vtsi_mat->vts_mu_audio_attr[i].zero5);
    CHECK_ZERO(vtsi_mat->vts_mu_audio_attr[i].zero6);
  }

  // Only a fully decoded record reaches the file, and the title set's tables are read after this
  // returns 1.
  ifofile->vtsi_mat = record.release();
  return 1;
}

// clang-format on

}  // namespace kestrel
