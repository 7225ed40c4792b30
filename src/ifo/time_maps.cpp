// Time maps (VTS_TMAPT) and the text data manager (TXTDT_MGI).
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

// Reads a title set's time maps and the video manager's text data, and frees them. A time map
// table is a header, a list of offsets and then one header with entries per map, so the reader
// seeks to each map in turn. The text data is one block, kept as raw bytes. Both readers build the
// record under a local owner and store it in ifofile only once it is complete; an absent table,
// marked by sector 0, counts as success.
void free_vts_tmapt(vts_tmapt_t *table) {
  if (table == nullptr) return;
  if (table->tmap != nullptr)
    for (unsigned i = 0; i < table->nr_of_tmaps; ++i) std::free(table->tmap[i].entries);
  std::free(table->tmap);
  std::free(table->tmap_offsets);
  std::free(table);
}

// clang-format off

int read_vts_tmapt(ifo_file_t *ifofile) {
  if (ifofile == nullptr || ifofile->vtsi_mat == nullptr) return 0;
  if (ifofile->vtsi_mat->vts_tmapt == 0) {
    ifofile->vts_tmapt = nullptr;
    return 1;
  }
  const uint64_t start = sector_offset(ifofile->vtsi_mat->vts_tmapt);
  uint8_t header[VTS_TMAPT_SIZE];
  auto table = begin_table<vts_tmapt_t, free_vts_tmapt>(ifofile, start, header, sizeof header,
                                                        "libkestrel: Unable to read VTS_TMAPT.\n");
  if (!table) return 0;
  vts_tmapt_t *vts_tmapt = table.get();
  BeCursor c(header, sizeof header);
  // The count stays in a local until the tmap array exists, so that free_vts_tmapt does not loop
  // over maps that were not allocated.
  const unsigned count = c.u16();
  c.raw(&vts_tmapt->zero_1, 2);
  vts_tmapt->last_byte = c.u32();
  CHECK_ZERO(vts_tmapt->zero_1);
  // An empty table still gets both arrays, so after success a null vts_tmapt means there is no
  // table, not an empty one.
  if (count == 0) {
    vts_tmapt->tmap = calloc_records<vts_tmap_t>(ifofile, 0).release();
    vts_tmapt->tmap_offsets = calloc_records<uint32_t>(ifofile, 0).release();
    if (vts_tmapt->tmap == nullptr || vts_tmapt->tmap_offsets == nullptr) return 0;
    ifofile->vts_tmapt = table.release();
    return 1;
  }
  vts_tmapt->tmap_offsets = calloc_records<uint32_t>(ifofile, count).release();
  if (vts_tmapt->tmap_offsets == nullptr) return 0;
  if (!read_bytes(ifofile, vts_tmapt->tmap_offsets, std::size_t{count} * 4)) {
    report(log_of(ifofile), KESTREL_LOG_ERROR, "libkestrel: Unable to read VTS_TMAPT.\n");
    return 0;
  }
  be32_in_place(vts_tmapt->tmap_offsets, count);
  vts_tmapt->tmap = calloc_records<vts_tmap_t>(ifofile, count).release();
  if (vts_tmapt->tmap == nullptr) return 0;
  vts_tmapt->nr_of_tmaps = static_cast<uint16_t>(count);

  for (unsigned i = 0; i < count; ++i) {
    // Offsets count from the start of the table, and the maps need not follow one another, hence a
    // seek for each. One map that fails drops the whole table.
    if (!seek_to(ifofile, start + vts_tmapt->tmap_offsets[i])) return 0;
    uint8_t map_header[VTS_TMAP_SIZE];
    if (!read_bytes(ifofile, map_header, sizeof map_header)) {
      report(log_of(ifofile), KESTREL_LOG_ERROR, "libkestrel: Unable to read VTS_TMAP.\n");
      return 0;
    }
    vts_tmap_t &map = vts_tmapt->tmap[i];
    map.time_unit = map_header[0];
    map.zero_1 = map_header[1];
    map.nr_of_entries = be16(map_header + 2);
    CHECK_ZERO(vts_tmapt->tmap[i].zero_1);
    if (map.nr_of_entries == 0) continue;
    const std::size_t bytes = std::size_t{map.nr_of_entries} * 4;
    // The length is tested before memory is asked for: a map can claim up to 65535 entries, or
    // 262140 bytes.
    if (!holds(ifofile, bytes)) {
      report(log_of(ifofile), KESTREL_LOG_ERROR, "libkestrel: Unable to read VTS_TMAP_ENT.\n");
      return 0;
    }
    // The array belongs to the map before it is filled, so a failed read leaves it to
    // free_vts_tmapt.
    map.entries = calloc_records<uint32_t>(ifofile, map.nr_of_entries).release();
    if (map.entries == nullptr) return 0;
    if (!read_bytes(ifofile, map.entries, bytes)) {
      report(log_of(ifofile), KESTREL_LOG_ERROR, "libkestrel: Unable to read VTS_TMAP_ENT.\n");
      return 0;
    }
    be32_in_place(map.entries, map.nr_of_entries);
  }
  ifofile->vts_tmapt = table.release();
  return 1;
}

// clang-format on

int read_txtdt_mgi(ifo_file_t *ifofile) {
  if (ifofile == nullptr || ifofile->vmgi_mat == nullptr) return 0;
  if (ifofile->vmgi_mat->txtdt_mgi == 0) return 1;
  if (!seek_to(ifofile, sector_offset(ifofile->vmgi_mat->txtdt_mgi))) return 0;
  // The record is a separate owner until the read succeeds; a failure leaves ifofile->txtdt_mgi as
  // it was.
  auto record = calloc_records<txtdt_mgi_t>(ifofile);
  if (!record) return 0;
  // Kept exactly as stored: no byte-order conversion.
  if (!read_bytes(ifofile, record.get(), sizeof(txtdt_mgi_t))) {
    report(log_of(ifofile), KESTREL_LOG_ERROR, "libkestrel: Unable to read TXTDT_MGI.\n");
    return 0;
  }
  ifofile->txtdt_mgi = record.release();
  return 1;
}

}  // namespace
}  // namespace kestrel

using namespace kestrel;

extern "C" {

int ifoRead_VTS_TMAPT(ifo_file_t *ifofile) { return guarded(read_vts_tmapt, ifofile); }
void ifoFree_VTS_TMAPT(ifo_file_t *ifofile) {
  free_table(ifofile, &ifo_file_t::vts_tmapt, free_vts_tmapt);
}

int ifoRead_TXTDT_MGI(ifo_file_t *ifofile) { return guarded(read_txtdt_mgi, ifofile); }
void ifoFree_TXTDT_MGI(ifo_file_t *ifofile) {
  // The record is a single allocation with nothing hanging from it here, so a plain free is
  // enough.
  free_table(ifofile, &ifo_file_t::txtdt_mgi, [](txtdt_mgi_t *t) { std::free(t); });
}

}  // extern "C"
