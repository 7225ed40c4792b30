// Title search tables, program chains and their tables, cell and VOBU
// address tables: on every disc, and built damaged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ifo/ifo_internal.h"
#include "support/capture.h"
#include "support/handles.h"
#include "support/ifo_builder.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using namespace kestrel::test;

// Builds the diagnostic that a failed value check in ifo_read is expected to print. The condition
// must be spelled exactly as the expected output has it, uneven spacing included (one below reads
// "nr_of_cell<= 255"), because tests compare the text character for character.
std::string value_check(const std::string &condition) {
  return value_check_text("ifo_read", condition);
}

// ---- Every disc ------------------------------------------------------------------------

// Every title's chapters lead to program chains and programs that exist.
void expect_titles_resolve(disc_reader_t *reader, const std::string &label) {
  SCOPED_TRACE(label);
  IfoPtr vmg(ifoOpen(reader, 0));
  ASSERT_NE(vmg, nullptr);
  ASSERT_NE(vmg->tt_srpt, nullptr);
  for (int i = 0; i < vmg->tt_srpt->nr_of_srpts; ++i) {
    const title_info_t &title = vmg->tt_srpt->title[i];
    IfoPtr vts(ifoOpen(reader, title.title_set_nr));
    ASSERT_NE(vts, nullptr) << "title " << i + 1;
    // vts_ttn counts from 1, so it may equal the number of titles in the set; the next line
    // subtracts 1 to index. Stopping here keeps that index from running past the table.
    ASSERT_LE(title.vts_ttn, vts->vts_ptt_srpt->nr_of_srpts);
    const ptt_title_t &parts = vts->vts_ptt_srpt->title[title.vts_ttn - 1];
    EXPECT_EQ(parts.nr_of_ptts, title.nr_of_ptts) << "title " << i + 1;
    for (int j = 0; j < parts.nr_of_ptts; ++j) {
      const ptt_info_t &ptt = parts.ptt[j];
      // Chain numbers count from 1 as well. Both bounds are ASSERTs because pgcn - 1 is used as an
      // index right after them: with 5 chains, pgcn may be 1 to 5, giving indexes 0 to 4.
      ASSERT_GE(ptt.pgcn, 1);
      ASSERT_LE(ptt.pgcn, vts->vts_pgcit->nr_of_pgci_srp);
      const pgc_t *pgc = vts->vts_pgcit->pgci_srp[ptt.pgcn - 1].pgc;
      ASSERT_NE(pgc, nullptr);
      EXPECT_GE(ptt.pgn, 1);
      EXPECT_LE(ptt.pgn, pgc->nr_of_programs);
      // program_map gives the number of the cell a program begins with, so an entry above
      // nr_of_cells would point past the chain's cells.
      EXPECT_LE(pgc->program_map[ptt.pgn - 1], pgc->nr_of_cells);
    }
  }
}

TEST(IfoTables, EveryTitleOfEveryDiscLeadsToItsProgramChains) {
  for (const DiscFacts &disc : authored_discs()) {
    ReaderPtr image = open_disc(disc.image());
    expect_titles_resolve(image.get(), disc.name + " image");
  }
  for (const DiscFacts &disc : real_discs()) {
    ReaderPtr reader = open_disc(disc.directory());
    expect_titles_resolve(reader.get(), disc.name);
  }
}

TEST(IfoTables, TheTitleSearchTableHoldsWhatTheAuthoringAskedFor) {
  for (const DiscFacts &disc : authored_discs()) {
    ReaderPtr reader = open_disc(disc.directory());
    IfoPtr vmg(ifoOpen(reader.get(), 0));
    ASSERT_NE(vmg, nullptr);
    // An ASSERT rather than an EXPECT, since the loop below indexes the table with t.title - 1 and
    // a shorter table would be read out of bounds.
    ASSERT_EQ(vmg->tt_srpt->nr_of_srpts, disc.titles.size()) << disc.name;
    for (const TitleFact &t : disc.titles) {
      const title_info_t &title = vmg->tt_srpt->title[t.title - 1];
      EXPECT_EQ(title.title_set_nr, t.vts) << disc.name << " " << t.title;
      EXPECT_EQ(title.vts_ttn, t.ttn);
      EXPECT_EQ(title.nr_of_ptts, t.chapters);
      EXPECT_EQ(title.nr_of_angles, t.angles);
    }
  }
}

// Two overloads turn expected bytes and a parsed command into the same vector type, so EXPECT_EQ
// compares them whole and prints both on a mismatch. The braced form takes any length and also
// serves for the 4-byte start codes further down.
std::vector<uint8_t> command(std::initializer_list<uint8_t> bytes) { return bytes; }
std::vector<uint8_t> command(const vm_cmd_t &cmd) { return {cmd.bytes, cmd.bytes + 8}; }

TEST(IfoTables, ProgramChainsHoldTheAuthoredCommands) {
  ReaderPtr reader = open_disc(authored_disc("sample").image());
  IfoPtr vmg(ifoOpen(reader.get(), 0));
  // First play: "g1 = 7; jump menu 1;"
  const pgc_t *fp = vmg->first_play_pgc;
  ASSERT_NE(fp, nullptr);
  ASSERT_NE(fp->command_tbl, nullptr);
  // Two commands, one for the assignment and one for the jump. In the first, byte 3 holds the
  // register (1) and byte 5 the value (7); the title's "g2 = 3" below differs from it in just
  // those two bytes.
  ASSERT_EQ(fp->command_tbl->nr_of_pre, 2);
  EXPECT_EQ(command(fp->command_tbl->pre_cmds[0]),
            command({0x71, 0x00, 0x00, 0x01, 0x00, 0x07, 0x00, 0x00}));
  // The first play chain consists of commands alone, so it has no programs and its cell list stays
  // null.
  EXPECT_EQ(fp->nr_of_programs, 0);
  EXPECT_EQ(fp->cell_playback, nullptr);
  // Title set 1's title: "g2 = 3;" before, a call of the manager's menu after.
  IfoPtr vts(ifoOpen(reader.get(), 1));
  const pgc_t *pgc = vts->vts_pgcit->pgci_srp[0].pgc;
  ASSERT_NE(pgc->command_tbl, nullptr);
  ASSERT_EQ(pgc->command_tbl->nr_of_pre, 1);
  EXPECT_EQ(command(pgc->command_tbl->pre_cmds[0]),
            command({0x71, 0x00, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00}));
  ASSERT_EQ(pgc->command_tbl->nr_of_post, 1);
  EXPECT_EQ(pgc->command_tbl->post_cmds[0].bytes[0], 0x30);  // a call
  EXPECT_EQ(pgc->command_tbl->nr_of_cell, 0);
  EXPECT_EQ(pgc->nr_of_programs, 4);
  EXPECT_EQ(pgc->nr_of_cells, 4);
  EXPECT_EQ(vts->vts_pgcit->pgci_srp[0].entry_id, 0x81);  // entry chain of title 1
  // The title set's menu: a root menu among its language units.
  ASSERT_NE(vts->pgci_ut, nullptr);
  // The two letters are packed into one 16-bit number with the first in the high byte: 'e' is 0x65
  // and 'n' is 0x6E, which gives 0x656E.
  EXPECT_EQ(vts->pgci_ut->lu[0].lang_code, ('e' << 8) | 'n');
}

TEST(IfoTables, CellsLieInsideTheTitleObjectsAndTheAddressMapPointsAtNavigationPacks) {
  for (const DiscFacts &disc : authored_discs()) {
    ReaderPtr reader = open_disc(disc.image());
    const int sets = std::stoi(disc.value("title_sets"));
    for (int v = 1; v <= sets; ++v) {
      SCOPED_TRACE(disc.name + " " + std::to_string(v));
      IfoPtr vts(ifoOpen(reader.get(), v));
      ASSERT_NE(vts, nullptr);
      FilePtr title(DVDOpenFile(reader.get(), v, READ_DOMAIN_TITLE_VOB));
      // The size is in blocks of DVD_BLOCK_LEN, the same unit as the sector numbers in the tables,
      // so the two can be compared directly.
      const auto blocks = static_cast<uint32_t>(DVDFileSize(title.get()));
      for (int p = 0; p < vts->vts_pgcit->nr_of_pgci_srp; ++p) {
        const pgc_t *pgc = vts->vts_pgcit->pgci_srp[p].pgc;
        for (int c = 0; c < pgc->nr_of_cells; ++c) {
          // last_sector is inclusive: a cell of one sector has first equal to last, and in an
          // object file of 100 blocks the highest valid last_sector is 99.
          EXPECT_LE(pgc->cell_playback[c].first_sector, pgc->cell_playback[c].last_sector);
          EXPECT_LT(pgc->cell_playback[c].last_sector, blocks);
        }
      }
      const c_adt_t *cells = vts->vts_c_adt;
      // The number of entries follows from the table's length, not from nr_of_vobs, because one
      // video object can have several cells. last_byte is the offset of the final byte, hence the
      // + 1 before the header is taken off; an entry has 12 bytes.
      for (uint32_t i = 0; i < (cells->last_byte + 1 - C_ADT_SIZE) / 12; ++i)
        EXPECT_LT(cells->cell_adr_table[i].last_sector, blocks);
      const vobu_admap_t *map = vts->vts_vobu_admap;
      // The same derivation with 4-byte entries and the smaller header: a last_byte of 15 means 16
      // bytes, less a header of 4, which leaves 3 sectors.
      const uint32_t vobus = (map->last_byte + 1 - VOBU_ADMAP_SIZE) / 4;
      ASSERT_GT(vobus, 0u);
      // At most four units per title set are read from the disc. std::min also covers maps with
      // fewer entries, and the ASSERT above ensures that at least one is looked at.
      for (uint32_t i = 0; i < std::min(vobus, 4u); ++i) {
        std::vector<uint8_t> block(DVD_BLOCK_LEN);
        ASSERT_EQ(KestrelBlocks(title.get(), static_cast<int32_t>(map->vobu_start_sectors[i]), 1,
                                block.data()),
                  1);
        // A pack header, then the system header of a navigation pack.
        EXPECT_EQ(command({block[0], block[1], block[2], block[3]}),
                  command({0x00, 0x00, 0x01, 0xBA}));
        // An MPEG-2 pack header without stuffing takes 14 bytes, so the system header's start code
        // begins at byte 14.
        EXPECT_EQ(command({block[14], block[15], block[16], block[17]}),
                  command({0x00, 0x00, 0x01, 0xBB}));
      }
    }
  }
}

// ---- Title search tables, built ------------------------------------------------------------

Bytes tt_srpt(uint16_t count, uint32_t last_byte, const std::vector<uint8_t> &playback_types) {
  ByteWriter w;
  w.be16(0, count).be32(4, last_byte);
  for (size_t i = 0; i < playback_types.size(); ++i) {
    const size_t at = 8 + 12 * i;
    w.u8(at, playback_types[i])
        .u8(at + 1, 1)
        .be16(at + 2, 3)
        .u8(at + 6, 1)
        .u8(at + 7, static_cast<uint8_t>(i + 1));
    w.be32(at + 8, 0x1234);
  }
  return w.bytes();
}

// The number of titles kept is the smaller of the stored count and what the length has room for.
// With last_byte 43 the body is 44 - 8 = 36 bytes, or 3 entries, so a count of 5 becomes 3. A
// last_byte of 0 means the length is worked out from the count. With last_byte 15 the body is 8
// bytes, less than one entry: the read still succeeds, with 0 titles. With last_byte 3 the length
// minus the header falls below zero and the read fails without a message.
TEST(IfoTables, TitleSearchTablesDeriveAndTruncateTheirCounts) {
  struct Case {
    const char *label;
    Bytes table;
    int result;
    // -1 means that no table may be left attached to the handle, as opposed to 0, an attached
    // table without titles.
    int titles;
    std::string messages;
  } cases[] = {
      {"length from the count", tt_srpt(3, 0, {0, 0, 0}), 1, 3, ""},
      {"count beyond the body", tt_srpt(5, 43, {0, 0, 0, 0, 0}), 1, 3,
       "libkestrel: data mismatch: info_length (3)!= nr_of_srpts (5). Truncating.\n"},
      {"empty body", tt_srpt(2, 7, {}), 0, -1, "libkestrel: Unable to read read TT_SRPT.\n"},
      {"body shorter than a title", tt_srpt(2, 15, {}), 1, 0,
       "libkestrel: data mismatch: info_length (0)!= nr_of_srpts (2). Truncating.\n" +
           value_check("tt_srpt->nr_of_srpts != 0")},
      {"length that wraps", tt_srpt(2, 3, {}), 0, -1, ""},
      {"length beyond the file", tt_srpt(2, 0x7FFFFFF0, {}), 0, -1,
       "libkestrel: Unable to read read TT_SRPT.\n"},
  };
  for (const Case &c : cases) {
    // The order of these declarations matters, here and in the tests below: locals are destroyed
    // in reverse, so the IFO handle is closed before its reader, and the reader before the
    // directory with its files is removed.
    TempDir dir;
    ReaderPtr reader;
    IfoPtr vmg(IfoFile::manager().table(kVmgTtSrpt, 2, c.table).open(dir, reader));
    ASSERT_NE(vmg, nullptr);
    // Capturing starts after the file has been opened, so the comparison sees just what the table
    // read prints.
    CaptureStderr err;
    EXPECT_EQ(ifoRead_TT_SRPT(vmg.get()), c.result) << c.label;
    EXPECT_EQ(without_line_numbers(err.release()), c.messages) << c.label;
    if (c.titles < 0) {
      EXPECT_EQ(vmg->tt_srpt, nullptr) << c.label;
    } else {
      ASSERT_NE(vmg->tt_srpt, nullptr) << c.label;
      EXPECT_EQ(vmg->tt_srpt->nr_of_srpts, c.titles) << c.label;
      // The cases that keep any titles keep three, so index 2 is valid here.
      if (c.titles > 0) {
        EXPECT_EQ(vmg->tt_srpt->title[0].nr_of_ptts, 3);
        EXPECT_EQ(vmg->tt_srpt->title[2].vts_ttn, 3);
        EXPECT_EQ(vmg->tt_srpt->title[2].title_set_sector, 0x1234u);
      }
    }
  }
}

// The in-memory bit fields run in the opposite order to the bits on disc, so the byte is mirrored
// on reading: 0x40 (bit 6) becomes 0x02 (bit 1), and 0x01 (bit 0) becomes 0x80 (bit 7). Both the
// named field and the raw byte are checked, because callers may use either.
TEST(IfoTables, PlaybackTypesAreTheDiscByteReversed) {
  TempDir dir;
  ReaderPtr reader;
  IfoPtr vmg(
      IfoFile::manager().table(kVmgTtSrpt, 2, tt_srpt(2, 0, {0x40, 0x01})).open(dir, reader));
  ASSERT_EQ(ifoRead_TT_SRPT(vmg.get()), 1);
  const playback_type_t &first = vmg->tt_srpt->title[0].pb_ty;
  EXPECT_EQ(first.random_or_shuffle, 1u);
  EXPECT_EQ(*reinterpret_cast<const uint8_t *>(&first), 0x02);
  EXPECT_EQ(vmg->tt_srpt->title[1].pb_ty.title_or_time_play, 1u);
  EXPECT_EQ(*reinterpret_cast<const uint8_t *>(&vmg->tt_srpt->title[1].pb_ty), 0x80);
  ifoFree_TT_SRPT(vmg.get());
  EXPECT_EQ(vmg->tt_srpt, nullptr);
  // A second free must do nothing, which relies on the first one having set the pointer to null.
  ifoFree_TT_SRPT(vmg.get());
}

// Writes a part-of-title table. size is the number of bytes really present and last_byte is what
// the header claims, so a table can promise more than it holds. Offsets count from the start of
// the table, and a part takes 4 bytes.
Bytes ptt_srpt(uint16_t count, uint32_t last_byte, const std::vector<uint32_t> &offsets,
               size_t size) {
  ByteWriter w(size);
  w.be16(0, count).be32(4, last_byte);
  for (size_t i = 0; i < offsets.size(); ++i) w.be32(8 + 4 * i, offsets[i]);
  // Parts after the offsets: program chain 1, programs 1, 2, 3 ...
  for (size_t at = 8 + 4 * offsets.size(), n = 1; at + 4 <= size; at += 4, ++n)
    w.be16(at, 1).be16(at + 2, static_cast<uint16_t>(n));
  return w.bytes();
}

// A title's parts run from its offset to the next title's offset, or to the table's end for the
// last one. Offsets 16 and 24 in 32 bytes give 8 / 4 = 2 parts each. An offset out of range cuts
// the list there: with 20, 33, 24 in 36 bytes one title stays, and it extends to the end, (36 -
// 20) / 4 = 4 parts. If the following offset is lower, or the own offset falls inside the header,
// the title stays with 0 parts, so later titles keep their numbers. A 6-byte list is reported and
// rounded down to 1 part.
TEST(IfoTables, PartOfTitleTablesKeepOnlyWhatLiesInside) {
  struct Case {
    const char *label;
    Bytes table;
    int result;
    std::vector<int> parts;  // per title kept
    std::string messages;
  } cases[] = {
      {"two titles", ptt_srpt(2, 31, {16, 24}, 32), 1, {2, 2}, ""},
      {"second offset out of range", ptt_srpt(3, 35, {20, 33, 24}, 36), 1, {4}, ""},
      {"first offset out of range", ptt_srpt(2, 31, {40, 24}, 32), 1, {}, ""},
      {"decreasing offsets", ptt_srpt(2, 31, {24, 16}, 32), 1, {0, 4}, ""},
      {"a list of 6 bytes", ptt_srpt(2, 33, {16, 22}, 34), 1, {1, 3}, value_check("n % 4 == 0")},
      {"offset inside the header", ptt_srpt(2, 31, {4, 16}, 32), 1, {0, 4}, ""},
      {"too small", ptt_srpt(3, 15, {}, 16), 0, {}, "libkestrel: PTT search table too small.\n"},
      {"no titles",
       ptt_srpt(0, 15, {}, 16),
       0,
       {},
       value_check("vts_ptt_srpt->nr_of_srpts != 0") +
           "libkestrel: Zero entries in PTT search table.\n"},
      {"beyond the file",
       ptt_srpt(1, 0x10000000, {12}, 16),
       0,
       {},
       "libkestrel: Unable to read PTT search table.\n"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    ReaderPtr reader;
    IfoPtr vts(IfoFile::title_set().table(kVtsPttSrpt, 2, c.table).open(dir, reader));
    ASSERT_NE(vts, nullptr);
    CaptureStderr err;
    EXPECT_EQ(ifoRead_VTS_PTT_SRPT(vts.get()), c.result) << c.label;
    const std::string messages = without_line_numbers(err.release());
    if (c.result == 0) {
      EXPECT_EQ(messages, c.messages) << c.label;
      EXPECT_EQ(vts->vts_ptt_srpt, nullptr) << c.label;
      continue;
    }
    // Part checks may add diagnostics of their own; the table's come first.
    EXPECT_EQ(messages.substr(0, c.messages.size()), c.messages) << c.label;
    ASSERT_NE(vts->vts_ptt_srpt, nullptr);
    // Must hold before the loop below, which indexes the parsed titles by the expected ones.
    ASSERT_EQ(vts->vts_ptt_srpt->nr_of_srpts, c.parts.size()) << c.label;
    for (size_t i = 0; i < c.parts.size(); ++i)
      EXPECT_EQ(vts->vts_ptt_srpt->title[i].nr_of_ptts, c.parts[i]) << c.label << " title " << i;
  }
}

// ---- Program chain tables, built ------------------------------------------------------------

// A PGCIT whose search pointers point at the given start bytes, followed by
// two program chains at 40 and 276 (each with a one-command table).
Bytes pgcit(const std::vector<uint32_t> &starts) {
  ByteWriter w;
  w.be16(0, static_cast<uint16_t>(starts.size())).be32(4, 1023);
  for (size_t i = 0; i < starts.size(); ++i)
    w.u8(8 + 8 * i, static_cast<uint8_t>(0x81 + i)).be32(12 + 8 * i, starts[i]);
  for (uint32_t at : {40u, 300u}) {
    // The command table sits 236 bytes after the chain's start. For the chain at 40 it begins at
    // 276 and, with 8 header bytes and one 8-byte command, ends before 292, clear of the next
    // chain at 300.
    w.put(at, pgc_bytes(0, 0, 236, 0, 0, 0));
    w.be16(at + 236, 1);  // one pre-command
    w.be32(at + 244, 0x71000001).be32(at + 248, 0x00070000);
  }
  w.resize(1024);
  return w.bytes();
}

TEST(IfoTables, SearchPointersAtOneByteShareOneProgramChain) {
  TempDir dir;
  ReaderPtr reader;
  IfoPtr vts(IfoFile::title_set().table(kVtsPgcit, 2, pgcit({40, 300, 40})).open(dir, reader));
  CaptureStderr err;
  ASSERT_EQ(ifoRead_PGCIT(vts.get()), 1);
  EXPECT_EQ(err.release(), "");
  const pgcit_t *table = vts->vts_pgcit;
  ASSERT_EQ(table->nr_of_pgci_srp, 3);
  EXPECT_EQ(table->pgci_srp[0].pgc, table->pgci_srp[2].pgc);
  EXPECT_NE(table->pgci_srp[0].pgc, table->pgci_srp[1].pgc);
  // Two pointers lead to byte 40, so that chain counts two references and must outlive the release
  // of the first. The chain at 300 has a single owner.
  EXPECT_EQ(table->pgci_srp[0].pgc->ref_count, 2);
  EXPECT_EQ(table->pgci_srp[1].pgc->ref_count, 1);
  EXPECT_EQ(table->pgci_srp[1].pgc->command_tbl->pre_cmds[0].bytes[3], 0x01);
  ifoFree_PGCIT(vts.get());  // each chain released once (the sanitizer build checks)
  EXPECT_EQ(vts->vts_pgcit, nullptr);
  ifoFree_PGCIT(vts.get());
}

// A bad start byte costs just the entries that use it: the table still loads, and the good chain
// at 300, which comes after the first bad pointer, is read.
TEST(IfoTables, AnUnreadableProgramChainLeavesItsEntriesEmpty) {
  TempDir dir;
  ReaderPtr reader;
  // The second pointer leads past the file; the fourth shares its start byte.
  IfoPtr vts(
      IfoFile::title_set().table(kVtsPgcit, 2, pgcit({40, 100000, 300, 100000})).open(dir, reader));
  CaptureStderr err;
  ASSERT_EQ(ifoRead_PGCIT(vts.get()), 1);
  // The range check is reported for both bad pointers, but the failed read just once: the fourth
  // pointer shares the second's start byte, so its chain is not tried again and it ends up null
  // too.
  EXPECT_EQ(without_line_numbers(err.release()),
            value_check("pgcit->pgci_srp[i].pgc_start_byte + PGC_SIZE <= pgcit->last_byte+1") +
                value_check("pgcit->pgci_srp[i].pgc_start_byte + PGC_SIZE <= pgcit->last_byte+1") +
                "libkestrel: Unable to read invalid PCG\n");
  EXPECT_NE(vts->vts_pgcit->pgci_srp[0].pgc, nullptr);
  EXPECT_EQ(vts->vts_pgcit->pgci_srp[1].pgc, nullptr);
  EXPECT_NE(vts->vts_pgcit->pgci_srp[2].pgc, nullptr);
  EXPECT_EQ(vts->vts_pgcit->pgci_srp[3].pgc, nullptr);
}

// The lists are kept together or not at all: the single pre-command lies inside the file, yet
// pre_cmds must be null once the post-commands fail, because 60000 commands of 8 bytes need 480000
// bytes.
TEST(IfoTables, ACommandTableThatFailsHalfwayKeepsNoLists) {
  TempDir dir;
  ReaderPtr reader;
  // One pre-command, then more post-commands than the file holds.
  ByteWriter table;
  table.be16(0, 1).be32(4, 1023).u8(8, 0x81).be32(12, 40);
  table.put(40, pgc_bytes(0, 0, 236, 0, 0, 0));
  table.be16(40 + 236, 1).be16(40 + 238, 60000);
  table.resize(1024);
  IfoPtr vts(IfoFile::title_set().table(kVtsPgcit, 2, table.bytes()).open(dir, reader));
  // The chain alone, to see what stays attached.
  pgc_t *pgc = static_cast<pgc_t *>(std::calloc(1, sizeof(pgc_t)));
  // A chain read directly has no table to count its users, so the test sets the one reference that
  // free_pgc is to drop.
  pgc->ref_count = 1;
  CaptureStderr err;
  // read_pgc takes an offset from the start of the file, not from the table: the table lies at
  // sector 2, and the chain 40 bytes into it, so 2 * 2048 + 40 = 4136.
  EXPECT_EQ(read_pgc(vts.get(), pgc, 2 * 2048 + 40), 0);
  ASSERT_NE(pgc->command_tbl, nullptr);
  EXPECT_EQ(pgc->command_tbl->pre_cmds, nullptr);
  EXPECT_EQ(pgc->command_tbl->post_cmds, nullptr);
  free_pgc(&pgc);
  EXPECT_EQ(pgc, nullptr);
  // In its table the entry is left empty.
  EXPECT_EQ(ifoRead_PGCIT(vts.get()), 1);
  EXPECT_EQ(vts->vts_pgcit->pgci_srp[0].pgc, nullptr);
  EXPECT_EQ(
      without_line_numbers(err.release()),
      value_check("cmd_tbl->nr_of_pre + cmd_tbl->nr_of_post + cmd_tbl->nr_of_cell<= 255") +
          value_check("cmd_tbl->nr_of_pre + cmd_tbl->nr_of_post + cmd_tbl->nr_of_cell<= 255") +
          "libkestrel: Unable to read invalid PCG\n");
}

// Odd values are reported but do not make the read fail. The second chain has a program map offset
// of 200 with no programs, so the offset is reported and no map is loaded.
TEST(IfoTables, ProgramChainsWithNothingAndWithOddValues) {
  TempDir dir;
  ReaderPtr reader;
  ByteWriter w;
  w.put(0, pgc_bytes(0, 0, 0, 0, 0, 0));  // nothing at all
  w.put(300, pgc_bytes(0, 0, 0, 500 - 300, 0, 0));
  w.u8(300 + 162, 5);           // a still time without programs
  w.be16(300 + 12, 0x0001);     // audio control word without bit 15
  w.be16(300 + 14, 0x8001);     // with bit 15: fine
  w.be32(300 + 8, 0x01000001);  // prohibited: video mode change, title play
  IfoPtr vts(IfoFile::title_set().table(kVtsPgcit, 2, w.bytes()).open(dir, reader));
  pgc_t empty{}, odd{};
  empty.ref_count = odd.ref_count = 1;
  CaptureStderr err;
  EXPECT_EQ(read_pgc(vts.get(), &empty, 4096), 1);
  EXPECT_EQ(err.release(), "");
  EXPECT_EQ(empty.command_tbl, nullptr);
  EXPECT_EQ(empty.program_map, nullptr);
  CaptureStderr odd_err;
  EXPECT_EQ(read_pgc(vts.get(), &odd, 4096 + 300), 1);
  // The zero check prints bytes in memory order, so the audio control word 0x0001 shows as 0x0100
  // on a little-endian machine.
  EXPECT_EQ(without_line_numbers(odd_err.release()),
            "*** Zero check failed in src/ifo_read.cpp:N\n    for pgc->audio_control[i] = 0x0100\n"
            "*** Zero check failed in src/ifo_read.cpp:N\n    for pgc->still_time = 0x05\n" +
                value_check("pgc->program_map_offset == 0"));
  EXPECT_EQ(odd.program_map, nullptr);
  // In 0x01000001 bits 24 and 0 are set, and they must land in these two fields; the next two
  // lines check that nothing spilled into other ones.
  EXPECT_EQ(odd.prohibited_ops.video_pres_mode_change, 1u);
  EXPECT_EQ(odd.prohibited_ops.title_or_time_play, 1u);
  EXPECT_EQ(odd.prohibited_ops.title_play, 0u);
  EXPECT_EQ(odd.prohibited_ops.zero, 0u);
}

TEST(IfoTables, LanguageUnitsAtOneByteShareOneTable) {
  TempDir dir;
  ReaderPtr reader;
  ByteWriter ut;
  // Two language units of 8 bytes follow the header: language letters, the exists byte at offset 3
  // and the start of the unit's table at offset 4. Both starts are 32, and the 40 inside that
  // table counts from its own beginning.
  ut.be16(0, 2).be32(4, 2047);
  ut.u8(8, 'e').u8(9, 'n').u8(11, 0x80).be32(12, 32);
  ut.u8(16, 'd').u8(17, 'e').u8(19, 0x81).be32(20, 32);  // reserved bits set in exists
  ut.put(32, pgcit({40}));
  IfoPtr vts(IfoFile::title_set().table(kVtsPgciUt, 2, ut.bytes()).open(dir, reader));
  CaptureStderr err;
  ASSERT_EQ(ifoRead_PGCI_UT(vts.get()), 1);
  // One message is expected, for the second unit: 0x81 & 0x07 is 1, while 0x80 & 0x07 is 0. The
  // byte is kept as read, 0x81, and not masked.
  EXPECT_EQ(without_line_numbers(err.release()),
            value_check("(pgci_ut->lu[i].exists & 0x07) == 0"));
  const pgci_ut_t *table = vts->pgci_ut;
  ASSERT_EQ(table->nr_of_lus, 2);
  EXPECT_EQ(table->lu[0].pgcit, table->lu[1].pgcit);
  EXPECT_EQ(table->lu[0].pgcit->ref_count, 2);
  EXPECT_EQ(table->lu[1].lang_code, ('d' << 8) | 'e');
  EXPECT_EQ(table->lu[1].exists, 0x81);
  ifoFree_PGCI_UT(vts.get());
  EXPECT_EQ(vts->pgci_ut, nullptr);
}

// The return value tells an optional table from a required one. The menu-side tables may be
// missing, which counts as success with 1; the title set's chain table, title cell table and title
// VOBU map, and the manager's title search table, may not, and give 0. A manager without a first
// play chain also succeeds and leaves the pointer null.
TEST(IfoTables, AbsentTablesAreFineWhereOptional) {
  TempDir dir;
  ReaderPtr reader;
  IfoPtr vts(IfoFile::title_set().open(dir, reader));
  EXPECT_EQ(ifoRead_PGCIT(vts.get()), 0);
  EXPECT_EQ(ifoRead_PGCI_UT(vts.get()), 1);
  EXPECT_EQ(ifoRead_C_ADT(vts.get()), 1);
  EXPECT_EQ(ifoRead_VOBU_ADMAP(vts.get()), 1);
  EXPECT_EQ(ifoRead_TITLE_C_ADT(vts.get()), 0);
  EXPECT_EQ(ifoRead_TITLE_VOBU_ADMAP(vts.get()), 0);
  EXPECT_EQ(ifoRead_FP_PGC(vts.get()), 0);  // not a video manager
  TempDir vmg_dir;
  ReaderPtr vmg_reader;
  IfoPtr vmg(IfoFile::manager().open(vmg_dir, vmg_reader));
  EXPECT_EQ(ifoRead_FP_PGC(vmg.get()), 1);
  EXPECT_EQ(vmg->first_play_pgc, nullptr);
  EXPECT_EQ(ifoRead_TT_SRPT(vmg.get()), 0);
  // These readers must turn down a null handle with 0, even those that report 1 for a table that
  // is absent.
  for (auto read :
       {ifoRead_TT_SRPT, ifoRead_PGCIT, ifoRead_C_ADT, ifoRead_VOBU_ADMAP, ifoRead_PGCI_UT})
    EXPECT_EQ(read(nullptr), 0);
}

// ---- Cell and VOBU address tables, built ----------------------------------------------------

Bytes c_adt(uint16_t vobs, uint32_t last_byte, const std::vector<std::vector<uint32_t>> &cells,
            size_t size) {
  ByteWriter w(size);
  w.be16(0, vobs).be32(4, last_byte);
  for (size_t i = 0; i < cells.size(); ++i)
    w.be16(8 + 12 * i, static_cast<uint16_t>(cells[i][0]))
        .u8(10 + 12 * i, static_cast<uint8_t>(cells[i][1]))
        .be32(12 + 12 * i, cells[i][2])
        .be32(16 + 12 * i, cells[i][3]);
  return w.bytes();
}

// The entry count comes from the length: 25 bytes after the header hold 2 entries of 12 and a
// stray byte, which is reported and ignored. nr_of_vobs is lowered to the number of entries when
// it is larger, so 5 becomes 3 with three entries; the row with id 4 then exceeds it and is
// reported, but kept. The row from 21 to 21 is reported because the check wants start below last.
// The last case claims a whole number of entries, so it fails on reading and not on the length
// check.
TEST(IfoTables, CellAddressTablesFollowTheirLength) {
  struct Case {
    const char *label;
    Bytes table;
    int result;
    int entries, vobs;
    std::string messages;
  } cases[] = {
      {"shorter than its header", c_adt(1, 6, {}, 8), 0, -1, 0, ""},
      {"no entries", c_adt(2, 7, {}, 8), 1, 0, 0,
       "libkestrel: *C_ADT nr_of_vobs > available info entries\n"},
      {"a partial entry", c_adt(1, 8 + 25 - 1, {{1, 1, 0, 10}, {1, 2, 11, 20}}, 33), 1, 2, 1,
       value_check("info_length % sizeof(cell_adr_t) == 0")},
      {"fewer entries than video objects",
       c_adt(5, 8 + 36 - 1, {{1, 1, 0, 9}, {4, 1, 10, 20}, {2, 1, 21, 21}}, 44), 1, 3, 3,
       "libkestrel: *C_ADT nr_of_vobs > available info entries\n" +
           value_check("c_adt->cell_adr_table[i].vob_id <= c_adt->nr_of_vobs") +
           value_check(
               "c_adt->cell_adr_table[i].start_sector < c_adt->cell_adr_table[i].last_sector")},
      {"beyond the file", c_adt(1, 12 * 0x1000000 + 7, {}, 8), 0, -1, 0, ""},
  };
  for (const Case &c : cases) {
    TempDir dir;
    ReaderPtr reader;
    IfoPtr vts(IfoFile::title_set().table(kVtsCAdt, 2, c.table).open(dir, reader));
    CaptureStderr err;
    EXPECT_EQ(ifoRead_TITLE_C_ADT(vts.get()), c.result) << c.label;
    EXPECT_EQ(without_line_numbers(err.release()), c.messages) << c.label;
    if (c.entries < 0) {
      EXPECT_EQ(vts->vts_c_adt, nullptr) << c.label;
      continue;
    }
    ASSERT_NE(vts->vts_c_adt, nullptr) << c.label;
    EXPECT_EQ(vts->vts_c_adt->nr_of_vobs, c.vobs) << c.label;
    // last_byte is left as stored, so the entry count is derived again here; integer division
    // drops the partial entry, as 25 / 12 gives 2.
    EXPECT_EQ((vts->vts_c_adt->last_byte + 1 - C_ADT_SIZE) / 12, static_cast<uint32_t>(c.entries));
    if (c.entries >= 2) {
      EXPECT_EQ(vts->vts_c_adt->cell_adr_table[1].last_sector, 20u) << c.label;
    }
  }
}

// The header is the 4-byte length itself, so last_byte 3 is a valid empty map and 2 is too short.
// With 17 the body has 14 bytes: 3 sectors and 2 bytes over, which are reported and dropped.
TEST(IfoTables, VobuAddressMapsFollowTheirLength) {
  struct Case {
    const char *label;
    uint32_t last_byte;
    int result;
    int entries;
    std::string messages;
  } cases[] = {
      {"shorter than its header", 2, 0, -1, ""},
      {"empty", 3, 1, 0, ""},
      {"three sectors", 15, 1, 3, ""},
      {"a partial entry", 17, 1, 3, value_check("info_length % sizeof(uint32_t) == 0")},
      {"beyond the file", 4 * 0x4000000 + 3, 0, -1, ""},
  };
  for (const Case &c : cases) {
    TempDir dir;
    ReaderPtr reader;
    // The file holds the same three sectors in each case and just the claimed length changes, so a
    // difference in the result comes from last_byte alone.
    ByteWriter map(24);
    map.be32(0, c.last_byte).be32(4, 100).be32(8, 200).be32(12, 300);
    IfoPtr vts(IfoFile::title_set().table(kVtsVobuAdmap, 2, map.bytes()).open(dir, reader));
    CaptureStderr err;
    EXPECT_EQ(ifoRead_TITLE_VOBU_ADMAP(vts.get()), c.result) << c.label;
    EXPECT_EQ(without_line_numbers(err.release()), c.messages) << c.label;
    if (c.entries < 0) {
      EXPECT_EQ(vts->vts_vobu_admap, nullptr) << c.label;
      continue;
    }
    ASSERT_NE(vts->vts_vobu_admap, nullptr) << c.label;
    if (c.entries == 3) {
      EXPECT_EQ(vts->vts_vobu_admap->vobu_start_sectors[2], 300u) << c.label;
    }
  }
}

}  // namespace
}  // namespace kestrel
