// Program chains, program chain tables, the menu unit table, cell address
// tables and VOBU address maps, for the information-file dump.  Every line
// these printers start, they end.
#include <cstdio>

#include "print/printers.h"

namespace kestrel {
namespace {

// Names of a cell's place in a block, by block_mode.
constexpr const char *kBlockModes[4] = {"not a", "the first", "", "last"};

// Names of a menu, by the low four bits of a menu program chain's entry id.
const char *menu_type_name(unsigned type) {
  static constexpr const char *kNames[8] = {"Unknown",     "Unknown", "Title", "Root",
                                            "Sub-Picture", "Audio",   "Angle", "PTT (Chapter)"};
  // The test keeps codes 8 to 15, which four bits can also hold, from reading past the eight
  // names.
  return type < 8 ? kNames[type] : "Unknown";
}

// The prohibited user operations as the 32-bit word stored on the disc: the
// seven reserved bits at the top, operation n at bit n.
uint32_t user_ops_word(const user_ops_t &ops) {
  // The position in this list is the bit number, and kTexts in print_user_ops relies on the same
  // order, so a change to one needs the same change to the other. With resume alone set, entry 16
  // gives the word 0x00010000.
  const unsigned flags[25] = {
      ops.title_or_time_play,
      ops.chapter_search_or_play,
      ops.title_play,
      ops.stop,
      ops.go_up,
      ops.time_or_chapter_search,
      ops.prev_or_top_pg_search,
      ops.next_pg_search,
      ops.forward_scan,
      ops.backward_scan,
      ops.title_menu_call,
      ops.root_menu_call,
      ops.subpic_menu_call,
      ops.audio_menu_call,
      ops.angle_menu_call,
      ops.chapter_menu_call,
      ops.resume,
      ops.button_select_or_activate,
      ops.still_off,
      ops.pause_on,
      ops.audio_stream_change,
      ops.subpic_stream_change,
      ops.angle_change,
      ops.karaoke_audio_pres_mode_change,
      ops.video_pres_mode_change,
  };
  // The reserved bits are kept in the word, at bits 25 to 31, so a chain that sets them does not
  // compare equal to zero or to the full mask in print_user_ops.
  uint32_t word = static_cast<uint32_t>(ops.zero) << 25;
  for (unsigned bit = 0; bit < 25; ++bit) word |= (flags[bit] & 1U) << bit;
  return word;
}

void print_user_ops(std::FILE *out, const user_ops_t &ops) {
  static constexpr const char *kTexts[25] = {
      "Title or Time Play, ",
      "Chapter Search or Play, ",
      "Title Play, ",
      "Stop, ",
      "Go Up, ",
      "Time or Chapter Search, ",
      "Prev or Top PG Search, ",
      "Next PG Search, ",
      "Forward Scan, ",
      "Backward Scan, ",
      "Title Menu Call, ",
      "Root Menu Call, ",
      "SubPic Menu Call, ",
      "Audio Menu Call, ",
      "Angle Menu Call, ",
      "Chapter Menu Call, ",
      "Resume, ",
      "Button Select or Activate, ",
      "Still Off, ",
      "Pause On, ",
      "Audio Stream Change, ",
      "SubPic Stream Change, ",
      "Angle Change, ",
      "Karaoke Audio Pres Mode Change, ",
      "Video Pres Mode Change, ",
  };
  // Working on the packed word lets the two common cases be found by one comparison each, and the
  // names by bit number.
  const uint32_t word = user_ops_word(ops);
  if (word == 0) {
    std::fputs("None\n", out);
  } else if (word == 0x01FFFFFF) {
    // The mask is the 25 operation bits, (1 << 25) - 1, with the reserved bits clear. If a
    // reserved bit is set too, the operations are listed by name instead.
    std::fputs("All\n", out);
  } else {
    for (unsigned bit = 0; bit < 25; ++bit)
      if (word & (1U << bit)) std::fputs(kTexts[bit], out);
    std::fputc('\n', out);
  }
}

void print_commands(std::FILE *out, const pgc_command_tbl_t &table) {
  // One row for each list, so that a single loop prints all three in the order pre, post, cell.
  const struct {
    const char *label;
    uint16_t count;
    const vm_cmd_t *list;
  } lists[] = {{"Pre", table.nr_of_pre, table.pre_cmds},
               {"Post", table.nr_of_post, table.post_cmds},
               {"Cell", table.nr_of_cell, table.cell_cmds}};
  for (const auto &list : lists) {
    // The stored count is printed even when the list is null, so a count with no commands under it
    // shows that the list is absent.
    std::fprintf(out, "Number of %s commands: %i\n", list.label, list.count);
    // A list that could not be read is not there, whatever its count says.
    for (int i = 0; list.list != nullptr && i < list.count; ++i)
      dump_command(out, i, &list.list[i]);
  }
}

// Builds one line of optional words, then two lines of sectors. A word is printed only for a field
// that is not zero, so a plain cell shows just its number and time.
void print_cell(std::FILE *out, int number, const cell_playback_t &cell) {
  std::fprintf(out, "Cell: %3i ", number);
  print_time(out, &cell.playback_time);
  std::fputc('\t', out);
  if (cell.block_mode || cell.block_type) {
    // The mask keeps the index within the four names whatever the field holds. Mode 2 has an empty
    // name, so only the words after it appear.
    std::fprintf(out, "%s cell in the block ", kBlockModes[cell.block_mode & 3]);
    switch (cell.block_type) {
      // Reached when block_mode is set but block_type is zero, since the outer test passes if
      // either one is.
      case 0:
        std::fputs("not part of the block ", out);
        break;
      case 1:
        std::fputs("angle block ", out);
        break;
      default:
        std::fputs("(send bug report) ", out);
        break;
    }
  }
  if (cell.seamless_play) std::fputs("presented seamlessly ", out);
  if (cell.interleaved) std::fputs("cell is interleaved ", out);
  if (cell.stc_discontinuity) std::fputs("STC_discontinuty ", out);
  if (cell.seamless_angle) std::fputs("only seamless angle ", out);
  if (cell.playback_mode) std::fputs("only still VOBUs ", out);
  if (cell.restricted) std::fputs("restricted cell ", out);
  if (cell.cell_type) std::fprintf(out, "cell type 0x%x ", static_cast<unsigned>(cell.cell_type));
  if (cell.still_time) std::fprintf(out, "still time %d ", cell.still_time);
  if (cell.cell_cmd_nr) std::fprintf(out, "cell command %d", cell.cell_cmd_nr);
  // The leading line break ends the line of words above, which is why none of those words brings
  // its own.
  std::fprintf(out, "\n\tStart sector: %08x\tFirst ILVU end  sector: %08x\n", cell.first_sector,
               cell.first_ilvu_end_sector);
  std::fprintf(out, "\tEnd   sector: %08x\tLast VOBU start sector: %08x\n", cell.last_sector,
               cell.last_vobu_start_sector);
}

}  // namespace

// The index counts from 0 and is shown from 1, so index 0 prints as (001). The bytes are dumped
// raw in stored order, without being decoded into an instruction.
void dump_command(std::FILE *out, int index, const vm_cmd_t *command) {
  std::fprintf(out, "(%03d) ", index + 1);
  for (const uint8_t byte : command->bytes) std::fprintf(out, "%02x ", byte);
  std::fputs("| \n", out);
}

// Each table of the chain may be null on its own, and a line saying so then takes its place, so a
// partly read chain can still be dumped. The counts in the chain itself set how far the arrays are
// read, and they must not exceed what those arrays hold.
void dump_pgc(std::FILE *out, const pgc_t *pgc) {
  if (pgc == nullptr) {
    std::fputs("None\n", out);
    return;
  }
  std::fprintf(out, "Number of Programs: %i\n", pgc->nr_of_programs);
  std::fprintf(out, "Number of Cells: %i\n", pgc->nr_of_cells);
  std::fputs("Playback time: ", out);
  print_time(out, &pgc->playback_time);
  std::fputc('\n', out);
  std::fputs("Prohibited user operations: ", out);
  print_user_ops(out, pgc->prohibited_ops);
  for (int i = 0; i < 8; ++i)
    if (pgc->audio_control[i] & 0x8000)
      std::fprintf(out, "Audio stream %i control: %04x\n", i, pgc->audio_control[i]);
  for (int i = 0; i < 32; ++i) {
    const uint32_t control = pgc->subp_control[i];
    // Only streams with the top bit set are listed. Each of the four bytes then gives a stream
    // number in its low five bits, which also drops that top bit: 0x81020304 prints 4:3=1, Wide=2,
    // Letterbox=3, Pan-Scan=4.
    if (control & 0x80000000U)
      std::fprintf(out,
                   "Subpicture stream %2i control: %08x: 4:3=%d, Wide=%d, Letterbox=%d, "
                   "Pan-Scan=%d\n",
                   i, control, (control >> 24) & 0x1f, (control >> 16) & 0x1f,
                   (control >> 8) & 0x1f, control & 0x1f);
  }
  std::fprintf(out, "Next PGC number: %i\n", pgc->next_pgc_nr);
  std::fprintf(out, "Prev PGC number: %i\n", pgc->prev_pgc_nr);
  std::fprintf(out, "GoUp PGC number: %i\n", pgc->goup_pgc_nr);
  // A chain without programs skips the still time, the playback mode and the palette, but its
  // commands and tables are still reported below.
  if (pgc->nr_of_programs != 0) {
    std::fprintf(out, "Still time: %i seconds (255=inf)\n", pgc->still_time);
    std::fprintf(out, "PG Playback mode %02x\n", pgc->pg_playback_mode);
    for (int i = 0; i < 16; ++i) std::fprintf(out, "Color %2i: %08x\n", i, pgc->palette[i]);
  }
  if (pgc->command_tbl == nullptr)
    std::fputs("No Command table present\n", out);
  else
    print_commands(out, *pgc->command_tbl);
  if (pgc->program_map == nullptr) {
    std::fputs("No Program map present\n", out);
  } else {
    for (int i = 0; i < pgc->nr_of_programs; ++i)
      std::fprintf(out, "Program %3i Entry Cell: %3i\n", i + 1, pgc->program_map[i]);
  }
  if (pgc->cell_playback == nullptr) {
    std::fputs("No Cell Playback info present\n", out);
  } else {
    for (int i = 0; i < pgc->nr_of_cells; ++i) print_cell(out, i + 1, pgc->cell_playback[i]);
  }
  if (pgc->cell_position == nullptr) {
    std::fputs("No Cell Position info present\n", out);
  } else {
    // Cells are numbered from 1 as in the playback list above, so the two lists can be matched
    // line by line.
    for (int i = 0; i < pgc->nr_of_cells; ++i)
      std::fprintf(out, "Cell: %3i has VOB ID: %3i, Cell ID: %3i\n", i + 1,
                   pgc->cell_position[i].vob_id_nr, pgc->cell_position[i].cell_nr);
  }
}

// The table itself must not be null, though its array may be, and then only the count is printed.
// The flag `menu` selects how the entry id is read, so it has to match where the table came from.
void dump_pgcit(std::FILE *out, const pgcit_t *pgcit, bool menu) {
  std::fprintf(out, "\nNumber of Program Chains: %3i\n", pgcit->nr_of_pgci_srp);
  for (int i = 0; pgcit->pgci_srp != nullptr && i < pgcit->nr_of_pgci_srp; ++i) {
    const pgci_srp_t &srp = pgcit->pgci_srp[i];
    std::fprintf(out, "\nProgram (PGC): %3i\n", i + 1);
    // In a menu table these bits are the menu type and the top bit marks an entry chain: 0x83
    // prints Entry PGC 1 and type 0x03, Root.
    const unsigned low = srp.entry_id & 0x0fU;
    if (menu)
      std::fprintf(out, "PGC Category: Entry PGC %d, Menu Type=0x%02x:%s (Entry id 0x%02x), ",
                   srp.entry_id >> 7, low, menu_type_name(low), srp.entry_id);
    else
      std::fprintf(out, "PGC Category: %s VTS_TTN:0x%02x (Entry id 0x%02x), ",
                   srp.entry_id & 0x80 ? "At Start of" : "During", low, srp.entry_id);
    std::fprintf(out, "Parental ID mask 0x%04x\n", srp.ptl_id_mask);
    // An entry whose chain is null needs no test here, as dump_pgc prints None for it.
    dump_pgc(out, srp.pgc);
  }
}

void dump_pgci_ut(std::FILE *out, const pgci_ut_t *pgci_ut) {
  std::fprintf(out, "Number of Menu Language Units (PGCI_LU): %3i\n", pgci_ut->nr_of_lus);
  for (int i = 0; pgci_ut->lu != nullptr && i < pgci_ut->nr_of_lus; ++i) {
    const pgci_lu_t &lu = pgci_ut->lu[i];
    std::fprintf(out, "\nMenu Language Unit %d\n", i + 1);
    // The two letters are packed with the first in the high byte: 0x656e prints as en.
    std::fprintf(out, "\nMenu Language Code: %c%c\n", lu.lang_code >> 8, lu.lang_code & 0xff);
    std::fprintf(out, "Menu Existence: %02x: ", lu.exists);
    // The bits are tested one by one, so several names can follow: 0xC0 prints Root and
    // Sub-Picture. The low three bits have no names here and share one text.
    if (lu.exists == 0) std::fputs("No menus ", out);
    if (lu.exists & 0x80) std::fputs("Root ", out);
    if (lu.exists & 0x40) std::fputs("Sub-Picture ", out);
    if (lu.exists & 0x20) std::fputs("Audio ", out);
    if (lu.exists & 0x10) std::fputs("Angle ", out);
    if (lu.exists & 0x08) std::fputs("PTT ", out);
    if (lu.exists & 0x07) std::fputs("Unknown extra menus ", out);
    std::fputc('\n', out);
    // dump_pgcit reads its table without a test, so a unit without one is skipped here. Passing
    // true makes the entry ids print as menu types.
    if (lu.pgcit != nullptr) dump_pgcit(out, lu.pgcit, true);
  }
}

// The number of records comes from the byte size, not from nr_of_vobs, which is only printed.
// last_byte is the offset of the last byte, so one more is the size; less the header and divided
// by 12, it gives 3 records for 36 bytes, and a partial record is dropped. The size test keeps the
// unsigned subtraction from wrapping when the size is smaller than the header.
void dump_c_adt(std::FILE *out, const c_adt_t *c_adt) {
  std::fprintf(out, "Number of VOBs in this VOBS: %i\n", c_adt->nr_of_vobs);
  // As many records as the reader sized the table for.
  const uint32_t records =
      c_adt->last_byte + 1 >= C_ADT_SIZE ? (c_adt->last_byte + 1 - C_ADT_SIZE) / 12 : 0;
  for (uint32_t i = 0; c_adt->cell_adr_table != nullptr && i < records; ++i) {
    const cell_adr_t &cell = c_adt->cell_adr_table[i];
    std::fprintf(out, "VOB ID: %3i, Cell ID: %3i   ", cell.vob_id, cell.cell_id);
    std::fprintf(out, "Sector (first): 0x%08x   (last): 0x%08x\n", cell.start_sector,
                 cell.last_sector);
  }
}

void dump_vobu_admap(std::FILE *out, const vobu_admap_t *map) {
  // Sized like the cell address table, but with 4 bytes an entry: 20 bytes after the header make 5
  // entries, and a size below the header makes none.
  const uint32_t entries =
      map->last_byte + 1 >= VOBU_ADMAP_SIZE ? (map->last_byte + 1 - VOBU_ADMAP_SIZE) / 4 : 0;
  for (uint32_t i = 0; map->vobu_start_sectors != nullptr && i < entries; ++i)
    std::fprintf(out, "VOBU %5i  First sector: 0x%08x\n", i + 1, map->vobu_start_sectors[i]);
}

}  // namespace kestrel
