// Program chain tables: the first-play program chain, a title set's table of
// program chains (PGCIT) and the menus' tables per language (PGCI_UT).
// Entries that point at the same bytes share one record, counted.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ifo/ifo_internal.h"
#include "ifo/ifo_reading.h"
#include "kestrel/ifo_read.h"
#include "util/bitfields.h"
#include "util/byteorder.h"
#include "util/diagnostics.h"

namespace kestrel {
namespace {

// Reads program chains and their tables into counted records, and frees them again. The table
// reader turns each entry's start byte into a chain through read_pgc; the menu reader turns each
// language unit's start byte into a whole table through read_pgcit. Both remember the start bytes
// already met, so entries with equal ones hold the same pointer, and ref_count tells how many hold
// it. Records therefore start at a count of 1, and the free functions give up one share per entry,
// releasing memory only with the last.
pgc_t *new_pgc(ifo_file_t *ifofile) {
  auto *pgc = static_cast<pgc_t *>(table_calloc(ifofile, 1, sizeof(pgc_t)));
  if (pgc) pgc->ref_count = 1;
  return pgc;
}

// Same contract as new_pgc: the caller holds the first share, or gets null when the allocation
// fails.
pgcit_t *new_pgcit(ifo_file_t *ifofile) {
  auto *pgcit = static_cast<pgcit_t *>(table_calloc(ifofile, 1, sizeof(pgcit_t)));
  if (pgcit) pgcit->ref_count = 1;
  return pgcit;
}

}  // namespace

// clang-format off

int read_pgcit(ifo_file_t *ifofile, pgcit_t *pgcit, uint32_t offset) {
  uint8_t header[PGCIT_SIZE];
  if (!seek_to(ifofile, offset) || !read_bytes(ifofile, header, sizeof header)) return 0;
  BeCursor c(header, sizeof header);
  pgcit->nr_of_pgci_srp = c.u16();
  c.raw(&pgcit->zero_1, 2);
  pgcit->last_byte = c.u32();
  CHECK_ZERO(pgcit->zero_1);
  CHECK_VALUE(pgcit->nr_of_pgci_srp < 10000);

  const unsigned count = pgcit->nr_of_pgci_srp;
  std::vector<uint8_t> raw(std::size_t{count} * PGCI_SRP_SIZE);
  if (count != 0 && !read_bytes(ifofile, raw.data(), raw.size())) return 0;
  // The null test comes before the test for an empty table, so success leaves pgci_srp non-null
  // even with no entries.
  pgcit->pgci_srp = calloc_records<pgci_srp_t>(ifofile, count).release();
  if (pgcit->pgci_srp == nullptr) return 0;
  if (count == 0) return 1;

  for (unsigned i = 0; i < count; ++i) {
    // The fields must be taken in stored order, since each call to bits takes the next ones: 8 + 2
    // + 2 + 4 + 16 + 32 = 64 bits, 8 bytes per entry.
    Bits bits(raw.data() + std::size_t{i} * PGCI_SRP_SIZE, PGCI_SRP_SIZE);
    pgci_srp_t &srp = pgcit->pgci_srp[i];
    srp.entry_id = static_cast<uint8_t>(bits(8));
KESTREL_BITFIELDS_BEGIN
    srp.block_mode = bits(2);
    srp.block_type = bits(2);
    srp.zero_1 = bits(4);
KESTREL_BITFIELDS_END
    srp.ptl_id_mask = static_cast<uint16_t>(bits(16));
    srp.pgc_start_byte = bits(32);
    CHECK_VALUE(pgcit->pgci_srp[i].zero_1 == 0);
  }
  for (unsigned i = 0; i < count; ++i)
    CHECK_VALUE(pgcit->pgci_srp[i].pgc_start_byte + PGC_SIZE <= pgcit->last_byte+1);

  // Entries that point at the same byte share one program chain, read once.
  std::unordered_map<uint32_t, unsigned> first_at;
  for (unsigned i = 0; i < count; ++i) {
    pgci_srp_t &srp = pgcit->pgci_srp[i];
    // With start bytes 100, 400 and 100, entries 0 and 1 are read from the file, and entry 2 takes
    // entry 0's chain and raises its count to 2.
    const auto [earlier, fresh] = first_at.emplace(srp.pgc_start_byte, i);
    if (!fresh) {
      srp.pgc = pgcit->pgci_srp[earlier->second].pgc;
      // The pointer is null when the earlier entry's chain could not be read; the later entry then
      // stays null too, and the bad chain is not tried again.
      if (srp.pgc != nullptr) srp.pgc->ref_count++;
      continue;
    }
    srp.pgc = new_pgc(ifofile);
    if (srp.pgc == nullptr) {
      // Entries before i may share chains, so each gives up its own share. The array pointer is
      // then cleared while the entry count stays, which free_pgcit allows for by testing the
      // pointer before it loops.
      for (unsigned j = 0; j < i; ++j) free_pgc(&pgcit->pgci_srp[j].pgc);
      std::free(pgcit->pgci_srp);
      pgcit->pgci_srp = nullptr;
      return 0;
    }
    // Chain positions count from the start of this table, not of the file. A chain that fails
    // costs only its own entry, which becomes null: the table is still returned as read, so users
    // of pgci_srp must expect null chains.
    if (!read_pgc(ifofile, srp.pgc, offset + srp.pgc_start_byte)) {
      report(log_of(ifofile), KESTREL_LOG_ERROR, "libkestrel: Unable to read invalid PCG\n");
      free_pgc(&srp.pgc);
    }
  }
  return 1;
}

// clang-format on

void free_pgcit(pgcit_t **slot) {
  if (slot == nullptr) return;
  if (pgcit_t *pgcit = *slot) {
    // Chains are released only with the last holder of the table. The caller's slot is cleared in
    // either case, as its share is gone.
    if (--pgcit->ref_count <= 0) {
      if (pgcit->pgci_srp != nullptr)
        for (unsigned i = 0; i < pgcit->nr_of_pgci_srp; ++i) free_pgc(&pgcit->pgci_srp[i].pgc);
      std::free(pgcit->pgci_srp);
      std::free(pgcit);
    }
  }
  *slot = nullptr;
}

namespace {

// Unlike the tables found by sector, this chain is found by a byte offset, handed to read_pgc as
// it stands. A failed read frees the chain again, which also sets the member back to null.
int read_first_play_pgc(ifo_file_t *ifofile) {
  if (ifofile == nullptr || ifofile->vmgi_mat == nullptr) return 0;
  ifofile->first_play_pgc = nullptr;
  if (ifofile->vmgi_mat->first_play_pgc == 0) return 1;  // no first-play program chain
  ifofile->first_play_pgc = new_pgc(ifofile);
  if (ifofile->first_play_pgc == nullptr) return 0;
  if (read_pgc(ifofile, ifofile->first_play_pgc, ifofile->vmgi_mat->first_play_pgc)) return 1;
  free_pgc(&ifofile->first_play_pgc);
  return 0;
}

// A title set without this table counts as a failure, whereas a missing first-play chain or menu
// table counts as success.
int read_title_pgcit(ifo_file_t *ifofile) {
  if (ifofile == nullptr || ifofile->vtsi_mat == nullptr || ifofile->vtsi_mat->vts_pgcit == 0)
    return 0;
  ifofile->vts_pgcit = new_pgcit(ifofile);
  if (ifofile->vts_pgcit == nullptr) return 0;
  const uint64_t offset = sector_offset(ifofile->vtsi_mat->vts_pgcit);
  // read_pgcit takes a 32-bit offset, so a larger position is refused before the cast could cut it
  // short.
  if (offset <= INT32_MAX && read_pgcit(ifofile, ifofile->vts_pgcit, static_cast<uint32_t>(offset)))
    return 1;
  free_pgcit(&ifofile->vts_pgcit);
  return 0;
}

// Units may share a table, so each one gives up a share through free_pgcit rather than freeing the
// table itself.
void free_pgci_ut(pgci_ut_t *table) {
  if (table == nullptr) return;
  if (table->lu != nullptr)
    for (unsigned i = 0; i < table->nr_of_lus; ++i) free_pgcit(&table->lu[i].pgcit);
  std::free(table->lu);
  std::free(table);
}

// clang-format off

int read_pgci_ut(ifo_file_t *ifofile) {
  if (ifofile == nullptr) return 0;
  // The field depends on which header has been read: the video manager's is tried first, and a
  // title set's only when that one is absent.
  uint32_t sector;
  if (ifofile->vmgi_mat != nullptr)
    sector = ifofile->vmgi_mat->vmgm_pgci_ut;
  else if (ifofile->vtsi_mat != nullptr)
    sector = ifofile->vtsi_mat->vtsm_pgci_ut;
  else
    return 0;
  if (sector == 0) return 1;  // no menus in this domain

  uint8_t header[PGCI_UT_SIZE];
  auto table = begin_table<pgci_ut_t, free_pgci_ut>(ifofile, sector_offset(sector), header, sizeof header);
  if (!table) return 0;
  pgci_ut_t *pgci_ut = table.get();
  BeCursor c(header, sizeof header);
  pgci_ut->nr_of_lus = c.u16();
  c.raw(&pgci_ut->zero_1, 2);
  pgci_ut->last_byte = c.u32();
  CHECK_ZERO(pgci_ut->zero_1);
  CHECK_VALUE(pgci_ut->nr_of_lus != 0);
  CHECK_VALUE(pgci_ut->nr_of_lus < 100);
  CHECK_VALUE((uint32_t)pgci_ut->nr_of_lus * PGCI_LU_SIZE < pgci_ut->last_byte);
  if (pgci_ut->nr_of_lus == 0) return 0;

  const unsigned count = pgci_ut->nr_of_lus;
  std::vector<uint8_t> raw(std::size_t{count} * PGCI_LU_SIZE);
  if (!read_bytes(ifofile, raw.data(), raw.size())) return 0;
  pgci_ut->lu = calloc_records<pgci_lu_t>(ifofile, count).release();
  if (pgci_ut->lu == nullptr) {
    pgci_ut->nr_of_lus = 0;
    return 0;
  }
  for (unsigned i = 0; i < count; ++i) {
    BeCursor u(raw.data() + std::size_t{i} * PGCI_LU_SIZE, PGCI_LU_SIZE);
    pgci_ut->lu[i].lang_code = u.u16();
    pgci_ut->lu[i].lang_extension = u.u8();
    pgci_ut->lu[i].exists = u.u8();
    pgci_ut->lu[i].lang_start_byte = u.u32();
  }
  for (unsigned i = 0; i < count; ++i) CHECK_VALUE((pgci_ut->lu[i].exists & 0x07) == 0);

  // Units that point at the same byte share one program chain table.
  std::unordered_map<uint32_t, unsigned> first_at;
  for (unsigned i = 0; i < count; ++i) {
    pgci_lu_t &lu = pgci_ut->lu[i];
    const auto [earlier, fresh] = first_at.emplace(lu.lang_start_byte, i);
    if (!fresh) {
      lu.pgcit = pgci_ut->lu[earlier->second].pgcit;
      // No null test is needed here: a unit whose table fails ends the whole read, so an earlier
      // unit's pointer is set.
      lu.pgcit->ref_count++;
      continue;
    }
    lu.pgcit = new_pgcit(ifofile);
    if (lu.pgcit == nullptr) return 0;
    // lang_start_byte counts from the start of the unit table. The sum is kept in 64 bits so that
    // it can be compared with the limit before it is narrowed.
    const uint64_t at = sector_offset(sector) + lu.lang_start_byte;
    if (at > INT32_MAX || !read_pgcit(ifofile, lu.pgcit, static_cast<uint32_t>(at))) return 0;
  }
  // Until this release the table belongs to the local owner, so an early return does not leave a
  // half-read table in ifofile.
  ifofile->pgci_ut = table.release();
  return 1;
}

// clang-format on

}  // namespace
}  // namespace kestrel

using namespace kestrel;

extern "C" {

int ifoRead_FP_PGC(ifo_file_t *ifofile) { return guarded(read_first_play_pgc, ifofile); }
void ifoFree_FP_PGC(ifo_file_t *ifofile) {
  // free_pgc wants the address of a pointer, so it gets the lambda's own parameter; the null it
  // writes goes to that copy and not to the member of ifofile.
  free_table(ifofile, &ifo_file_t::first_play_pgc, [](pgc_t *t) { free_pgc(&t); });
}

int ifoRead_PGCIT(ifo_file_t *ifofile) { return guarded(read_title_pgcit, ifofile); }
void ifoFree_PGCIT(ifo_file_t *ifofile) {
  free_table(ifofile, &ifo_file_t::vts_pgcit, [](pgcit_t *t) { free_pgcit(&t); });
}

int ifoRead_PGCI_UT(ifo_file_t *ifofile) { return guarded(read_pgci_ut, ifofile); }
void ifoFree_PGCI_UT(ifo_file_t *ifofile) {
  free_table(ifofile, &ifo_file_t::pgci_ut, free_pgci_ut);
}

}  // extern "C"
