// Cell address tables (C_ADT) and VOBU address maps (VOBU_ADMAP), of the menus
// and of the titles.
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

// clang-format off

int read_c_adt(ifo_file_t *ifofile, c_adt_t *c_adt, uint32_t sector) {
  // The header is read as raw big-endian bytes and decoded field by field through the cursor, so
  // the order of the calls below is the layout on the disc. A return of 0 from here on makes
  // read_address_table release the whole record.
  uint8_t header[C_ADT_SIZE];
  if (!seek_to(ifofile, sector_offset(sector)) || !read_bytes(ifofile, header, sizeof header)) return 0;
  BeCursor c(header, sizeof header);
  c_adt->nr_of_vobs = c.u16();
  c.raw(&c_adt->zero_1, 2);
  c_adt->last_byte = c.u32();
  // last_byte counts from the start of the table, so the table is last_byte + 1 bytes long. A
  // value of 0xFFFFFFFF wraps to 0 and is refused here too, which keeps the subtraction below from
  // going negative.
  if (c_adt->last_byte + 1 < C_ADT_SIZE) return 0;  // shorter than its header
  const uint32_t info_length = c_adt->last_byte + 1 - C_ADT_SIZE;
  CHECK_ZERO(c_adt->zero_1);
  CHECK_VALUE(info_length % sizeof(cell_adr_t) == 0);
  // With an 8-byte header and 12-byte entries, a last_byte of 31 means 32 bytes, so info_length is
  // 24 and there are 2 entries.
  const uint32_t entries = info_length / sizeof(cell_adr_t);
  // The count in the header may not exceed what the table has room for: 5 VOBs with 2 entries
  // becomes 2. The cast loses nothing, because entries is below a 16-bit number here.
  if (entries < c_adt->nr_of_vobs) {
    report(log_of(ifofile), KESTREL_LOG_WARN, "libkestrel: *C_ADT nr_of_vobs > available info entries\n");
    c_adt->nr_of_vobs = static_cast<uint16_t>(entries);
  }
  // Asked before allocating, so a length that is refused costs no memory.
  if (!holds(ifofile, info_length)) return 0;
  // A trailing partial entry is read with the rest but not counted.
  CPtr<cell_adr_t> table(static_cast<cell_adr_t *>(table_calloc(ifofile, info_length, 1)));
  if (!table) return 0;
  // A table with a header and no entries is valid, and there is then nothing to read.
  if (info_length != 0 && !read_bytes(ifofile, table.get(), info_length)) return 0;
  c_adt->cell_adr_table = table.release();
  for (uint32_t i = 0; i < entries; ++i) {
    cell_adr_t &cell = c_adt->cell_adr_table[i];
    uint8_t raw[sizeof(cell_adr_t)];
    // The decoded fields go back over the very bytes they come from, so the entry is copied out
    // first.
    std::memcpy(raw, &cell, sizeof raw);
    BeCursor e(raw, sizeof raw);
    cell.vob_id = e.u16();
    // Steps over cell_id and zero_1, single bytes that need no swapping and stay in the entry as
    // they were read.
    e.skip(2);
    cell.start_sector = e.u32();
    cell.last_sector = e.u32();
    CHECK_ZERO(c_adt->cell_adr_table[i].zero_1);
    CHECK_VALUE(c_adt->cell_adr_table[i].vob_id > 0);
    CHECK_VALUE(c_adt->cell_adr_table[i].vob_id <= c_adt->nr_of_vobs);
    CHECK_VALUE(c_adt->cell_adr_table[i].cell_id > 0);
    CHECK_VALUE(c_adt->cell_adr_table[i].start_sector < c_adt->cell_adr_table[i].last_sector);
  }
  return 1;
}

int read_vobu_admap(ifo_file_t *ifofile, vobu_admap_t *vobu_admap, uint32_t sector) {
  // The map may lie past the size the file system recorded for the file; the
  // forced seek lets an image-mode file reach it.
  const uint64_t offset = sector_offset(sector);
  // The seek takes a signed 32-bit position. With 2048-byte blocks, sector 1048575 still fits and
  // 1048576 gives 2^31, which is refused before the cast could turn it negative.
  if (offset > INT32_MAX) return 0;
  // Passing the sector as the forced size raises an image file's size_blocks just far enough for
  // the seek: for sector 10 in a file of 6 blocks it becomes 10, and position 20480 is then
  // exactly the end, which is accepted. Raising it also drops the file's memory copy, so later
  // reads come from the disc.
  if (DVDFileSeekForce(ifofile->file, static_cast<int32_t>(offset), static_cast<int32_t>(sector)) !=
      static_cast<int32_t>(offset))
    return 0;
  uint8_t header[VOBU_ADMAP_SIZE];
  if (!read_bytes(ifofile, header, sizeof header)) return 0;
  vobu_admap->last_byte = be32(header);
  // As for the cell table, a last_byte of 0xFFFFFFFF wraps to 0 and fails here.
  if (vobu_admap->last_byte + 1 < VOBU_ADMAP_SIZE) return 0;
  const uint32_t info_length = vobu_admap->last_byte + 1 - VOBU_ADMAP_SIZE;
  CHECK_VALUE(info_length % sizeof(uint32_t) == 0);
  if (!holds(ifofile, info_length)) return 0;
  // Rounds up to whole 4-byte entries and asks for at least one, so an empty map still gets a
  // buffer: 0 bytes give 1 entry, 10 bytes give 3.
  CPtr<uint32_t> sectors(static_cast<uint32_t *>(table_calloc(ifofile, (std::max<uint32_t>(info_length, 4) + 3) / 4, 4)));
  if (!sectors) return 0;
  if (info_length != 0) {
    if (!read_bytes(ifofile, sectors.get(), info_length)) return 0;
    // Only whole entries are converted: of 10 bytes, the first 2 entries are swapped and the last
    // 2 bytes stay as read.
    be32_in_place(sectors.get(), info_length / 4);
  }
  vobu_admap->vobu_start_sectors = sectors.release();
  return 1;
}

// clang-format on

void free_c_adt(c_adt_t **slot) {
  // Takes the address of the pointer so that it can be cleared after the release. The inner table
  // goes first, since it is reached through the record.
  if (*slot == nullptr) return;
  std::free((*slot)->cell_adr_table);
  std::free(*slot);
  *slot = nullptr;
}

void free_vobu_admap(vobu_admap_t **slot) {
  if (*slot == nullptr) return;
  std::free((*slot)->vobu_start_sectors);
  std::free(*slot);
  *slot = nullptr;
}

// Reads a cell address table or VOBU address map into a member: a fresh
// record, released again if the read fails.
template <typename Record, typename Read, typename Free>
int read_address_table(ifo_file_t *ifofile, Record **member, uint32_t sector, Read read,
                       Free release) {
  *member = calloc_records<Record>(ifofile).release();
  if (*member == nullptr) return 0;
  // The readers attach their table only once it has been read, so release also works on a record
  // that failed early, whose table pointer is still null.
  if (read(ifofile, *member, sector)) return 1;
  // Leaves the member null, so a failed read never shows a half-filled record.
  release(member);
  return 0;
}

int read_menu_c_adt(ifo_file_t *ifofile) {
  if (ifofile == nullptr) return 0;
  uint32_t sector;
  // The video manager's table wins if both are present.
  if (ifofile->vmgi_mat != nullptr)
    sector = ifofile->vmgi_mat->vmgm_c_adt;
  else if (ifofile->vtsi_mat != nullptr)
    sector = ifofile->vtsi_mat->vtsm_c_adt;
  else
    return 0;
  if (sector == 0) return 1;  // no menu cells in this domain
  return read_address_table(ifofile, &ifofile->menu_c_adt, sector, read_c_adt, free_c_adt);
}

int read_title_c_adt(ifo_file_t *ifofile) {
  // Unlike the menu tables, a title table with sector 0 counts as a failure.
  if (ifofile == nullptr || ifofile->vtsi_mat == nullptr || ifofile->vtsi_mat->vts_c_adt == 0)
    return 0;
  return read_address_table(ifofile, &ifofile->vts_c_adt, ifofile->vtsi_mat->vts_c_adt, read_c_adt,
                            free_c_adt);
}

int read_menu_vobu_admap(ifo_file_t *ifofile) {
  if (ifofile == nullptr) return 0;
  uint32_t sector;
  if (ifofile->vmgi_mat != nullptr)
    sector = ifofile->vmgi_mat->vmgm_vobu_admap;
  else if (ifofile->vtsi_mat != nullptr)
    sector = ifofile->vtsi_mat->vtsm_vobu_admap;
  else
    return 0;
  // A domain without a menu map succeeds, and menu_vobu_admap is left as it was.
  if (sector == 0) return 1;
  return read_address_table(ifofile, &ifofile->menu_vobu_admap, sector, read_vobu_admap,
                            free_vobu_admap);
}

int read_title_vobu_admap(ifo_file_t *ifofile) {
  if (ifofile == nullptr || ifofile->vtsi_mat == nullptr || ifofile->vtsi_mat->vts_vobu_admap == 0)
    return 0;
  return read_address_table(ifofile, &ifofile->vts_vobu_admap, ifofile->vtsi_mat->vts_vobu_admap,
                            read_vobu_admap, free_vobu_admap);
}

}  // namespace
}  // namespace kestrel

using namespace kestrel;

extern "C" {

int ifoRead_C_ADT(ifo_file_t *ifofile) { return guarded(read_menu_c_adt, ifofile); }
void ifoFree_C_ADT(ifo_file_t *ifofile) {
  // The lambda's t is a copy of the pointer, so the clearing done by free_c_adt reaches that copy
  // and not the member itself.
  free_table(ifofile, &ifo_file_t::menu_c_adt, [](c_adt_t *t) { free_c_adt(&t); });
}

int ifoRead_TITLE_C_ADT(ifo_file_t *ifofile) { return guarded(read_title_c_adt, ifofile); }
void ifoFree_TITLE_C_ADT(ifo_file_t *ifofile) {
  free_table(ifofile, &ifo_file_t::vts_c_adt, [](c_adt_t *t) { free_c_adt(&t); });
}

int ifoRead_VOBU_ADMAP(ifo_file_t *ifofile) { return guarded(read_menu_vobu_admap, ifofile); }
void ifoFree_VOBU_ADMAP(ifo_file_t *ifofile) {
  free_table(ifofile, &ifo_file_t::menu_vobu_admap, [](vobu_admap_t *t) { free_vobu_admap(&t); });
}

int ifoRead_TITLE_VOBU_ADMAP(ifo_file_t *ifofile) {
  return guarded(read_title_vobu_admap, ifofile);
}
void ifoFree_TITLE_VOBU_ADMAP(ifo_file_t *ifofile) {
  free_table(ifofile, &ifo_file_t::vts_vobu_admap, [](vobu_admap_t *t) { free_vobu_admap(&t); });
}

}  // extern "C"
