// One program chain: its fixed part, then the command table, the program map,
// the cell playback table and the cell position table it points at.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ifo/ifo_internal.h"
#include "ifo/ifo_reading.h"
#include "kestrel/ifo_read.h"
#include "util/bitfields.h"
#include "util/byteorder.h"
#include "util/diagnostics.h"
#include "util/user_ops.h"

namespace kestrel {

// clang-format off

namespace {

// The command table: a header of three counts, then the pre-, post- and cell
// command lists one after another.
int read_command_table(ifo_file_t *ifofile, pgc_t *pgc, uint32_t offset) {
  // The table is attached to the chain before it is filled. On failure it stays there, and the
  // caller's free_pgc releases it along with the chain.
  pgc->command_tbl = calloc_records<pgc_command_tbl_t>(ifofile).release();
  if (pgc->command_tbl == nullptr) return 0;
  pgc_command_tbl_t *cmd_tbl = pgc->command_tbl;
  uint8_t header[PGC_COMMAND_TBL_SIZE];
  // Offsets inside a chain count from the chain's first byte. Widening to 64 bits keeps the sum
  // from wrapping when the chain lies near the top of the 32-bit range.
  if (!seek_to(ifofile, uint64_t{offset} + pgc->command_tbl_offset) ||
      !read_bytes(ifofile, header, sizeof header))
    return 0;
  BeCursor h(header, sizeof header);
  cmd_tbl->nr_of_pre = h.u16();
  cmd_tbl->nr_of_post = h.u16();
  cmd_tbl->nr_of_cell = h.u16();
  cmd_tbl->last_byte = h.u16();
  // The 16-bit counts are added as int, so even three counts of 65535 give 196605 and do not wrap.
  CHECK_VALUE(cmd_tbl->nr_of_pre + cmd_tbl->nr_of_post + cmd_tbl->nr_of_cell<= 255);
  // The three lists follow the header and one another.
  struct {
    // Each row pairs a count with the address of the member that will own the list, so one loop
    // can fill all three.
    uint16_t count;
    vm_cmd_t **list;
  } lists[] = {{cmd_tbl->nr_of_pre, &cmd_tbl->pre_cmds},
               {cmd_tbl->nr_of_post, &cmd_tbl->post_cmds},
               {cmd_tbl->nr_of_cell, &cmd_tbl->cell_cmds}};
  // There is no seek between lists: each read goes on where the last one stopped, so the rows must
  // stay in stored order. With counts 2, 0 and 3, the first list takes commands 0 and 1, the
  // second reads nothing, and the third takes commands 2 to 4.
  for (const auto &list : lists) {
    if (list.count == 0) continue;
    CPtr<vm_cmd_t> commands = calloc_records<vm_cmd_t>(ifofile, list.count);
    if (!commands || !read_bytes(ifofile, commands.get(), uint64_t{list.count} * sizeof(vm_cmd_t))) {
      // A command table that fails halfway keeps none of its lists.
      for (const auto &done : lists) {
        // The counts keep their values while the pointers become null. A later free_pgc then
        // passes null to std::free, which does nothing.
        std::free(*done.list);
        *done.list = nullptr;
      }
      return 0;
    }
    *list.list = commands.release();
  }
  return 1;
}

// The program map: the entry cell of each program.
int read_program_map(ifo_file_t *ifofile, pgc_t *pgc, uint32_t offset) {
  // Entries are single bytes, so they are read straight into place and need no byte-order
  // conversion.
  pgc->program_map = calloc_records<uint8_t>(ifofile, pgc->nr_of_programs).release();
  if (pgc->program_map == nullptr) return 0;
  if (!seek_to(ifofile, uint64_t{offset} + pgc->program_map_offset) ||
      !read_bytes(ifofile, pgc->program_map, pgc->nr_of_programs))
    return 0;
  return 1;
}

// The cell playback table: one bit-packed record of 24 bytes per cell.
int read_cell_playback(ifo_file_t *ifofile, pgc_t *pgc, uint32_t offset) {
  pgc->cell_playback = calloc_records<cell_playback_t>(ifofile, pgc->nr_of_cells).release();
  if (pgc->cell_playback == nullptr) return 0;
  cell_playback_t *cell_playback = pgc->cell_playback;
  // The raw records go directly into the final array, and the loop below decodes each one over
  // itself.
  if (!seek_to(ifofile, uint64_t{offset} + pgc->cell_playback_offset) ||
      !read_bytes(ifofile, cell_playback, uint64_t{pgc->nr_of_cells} * sizeof(cell_playback_t)))
    return 0;
  for (int i = 0; i < pgc->nr_of_cells; ++i) {
    cell_playback_t &cell = cell_playback[i];
    // The reads below add up to one record: 16 bits of flags, 16 for still time and command
    // number, 32 for the playback time and 4 * 32 for the sectors, 192 bits or 24 bytes. A width
    // changed in one place shifts every field after it.
    Bits bits(&cell, sizeof cell);
KESTREL_BITFIELDS_BEGIN
    cell.block_mode = bits(2);
    cell.block_type = bits(2);
    cell.seamless_play = bits(1);
    cell.interleaved = bits(1);
    cell.stc_discontinuity = bits(1);
    cell.seamless_angle = bits(1);
    cell.zero_1 = bits(1);
    cell.playback_mode = bits(1);
    cell.restricted = bits(1);
    cell.cell_type = bits(5);
KESTREL_BITFIELDS_END
    cell.still_time = static_cast<uint8_t>(bits(8));
    cell.cell_cmd_nr = static_cast<uint8_t>(bits(8));
    cell.playback_time.hour = static_cast<uint8_t>(bits(8));
    cell.playback_time.minute = static_cast<uint8_t>(bits(8));
    cell.playback_time.second = static_cast<uint8_t>(bits(8));
    cell.playback_time.frame_u = static_cast<uint8_t>(bits(8));
    cell.first_sector = bits(32);
    cell.first_ilvu_end_sector = bits(32);
    cell.last_vobu_start_sector = bits(32);
    cell.last_sector = bits(32);
    // Together the two tests ask for first_sector <= last_vobu_start_sector <= last_sector;
    // first_ilvu_end_sector is not compared.
    CHECK_VALUE(cell_playback[i].last_vobu_start_sector <= cell_playback[i].last_sector);
    CHECK_VALUE(cell_playback[i].first_sector <= cell_playback[i].last_vobu_start_sector);
  }
  return 1;
}

// The cell position table: each cell's video object and cell number.
int read_cell_position(ifo_file_t *ifofile, pgc_t *pgc, uint32_t offset) {
  pgc->cell_position = calloc_records<cell_position_t>(ifofile, pgc->nr_of_cells).release();
  if (pgc->cell_position == nullptr) return 0;
  cell_position_t *cell_position = pgc->cell_position;
  if (!seek_to(ifofile, uint64_t{offset} + pgc->cell_position_offset) ||
      !read_bytes(ifofile, cell_position, uint64_t{pgc->nr_of_cells} * sizeof(cell_position_t)))
    return 0;
  for (int i = 0; i < pgc->nr_of_cells; ++i) {
    // The two stored bytes are copied out first, because the converted number goes back into the
    // same place. Bytes 01 02 become 0x0102, which is 258.
    uint8_t raw_id[2];
    std::memcpy(raw_id, &cell_position[i].vob_id_nr, 2);
    cell_position[i].vob_id_nr = be16(raw_id);
    CHECK_ZERO(cell_position[i].zero_1);
  }
  return 1;
}

}  // namespace

// Fills a chain the caller has already allocated. On failure it returns 0 and leaves the parts
// read so far attached, so the caller must pass the chain to free_pgc, as both the table reader
// and the first-play reader do.
int read_pgc(ifo_file_t *ifofile, pgc_t *pgc, uint32_t offset) {
  uint8_t raw[PGC_SIZE];
  if (!seek_to(ifofile, offset) || !read_bytes(ifofile, raw, sizeof raw)) return 0;
  BeCursor c(raw, sizeof raw);
  c.raw(&pgc->zero_1, 2);
  pgc->nr_of_programs = c.u8();
  pgc->nr_of_cells = c.u8();
  c.raw(&pgc->playback_time, 4);
  {
    // A set bit forbids the operation; 7 reserved bits come first.
    Bits bits(raw + c.offset(), 4);
    // The bit reader was given its own pointer into raw, so the cursor has to be moved past the
    // same 4 bytes by hand; otherwise the audio controls would be read from the wrong place.
    c.skip(4);
    read_user_ops(pgc->prohibited_ops, bits);
  }
  for (auto &word : pgc->audio_control) word = c.u16();
  for (auto &word : pgc->subp_control) word = c.u32();
  pgc->next_pgc_nr = c.u16();
  pgc->prev_pgc_nr = c.u16();
  pgc->goup_pgc_nr = c.u16();
  pgc->still_time = c.u8();
  pgc->pg_playback_mode = c.u8();
  for (auto &colour : pgc->palette) colour = c.u32();
  // These four count from the start of the chain, and 0 means that the part is absent.
  pgc->command_tbl_offset = c.u16();
  pgc->program_map_offset = c.u16();
  pgc->cell_playback_offset = c.u16();
  pgc->cell_position_offset = c.u16();

  CHECK_ZERO(pgc->zero_1);
  CHECK_VALUE(pgc->nr_of_programs <= pgc->nr_of_cells);
  // A stream that is not available has an all-zero control word.
  for (int i = 0; i < 8; ++i)
    if (!(pgc->audio_control[i] & 0x8000)) CHECK_ZERO(pgc->audio_control[i]);
  // The top bit marks an available stream: bit 31 in these 32-bit words, bit 15 in the 16-bit
  // audio words. A word of 0x80000000 is passed over, while 0x00000001 goes to the zero test.
  for (int i = 0; i < 32; ++i)
    if (!(pgc->subp_control[i] & 0x80000000U)) CHECK_ZERO(pgc->subp_control[i]);
  if (pgc->nr_of_programs == 0) {
    CHECK_ZERO(pgc->still_time);
    CHECK_ZERO(pgc->pg_playback_mode);
    CHECK_VALUE(pgc->program_map_offset == 0);
    CHECK_VALUE(pgc->cell_playback_offset == 0);
    CHECK_VALUE(pgc->cell_position_offset == 0);
  } else {
    CHECK_VALUE(pgc->program_map_offset != 0);
    CHECK_VALUE(pgc->cell_playback_offset != 0);
    CHECK_VALUE(pgc->cell_position_offset != 0);
  }

  // Commands depend on their offset alone, so a chain with no programs or cells can still carry
  // them. The other three parts also need a count above 0, so their readers are not asked for an
  // empty array.
  if (pgc->command_tbl_offset != 0 && !read_command_table(ifofile, pgc, offset)) return 0;
  if (pgc->program_map_offset != 0 && pgc->nr_of_programs != 0 &&
      !read_program_map(ifofile, pgc, offset))
    return 0;
  if (pgc->cell_playback_offset != 0 && pgc->nr_of_cells != 0 &&
      !read_cell_playback(ifofile, pgc, offset))
    return 0;
  if (pgc->cell_position_offset != 0 && pgc->nr_of_cells != 0 &&
      !read_cell_position(ifofile, pgc, offset))
    return 0;
  return 1;
}

// clang-format on

void free_pgc(pgc_t **slot) {
  if (slot == nullptr) return;
  if (pgc_t *pgc = *slot) {
    // Several table entries may hold this chain, so its parts go only with the last share. The
    // slot is cleared even when others still hold the chain.
    if (--pgc->ref_count <= 0) {
      if (pgc_command_tbl_t *table = pgc->command_tbl) {
        if (table->nr_of_pre) std::free(table->pre_cmds);
        if (table->nr_of_post) std::free(table->post_cmds);
        if (table->nr_of_cell) std::free(table->cell_cmds);
        std::free(table);
      }
      std::free(pgc->program_map);
      std::free(pgc->cell_playback);
      std::free(pgc->cell_position);
      std::free(pgc);
    }
  }
  *slot = nullptr;
}

}  // namespace kestrel
