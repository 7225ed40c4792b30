// Title search tables: the video manager's table of titles (TT_SRPT) and a
// title set's table of chapters per title (VTS_PTT_SRPT).
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ifo/ifo_internal.h"
#include "ifo/ifo_reading.h"
#include "kestrel/ifo_read.h"
#include "util/bitfields.h"
#include "util/byteorder.h"
#include "util/diagnostics.h"

namespace kestrel {
namespace {

// Reads the list of titles on the disc and, for a title set, the list of chapters of each title.
// Both readers take the header first, settle the table's length, and load the rest as one block.
// The title list is that block itself, converted in place. The chapter list keeps its block as
// title_offsets and copies the parts out into one array per title. Stored counts are cut down
// where the block cannot hold them or an offset leaves the table, so later loops must use the
// record's count and not the stored one.
void free_tt_srpt(tt_srpt_t *table) {
  if (table == nullptr) return;
  std::free(table->title);
  std::free(table);
}

// clang-format off

int read_tt_srpt(ifo_file_t *ifofile) {
  // Both tables in this group are required: sector 0 is a failure here, not an empty result.
  if (ifofile == nullptr || ifofile->vmgi_mat == nullptr || ifofile->vmgi_mat->tt_srpt == 0) return 0;
  uint8_t header[TT_SRPT_SIZE];
  auto table = begin_table<tt_srpt_t, free_tt_srpt>(ifofile, sector_offset(ifofile->vmgi_mat->tt_srpt), header, sizeof header,
                                                    "libkestrel: Unable to read read TT_SRPT.\n");
  if (!table) return 0;
  tt_srpt_t *tt_srpt = table.get();
  BeCursor c(header, sizeof header);
  tt_srpt->nr_of_srpts = c.u16();
  c.raw(&tt_srpt->zero_1, 2);
  tt_srpt->last_byte = c.u32();
  // A missing length follows from the count.
  if (tt_srpt->last_byte == 0) tt_srpt->last_byte = tt_srpt->nr_of_srpts * 12U + 7;
  // Below 7 the length wraps past 4 GiB: no such body can be allocated.
  if (tt_srpt->last_byte < 7) return 0;
  // last_byte is the index of the final byte, header included. For 3 titles with no stored length
  // it is 3 * 12 + 7 = 43, which leaves 44 - 8 = 36 bytes of records.
  const uint32_t info_length = tt_srpt->last_byte + 1 - TT_SRPT_SIZE;
  if (!holds(ifofile, info_length)) {
    report(log_of(ifofile), KESTREL_LOG_ERROR, "libkestrel: Unable to read read TT_SRPT.\n");
    return 0;
  }
  CPtr<uint8_t> body(static_cast<uint8_t *>(table_calloc(ifofile, info_length, 1)));
  if (!body) return 0;
  if (!read_bytes(ifofile, body.get(), info_length)) {
    report(log_of(ifofile), KESTREL_LOG_ERROR, "libkestrel: Unable to read read TT_SRPT.\n");
    return 0;
  }
  // A record takes 12 bytes, so a body of 36 bytes holds 3 titles; a stored count of 5 is cut to 3
  // and the read goes on.
  if (tt_srpt->nr_of_srpts > info_length / 12) {
    report(log_of(ifofile), KESTREL_LOG_WARN, "libkestrel: data mismatch: info_length (%zd)!= nr_of_srpts (%d). Truncating.\n",
           static_cast<ssize_t>(info_length / 12), tt_srpt->nr_of_srpts);
    tt_srpt->nr_of_srpts = static_cast<uint16_t>(info_length / 12);
  }
  // The body's first nr_of_srpts records, converted in place.
  tt_srpt->title = reinterpret_cast<title_info_t *>(body.release());
  for (unsigned i = 0; i < tt_srpt->nr_of_srpts; ++i) {
    title_info_t *title = &tt_srpt->title[i];
    // The record is both source and target, so its bytes are copied out before fields are
    // overwritten. Only the numbers wider than a byte, at bytes 2, 4 and 8, are converted; the
    // skipped pairs keep their stored bytes.
    uint8_t raw[12];
    std::memcpy(raw, title, sizeof raw);
    BeCursor t(raw, sizeof raw);
    t.skip(2);
    title->nr_of_ptts = t.u16();
    title->parental_id = t.u16();
    t.skip(2);
    title->title_set_sector = t.u32();
  }
  // Ownership passes to ifofile here, before the values are tested. tt_srpt still points at the
  // same record, and the loop below goes on changing it there.
  ifofile->tt_srpt = table.release();

  CHECK_ZERO(tt_srpt->zero_1);
  CHECK_VALUE(tt_srpt->nr_of_srpts != 0);
  CHECK_VALUE(tt_srpt->nr_of_srpts < 100);
  for (unsigned i = 0; i < tt_srpt->nr_of_srpts; ++i) {
    // The playback type's bits, first bit read into the lowest memory bit.
    playback_type_t &pb_ty = tt_srpt->title[i].pb_ty;
    // The eight one-bit fields fill exactly one byte, which the loop above left as it was stored.
    Bits bits(&pb_ty, 1);
KESTREL_BITFIELDS_BEGIN
    pb_ty.zero_1 = bits(1);
    pb_ty.random_or_shuffle = bits(1);
    pb_ty.jump_link_call_in_cell_cmd = bits(1);
    pb_ty.jump_link_call_in_prepost_cmd = bits(1);
    pb_ty.jump_link_call_in_button_cmd = bits(1);
    pb_ty.jump_link_call_in_tt_dom_cmd = bits(1);
    pb_ty.chapter_search_or_play = bits(1);
    pb_ty.title_or_time_play = bits(1);
KESTREL_BITFIELDS_END
    CHECK_VALUE(tt_srpt->title[i].pb_ty.zero_1 == 0);
    CHECK_VALUE(tt_srpt->title[i].nr_of_angles != 0);
    CHECK_VALUE(tt_srpt->title[i].nr_of_angles < 10);
    CHECK_VALUE(tt_srpt->title[i].nr_of_ptts < 1000);
    CHECK_VALUE(tt_srpt->title[i].title_set_nr != 0);
    CHECK_VALUE(tt_srpt->title[i].title_set_nr < 100);
    CHECK_VALUE(tt_srpt->title[i].vts_ttn != 0);
    CHECK_VALUE(tt_srpt->title[i].vts_ttn < 100);
  }
  return 1;
}

// title_offsets is more than a list of offsets: it is the block holding the table's whole body.
// The parts in each title's ptt are separate copies and are freed one by one.
void free_vts_ptt_srpt(vts_ptt_srpt_t *table) {
  if (table == nullptr) return;
  if (table->title != nullptr)
    for (unsigned i = 0; i < table->nr_of_srpts; ++i) std::free(table->title[i].ptt);
  std::free(table->title_offsets);
  std::free(table->title);
  std::free(table);
}

// Loads the body whole, then makes two passes: the first converts and tests the title offsets, the
// second uses neighbouring offsets to find how many parts each title has. The second pass needs
// the next title's offset, so the two cannot be merged as they stand.
int read_vts_ptt_srpt(ifo_file_t *ifofile) {
  if (ifofile == nullptr || ifofile->vtsi_mat == nullptr || ifofile->vtsi_mat->vts_ptt_srpt == 0) return 0;
  uint8_t header[VTS_PTT_SRPT_SIZE];
  auto table = begin_table<vts_ptt_srpt_t, free_vts_ptt_srpt>(ifofile, sector_offset(ifofile->vtsi_mat->vts_ptt_srpt), header,
                                                              sizeof header, "libkestrel: Unable to read PTT search table.\n");
  if (!table) return 0;
  vts_ptt_srpt_t *vts_ptt_srpt = table.get();
  BeCursor c(header, sizeof header);
  vts_ptt_srpt->nr_of_srpts = c.u16();
  c.raw(&vts_ptt_srpt->zero_1, 2);
  vts_ptt_srpt->last_byte = c.u32();
  CHECK_ZERO(vts_ptt_srpt->zero_1);
  CHECK_VALUE(vts_ptt_srpt->nr_of_srpts != 0);
  CHECK_VALUE(vts_ptt_srpt->nr_of_srpts < 100);

  // With 2 titles and no stored length this gives 2 * 4 + 7 = 15, just enough for the header and
  // the offsets themselves.
  if (vts_ptt_srpt->last_byte == 0) vts_ptt_srpt->last_byte = vts_ptt_srpt->nr_of_srpts * 4U + 7;
  if (vts_ptt_srpt->last_byte < 7) return 0;  // a wrapped length
  const uint32_t last_byte = vts_ptt_srpt->last_byte;
  const uint32_t info_length = last_byte + 1 - VTS_PTT_SRPT_SIZE;
  if (!holds(ifofile, info_length)) {
    report(log_of(ifofile), KESTREL_LOG_ERROR, "libkestrel: Unable to read PTT search table.\n");
    return 0;
  }
  // The body, table bytes 8 to last_byte, kept whole as title_offsets; its
  // first words are the titles' offsets.
  vts_ptt_srpt->title_offsets =
      static_cast<uint32_t *>(table_calloc(ifofile, (std::max<uint32_t>(info_length, 4) + 3) / 4, 4));
  // The block is counted in 4-byte words, rounded up and at least one: a body of 10 bytes gets 3
  // words, and an empty one gets 1.
  if (vts_ptt_srpt->title_offsets == nullptr) return 0;
  auto *body = reinterpret_cast<uint8_t *>(vts_ptt_srpt->title_offsets);
  if (!read_bytes(ifofile, body, info_length)) {
    report(log_of(ifofile), KESTREL_LOG_ERROR, "libkestrel: Unable to read PTT search table.\n");
    return 0;
  }
  // Each title needs a 4-byte offset. A body too short for them fails the read, where the title
  // list would only be shortened.
  if (vts_ptt_srpt->nr_of_srpts > info_length / 4) {
    report(log_of(ifofile), KESTREL_LOG_WARN, "libkestrel: PTT search table too small.\n");
    return 0;
  }
  if (vts_ptt_srpt->nr_of_srpts == 0) {
    report(log_of(ifofile), KESTREL_LOG_WARN, "libkestrel: Zero entries in PTT search table.\n");
    return 0;
  }
  // Each title's first part must lie wholly inside the table; the titles
  // from the first that does not are dropped.
  for (unsigned i = 0; i < vts_ptt_srpt->nr_of_srpts; ++i) {
    const uint32_t offset = be32(body + 4 * i);
    // Offsets count from the table's first byte. With last_byte 43, offset 40 passes since 44 <=
    // 44, but 41 does not. Dropping all later titles as well keeps the remaining ones numbered
    // without gaps.
    if (uint64_t{offset} + 4 > uint64_t{last_byte} + 1) {
      vts_ptt_srpt->nr_of_srpts = static_cast<uint16_t>(i);
      break;
    }
    // The word is written back where it was read. Words past the last title kept stay in stored
    // order, which the part loop expects when it reads them through body.
    vts_ptt_srpt->title_offsets[i] = offset;
  }
  const unsigned titles = vts_ptt_srpt->nr_of_srpts;
  vts_ptt_srpt->title = calloc_records<ptt_title_t>(ifofile, titles).release();
  if (vts_ptt_srpt->title == nullptr) return 0;

  for (unsigned i = 0; i < titles; ++i) {
    const uint32_t own = vts_ptt_srpt->title_offsets[i];
    // A title's parts run up to the next title's offset, or to the end of the table for the last
    // one. With offsets 16 and 24 and last_byte 27, the first title has 8 bytes, or 2 parts, and
    // the second has 28 - 24 = 4 bytes, or 1 part.
    const uint32_t end = i + 1 < titles ? vts_ptt_srpt->title_offsets[i + 1] : last_byte + 1;
    // The signed result makes a backwards list show as negative: from 24 to 16 gives -8, not a
    // huge length.
    const auto n = static_cast<int32_t>(end - own);
    ptt_title_t &title = vts_ptt_srpt->title[i];
    // A list that runs backwards, or starts inside the header (outside the
    // body kept), has no parts.
    if (n >= 0 && own >= VTS_PTT_SRPT_SIZE) {
      CHECK_VALUE(n % 4 == 0);
      title.nr_of_ptts = static_cast<uint16_t>(n / 4);
    }
    // A title without parts still goes through the allocation, so after success no title has a
    // null ptt.
    title.ptt = calloc_records<ptt_info_t>(ifofile, title.nr_of_ptts).release();
    if (title.ptt == nullptr) return 0;
    for (unsigned j = 0; j < title.nr_of_ptts; ++j) {
      // body begins after the header, so the header's size comes off the offset: for own 16 and j
      // 1, the part is at 16 - 8 + 4 = 12 in body. The first pass kept each offset inside the
      // table, so the parts end within the body.
      const uint8_t *part = body + (own - VTS_PTT_SRPT_SIZE) + 4 * j;
      title.ptt[j].pgcn = be16(part);
      title.ptt[j].pgn = be16(part + 2);
    }
  }
  for (unsigned i = 0; i < titles; ++i) {
    CHECK_VALUE(vts_ptt_srpt->title[i].nr_of_ptts < 1000);
    for (unsigned j = 0; j < vts_ptt_srpt->title[i].nr_of_ptts; ++j) {
      CHECK_VALUE(vts_ptt_srpt->title[i].ptt[j].pgcn != 0);
      CHECK_VALUE(vts_ptt_srpt->title[i].ptt[j].pgcn < 1000);
      CHECK_VALUE(vts_ptt_srpt->title[i].ptt[j].pgn != 0);
      CHECK_VALUE(vts_ptt_srpt->title[i].ptt[j].pgn < 100);
    }
  }
  // Unlike the title list, this table reaches ifofile only after its values have been tested.
  ifofile->vts_ptt_srpt = table.release();
  return 1;
}

// clang-format on

}  // namespace
}  // namespace kestrel

using namespace kestrel;

extern "C" {

int ifoRead_TT_SRPT(ifo_file_t *ifofile) { return guarded(read_tt_srpt, ifofile); }
void ifoFree_TT_SRPT(ifo_file_t *ifofile) {
  // free_tt_srpt takes the record itself, so it can be passed directly, without a lambda.
  free_table(ifofile, &ifo_file_t::tt_srpt, free_tt_srpt);
}

int ifoRead_VTS_PTT_SRPT(ifo_file_t *ifofile) { return guarded(read_vts_ptt_srpt, ifofile); }
void ifoFree_VTS_PTT_SRPT(ifo_file_t *ifofile) {
  free_table(ifofile, &ifo_file_t::vts_ptt_srpt, free_vts_ptt_srpt);
}

}  // extern "C"
