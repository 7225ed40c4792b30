// The title set attribute table (VTS_ATRT): the video manager's copy of each
// title set's stream attributes.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ifo/ifo_internal.h"
#include "ifo/ifo_reading.h"
#include "kestrel/ifo_read.h"
#include "util/byteorder.h"
#include "util/diagnostics.h"

namespace kestrel {
namespace {

// Reads the table found at the sector named in vmgi_mat, so that record must have been read
// beforehand. The reader decodes the header, then the list of record offsets, then seeks to one
// record after another and unpacks its stream attributes. The finished table goes to
// ifofile->vts_atrt as the last step, so a failure on the way leaves that member as it was. Values
// that break a rule are checked but kept. Freeing releases both arrays before the table that
// points to them, and accepts a table that is only partly filled.
void free_vts_atrt(vts_atrt_t *table) {
  if (table == nullptr) return;
  std::free(table->vts);
  std::free(table->vts_atrt_offsets);
  std::free(table);
}

// clang-format off

int read_vts_atrt(ifo_file_t *ifofile) {
  if (ifofile == nullptr || ifofile->vmgi_mat == nullptr || ifofile->vmgi_mat->vts_atrt == 0) return 0;
  const uint64_t start = sector_offset(ifofile->vmgi_mat->vts_atrt);
  uint8_t header[VTS_ATRT_SIZE];
  auto table = begin_table<vts_atrt_t, free_vts_atrt>(ifofile, start, header, sizeof header);
  if (!table) return 0;
  vts_atrt_t *vts_atrt = table.get();
  BeCursor c(header, sizeof header);
  vts_atrt->nr_of_vtss = c.u16();
  c.raw(&vts_atrt->zero_1, 2);
  vts_atrt->last_byte = c.u32();
  CHECK_ZERO(vts_atrt->zero_1);
  CHECK_VALUE(vts_atrt->nr_of_vtss != 0);
  CHECK_VALUE(vts_atrt->nr_of_vtss < 100);
  // Each title set needs at least a 4-byte offset and a record of minimum size after the header.
  // The comparison is strict, so a table of exactly that size is reported too.
  CHECK_VALUE((uint32_t)vts_atrt->nr_of_vtss * (4 + VTS_ATTRIBUTES_MIN_SIZE) + VTS_ATRT_SIZE < vts_atrt->last_byte + 1);

  const unsigned count = vts_atrt->nr_of_vtss;
  vts_atrt->vts_atrt_offsets = calloc_records<uint32_t>(ifofile, count).release();
  if (vts_atrt->vts_atrt_offsets == nullptr) return 0;
  // An empty table counts as success. The zero-length request still has to yield a pointer,
  // because null means failure here.
  if (count == 0) {
    vts_atrt->vts = calloc_records<vts_attributes_t>(ifofile, 0).release();
    if (vts_atrt->vts == nullptr) return 0;
    ifofile->vts_atrt = table.release();
    return 1;
  }
  uint32_t *data = vts_atrt->vts_atrt_offsets;
  if (!read_bytes(ifofile, data, std::size_t{count} * 4)) return 0;
  be32_in_place(data, count);
  for (unsigned i = 0; i < count; ++i)
    CHECK_VALUE(data[i] + VTS_ATTRIBUTES_MIN_SIZE < vts_atrt->last_byte + 1);
  // The records are allocated once the offsets they need have been read.
  vts_atrt->vts = calloc_records<vts_attributes_t>(ifofile, count).release();
  if (vts_atrt->vts == nullptr) return 0;

  for (unsigned n = 0; n < count; ++n) {
    const uint32_t offset = data[n];
    // Always the 542 bytes of a record with every sub-picture slot; bytes past
    // the record's own length are decoded alike but mean nothing.
    uint8_t raw[VTS_ATTRIBUTES_SIZE];
    // Offsets count from the start of the table, not of the file. As start is 64 bits wide, the
    // sum cannot wrap even for a very large stored offset.
    if (!seek_to(ifofile, start + offset) || !read_bytes(ifofile, raw, sizeof raw)) return 0;
    vts_attributes_t *vts_attributes = &vts_atrt->vts[n];
    BeCursor r(raw, sizeof raw);
    vts_attributes->last_byte = r.u32();
    vts_attributes->vts_cat = r.u32();
    r.raw(&vts_attributes->vtsm_video_attr, 2);
    vts_attributes->zero_1 = r.u8();
    vts_attributes->nr_of_vtsm_audio_streams = r.u8();
    r.raw(&vts_attributes->vtsm_audio_attr, 8);
    r.raw(vts_attributes->zero_2, 56);
    r.raw(vts_attributes->zero_3, 16);
    vts_attributes->zero_4 = r.u8();
    vts_attributes->nr_of_vtsm_subp_streams = r.u8();
    r.raw(&vts_attributes->vtsm_subp_attr, 6);
    r.raw(vts_attributes->zero_5, 162);
    r.raw(vts_attributes->zero_6, 2);
    r.raw(&vts_attributes->vtstt_video_attr, 2);
    vts_attributes->zero_7 = r.u8();
    vts_attributes->nr_of_vtstt_audio_streams = r.u8();
    r.raw(vts_attributes->vtstt_audio_attr, sizeof vts_attributes->vtstt_audio_attr);
    r.raw(vts_attributes->reserved, sizeof vts_attributes->reserved);
    vts_attributes->nr_of_vtstt_subp_streams = r.u8();
    r.raw(vts_attributes->vtstt_subp_attr, sizeof vts_attributes->vtstt_subp_attr);

    // The raw copies above left the attributes in their disc layout. They are unpacked in place,
    // so this must happen once per record and before the fields are used.
    read_video_attr(&vts_attributes->vtsm_video_attr);
    read_audio_attr(&vts_attributes->vtsm_audio_attr);
    read_subp_attr(&vts_attributes->vtsm_subp_attr);
    read_video_attr(&vts_attributes->vtstt_video_attr);
    for (auto &attr : vts_attributes->vtstt_audio_attr) read_audio_attr(&attr);
    for (auto &attr : vts_attributes->vtstt_subp_attr) read_subp_attr(&attr);

    CHECK_ZERO(vts_attributes->zero_1);
    CHECK_ZERO(vts_attributes->zero_2);
    CHECK_ZERO(vts_attributes->zero_3);
    CHECK_ZERO(vts_attributes->zero_4);
    CHECK_ZERO(vts_attributes->zero_5);
    CHECK_ZERO(vts_attributes->zero_6);
    CHECK_ZERO(vts_attributes->zero_7);
    CHECK_VALUE(vts_attributes->nr_of_vtsm_audio_streams <= 1);
    CHECK_VALUE(vts_attributes->nr_of_vtsm_subp_streams <= 1);
    CHECK_VALUE(vts_attributes->nr_of_vtstt_audio_streams <= 8);
    // With 2 audio streams, slots 2 to 7 must be zero.
    if (vts_attributes->nr_of_vtstt_audio_streams <= 7)
      for (int i = vts_attributes->nr_of_vtstt_audio_streams; i < 8; ++i) CHECK_ZERO(vts_attributes->vtstt_audio_attr[i]);
    CHECK_VALUE(vts_attributes->nr_of_vtstt_subp_streams <= 32);
    CHECK_VALUE(vts_attributes->last_byte + 1 >= VTS_ATTRIBUTES_MIN_SIZE);
    // The sub-picture slots the record's own length covers.
    uint32_t nr_coded = 32;
    // The guard keeps the unsigned subtraction from wrapping for a record below the minimum size.
    // A record 12 bytes longer than the minimum covers 12 / 6 = 2 slots; the cap of 32 is the size
    // of the array.
    if (vts_attributes->last_byte + 1 >= VTS_ATTRIBUTES_MIN_SIZE)
      nr_coded = std::min<uint32_t>((vts_attributes->last_byte + 1 - VTS_ATTRIBUTES_MIN_SIZE) / 6, 32);
    CHECK_VALUE(vts_attributes->nr_of_vtstt_subp_streams <= nr_coded);
    // With 1 stream and 4 coded slots, slots 1 to 3 must be zero. Slots past nr_coded lie outside
    // the record and are left unchecked.
    for (uint32_t i = vts_attributes->nr_of_vtstt_subp_streams; i < nr_coded; ++i) CHECK_ZERO(vts_attributes->vtstt_subp_attr[i]);
    CHECK_VALUE(offset + vts_atrt->vts[n].last_byte <= vts_atrt->last_byte + 1);
  }
  // From here the handle owns the table and both arrays.
  ifofile->vts_atrt = table.release();
  return 1;
}

// clang-format on

}  // namespace
}  // namespace kestrel

using namespace kestrel;

extern "C" {

int ifoRead_VTS_ATRT(ifo_file_t *ifofile) { return guarded(read_vts_atrt, ifofile); }
void ifoFree_VTS_ATRT(ifo_file_t *ifofile) {
  free_table(ifofile, &ifo_file_t::vts_atrt, free_vts_atrt);
}

}  // extern "C"
