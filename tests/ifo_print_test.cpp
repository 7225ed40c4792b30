// The program chain and address table printers, and the dump of whole
// information files.  Expected texts are written out by hand from the dump
// format; whole dumps are checked against what the authoring tools and the
// raw bytes say.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "print/printers.h"
#include "support/capture.h"
#include "support/handles.h"
#include "support/ifo_builder.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using namespace kestrel::test;

std::size_t count(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa"
  // occurs twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ---- Program chains --------------------------------------------------------------

const char *const kEmptyPgc =
    "Number of Programs: 0\n"
    "Number of Cells: 0\n"
    "Playback time: 00:00:00.00 @ no fps\n"
    "Prohibited user operations: None\n"
    "Next PGC number: 0\n"
    "Prev PGC number: 0\n"
    "GoUp PGC number: 0\n"
    "No Command table present\n"
    "No Program map present\n"
    "No Cell Playback info present\n"
    "No Cell Position info present\n";

TEST(PrintPgc, AChainWithoutProgramsPrintsNoStillTimeModeOrColours) {
  // Value initialisation makes all numbers zero and all pointers null. Still time, playback mode
  // and colours have no line in the expected text, while absent tables are named as missing. A
  // null chain is reduced to the single word None.
  pgc_t pgc{};
  EXPECT_EQ(printed([&](std::FILE *out) { dump_pgc(out, &pgc); }), kEmptyPgc);
  EXPECT_EQ(printed([&](std::FILE *out) { dump_pgc(out, nullptr); }), "None\n");
}

TEST(PrintPgc, ProhibitedOperations) {
  user_ops_t first_and_last{};
  first_and_last.title_or_time_play = 1;
  first_and_last.video_pres_mode_change = 1;
  user_ops_t all{};
  // Clears the whole object, including bits that no named member covers, before the flags are set
  // one by one.
  std::memset(&all, 0, sizeof all);
  const std::string every =
      "Title or Time Play, Chapter Search or Play, Title Play, Stop, Go Up, Time or Chapter "
      "Search, Prev or Top PG Search, Next PG Search, Forward Scan, Backward Scan, Title Menu "
      "Call, Root Menu Call, SubPic Menu Call, Audio Menu Call, Angle Menu Call, Chapter Menu "
      "Call, Resume, Button Select or Activate, Still Off, Pause On, Audio Stream Change, SubPic "
      "Stream Change, Angle Change, Karaoke Audio Pres Mode Change, Video Pres Mode Change, \n";
  all.title_or_time_play = all.chapter_search_or_play = all.title_play = all.stop = all.go_up = 1;
  all.time_or_chapter_search = all.prev_or_top_pg_search = all.next_pg_search = 1;
  all.forward_scan = all.backward_scan = all.title_menu_call = all.root_menu_call = 1;
  all.subpic_menu_call = all.audio_menu_call = all.angle_menu_call = all.chapter_menu_call = 1;
  all.resume = all.button_select_or_activate = all.still_off = all.pause_on = 1;
  all.audio_stream_change = all.subpic_stream_change = all.angle_change = 1;
  all.karaoke_audio_pres_mode_change = all.video_pres_mode_change = 1;
  user_ops_t all_and_reserved = all;
  // With the 25 named operations set the dump says just All. One reserved bit on top must take
  // that shortcut away, and the operations are then listed by name.
  all_and_reserved.zero = 1;
  struct Case {
    user_ops_t ops;
    std::string text;
  } cases[] = {
      {first_and_last, "Title or Time Play, Video Pres Mode Change, \n"},
      {all, "All\n"},
      {all_and_reserved, every},
  };
  for (const Case &c : cases) {
    pgc_t pgc{};
    pgc.prohibited_ops = c.ops;
    const std::string text = printed([&](std::FILE *out) { dump_pgc(out, &pgc); });
    // Each expected text ends with its newline, so a further operation printed on the same line
    // would make the search fail.
    EXPECT_NE(text.find("Prohibited user operations: " + c.text), std::string::npos) << text;
  }
}

TEST(PrintPgc, ProgramsCommandsCellsAndStreams) {
  vm_cmd_t pre[2] = {{{0x71, 0, 0, 1, 0, 7, 0, 0}}, {{0x30, 6, 0, 1, 0, 0xc0, 0, 0}}};
  // Two pre commands and no others. The last byte follows from an 8-byte header and two commands
  // of 8 bytes: 8 + 16 - 1 = 23.
  pgc_command_tbl_t commands{2, 0, 0, 23, pre, nullptr, nullptr};
  uint8_t program_map[1] = {1};
  cell_playback_t cells[2]{};
  // The two cells cover different values of the block fields. Mode 2 with type 1 prints as a cell
  // in an angle block; mode 3 with type 2 is the last cell of a block whose type has no name, for
  // which the dump prints its bug report text.
  cells[0].block_mode = 2;
  cells[0].block_type = 1;
  cells[0].cell_cmd_nr = 3;
  // Hours, minutes, seconds and frames in binary-coded decimal. The top two bits of the last byte
  // carry the frame rate: 0x40 has 01 there, printed as 25.00 fps, and leaves frame 00.
  cells[0].playback_time = {0x00, 0x00, 0x01, 0x40};
  cells[0].first_sector = 0x10;
  cells[0].first_ilvu_end_sector = 0x20;
  cells[0].last_vobu_start_sector = 0x30;
  cells[0].last_sector = 0x40;
  cells[1].block_mode = 3;
  cells[1].block_type = 2;
  // Setting all the flags of the second cell, with the first cell's left at zero, shows both that
  // each flag has its words and that none appear unasked.
  cells[1].seamless_play = cells[1].interleaved = cells[1].stc_discontinuity = 1;
  cells[1].seamless_angle = cells[1].playback_mode = cells[1].restricted = 1;
  cells[1].cell_type = 2;
  cells[1].still_time = 255;
  cells[1].playback_time = {0x00, 0x00, 0x02, 0x40};
  cell_position_t positions[2] = {{1, 0, 1}, {1, 0, 2}};
  pgc_t pgc{};
  pgc.nr_of_programs = 1;
  pgc.nr_of_cells = 2;
  pgc.playback_time = {0x00, 0x00, 0x03, 0x40};
  // The top bit of 0x8100 marks the stream as available, and the dump prints the full value, that
  // bit included.
  pgc.audio_control[1] = 0x8100;
  pgc.audio_control[2] = 0x0100;  // not available: not printed
  // The top bit again marks the stream as available. The four bytes are then split by display
  // mode: 0x81 without its top bit gives 4:3=1, and 02, 03 and 04 give Wide, Letterbox and
  // Pan-Scan.
  pgc.subp_control[3] = 0x81020304;
  pgc.next_pgc_nr = 2;
  pgc.prev_pgc_nr = 1;
  pgc.goup_pgc_nr = 9;
  pgc.still_time = 5;
  pgc.pg_playback_mode = 0x81;
  // The sixteen colours differ in their last digit, from 00108080 to 0010808f, so a colour printed
  // out of order or twice would show.
  for (uint32_t i = 0; i < 16; ++i) pgc.palette[i] = 0x108080 + i;
  pgc.command_tbl = &commands;
  pgc.program_map = program_map;
  pgc.cell_playback = cells;
  pgc.cell_position = positions;
  std::string colours;
  for (int i = 0; i < 16; ++i) {
    char row[32];
    // Builds the expected lines with the dump's own format, the index padded to two places; a row
    // is 19 characters and fits the buffer easily.
    std::snprintf(row, sizeof row, "Color %2i: %08x\n", i, 0x108080 + i);
    colours += row;
  }
  // The text is compared whole, so the order of the sections and the spaces and tabs in them are
  // part of the check. The second cell's sectors were left unset and print as zeros.
  EXPECT_EQ(printed([&](std::FILE *out) { dump_pgc(out, &pgc); }),
            "Number of Programs: 1\n"
            "Number of Cells: 2\n"
            "Playback time: 00:00:03.00 @ 25.00 fps\n"
            "Prohibited user operations: None\n"
            "Audio stream 1 control: 8100\n"
            "Subpicture stream  3 control: 81020304: 4:3=1, Wide=2, Letterbox=3, Pan-Scan=4\n"
            "Next PGC number: 2\n"
            "Prev PGC number: 1\n"
            "GoUp PGC number: 9\n"
            "Still time: 5 seconds (255=inf)\n"
            "PG Playback mode 81\n" +
                colours +
                "Number of Pre commands: 2\n"
                "(001) 71 00 00 01 00 07 00 00 | \n"
                "(002) 30 06 00 01 00 c0 00 00 | \n"
                "Number of Post commands: 0\n"
                "Number of Cell commands: 0\n"
                "Program   1 Entry Cell:   1\n"
                "Cell:   1 00:00:01.00 @ 25.00 fps\t cell in the block angle block cell command 3"
                "\n\tStart sector: 00000010\tFirst ILVU end  sector: 00000020\n"
                "\tEnd   sector: 00000040\tLast VOBU start sector: 00000030\n"
                "Cell:   2 00:00:02.00 @ 25.00 fps\tlast cell in the block (send bug report) "
                "presented seamlessly cell is interleaved STC_discontinuty only seamless angle "
                "only still VOBUs restricted cell cell type 0x2 still time 255 "
                "\n\tStart sector: 00000000\tFirst ILVU end  sector: 00000000\n"
                "\tEnd   sector: 00000000\tLast VOBU start sector: 00000000\n"
                "Cell:   1 has VOB ID:   1, Cell ID:   1\n"
                "Cell:   2 has VOB ID:   1, Cell ID:   2\n");
}

TEST(PrintPgc, TablesNameTheirEntriesByKind) {
  pgci_srp_t srps[2]{};
  // For a menu table the top bit of the entry id marks an entry chain and the low four bits give
  // the menu type: 0x83 is type 3, Root, and 0x8A is type 0x0A, which has no name. Neither pointer
  // has a chain, so both bodies print as None.
  srps[0].entry_id = 0x83;
  srps[0].ptl_id_mask = 0x12;
  srps[1].entry_id = 0x8A;
  pgcit_t pgcit{2, 0, 0, srps, 1};
  EXPECT_EQ(printed([&](std::FILE *out) { dump_pgcit(out, &pgcit, true); }),
            "\nNumber of Program Chains:   2\n"
            "\nProgram (PGC):   1\n"
            "PGC Category: Entry PGC 1, Menu Type=0x03:Root (Entry id 0x83), "
            "Parental ID mask 0x0012\nNone\n"
            "\nProgram (PGC):   2\n"
            "PGC Category: Entry PGC 1, Menu Type=0x0a:Unknown (Entry id 0x8a), "
            "Parental ID mask 0x0000\nNone\n");
  // In a title table the low four bits are the title number. 0x81 has the top bit set and reads as
  // the start of title 1; 0x15 lacks it and reads as during title 5, since 0x15 & 0x0F is 5.
  srps[0].entry_id = 0x81;
  srps[1].entry_id = 0x15;
  pgc_t chain{};
  // One entry now has a chain while the other stays null, so the expected text holds a None and a
  // full empty chain side by side.
  srps[1].pgc = &chain;
  EXPECT_EQ(printed([&](std::FILE *out) { dump_pgcit(out, &pgcit, false); }),
            std::string("\nNumber of Program Chains:   2\n"
                        "\nProgram (PGC):   1\n"
                        "PGC Category: At Start of VTS_TTN:0x01 (Entry id 0x81), "
                        "Parental ID mask 0x0012\nNone\n"
                        "\nProgram (PGC):   2\n"
                        "PGC Category: During VTS_TTN:0x05 (Entry id 0x15), "
                        "Parental ID mask 0x0000\n") +
                kEmptyPgc);

  pgcit_t none{0, 0, 0, nullptr, 1};
  // The language codes are letter pairs, 0x656E for "en" and 0x6672 for "fr". 0xC1 has three bits
  // set, 0x80, 0x40 and 0x01, which print as two named menus and an unknown one. Both units point
  // at the same empty table, which is fine here because the printer reads it and frees nothing.
  pgci_lu_t units[2] = {{0x656E, 0, 0xC1, 0, &none}, {0x6672, 0, 0x00, 0, &none}};
  pgci_ut_t ut{2, 0, 0, units};
  EXPECT_EQ(printed([&](std::FILE *out) { dump_pgci_ut(out, &ut); }),
            "Number of Menu Language Units (PGCI_LU):   2\n"
            "\nMenu Language Unit 1\n"
            "\nMenu Language Code: en\n"
            "Menu Existence: c1: Root Sub-Picture Unknown extra menus \n"
            "\nNumber of Program Chains:   0\n"
            "\nMenu Language Unit 2\n"
            "\nMenu Language Code: fr\n"
            "Menu Existence: 00: No menus \n"
            "\nNumber of Program Chains:   0\n");
}

TEST(PrintPgc, AddressTablesPrintTheRecordsTheyHold) {
  cell_adr_t cells[2] = {{1, 1, 0, 0, 0x22}, {1, 2, 0, 0x23, 0x41}};
  // The first number counts video objects, not records. The number of lines comes from the last
  // byte: (31 + 1 - 8) / 12 = 2 records after the 8-byte header.
  c_adt_t c_adt{1, 0, 8 + 24 - 1, cells};
  EXPECT_EQ(printed([&](std::FILE *out) { dump_c_adt(out, &c_adt); }),
            "Number of VOBs in this VOBS: 1\n"
            "VOB ID:   1, Cell ID:   1   Sector (first): 0x00000000   (last): 0x00000022\n"
            "VOB ID:   1, Cell ID:   2   Sector (first): 0x00000023   (last): 0x00000041\n");
  uint32_t sectors[2] = {0, 0x11};
  // The map has no count of its own either: a last byte of 11 gives (11 + 1 - 4) / 4 = 2 sectors.
  vobu_admap_t map{4 + 8 - 1, sectors};
  EXPECT_EQ(printed([&](std::FILE *out) { dump_vobu_admap(out, &map); }),
            "VOBU     1  First sector: 0x00000000\n"
            "VOBU     2  First sector: 0x00000011\n");
  // A last byte of 3 covers the 4-byte header alone, so nothing may be printed even though the
  // sector pointer is not null.
  vobu_admap_t empty{3, sectors};
  EXPECT_EQ(printed([&](std::FILE *out) { dump_vobu_admap(out, &empty); }), "");
}

// ---- Whole information files -----------------------------------------------------

std::string dump(disc_reader_t *reader, int title, std::string *errors = nullptr) {
  // The capture starts before the dump, so it holds the printer's own messages, sent to stderr
  // here, and those of the library. Without an errors argument they are dropped and do not reach
  // the test's output.
  CaptureStderr err;
  std::string text = printed([&](std::FILE *out) { print_ifo(out, stderr, reader, title); });
  const std::string said = err.release();
  if (errors != nullptr) *errors = said;
  return text;
}

TEST(PrintIfo, AMissingTitleSetPrintsTheHeadAndTheOpenFailure) {
  ReaderPtr reader = open_disc(authored_disc("sample").directory());
  std::string errors;
  // The heading is written before the title set is opened, so it is the whole output when the open
  // fails.
  EXPECT_EQ(dump(reader.get(), 7, &errors), "Local ifo_print\n");
  const std::string last = "Can't open info file for title 7\n";
  // Must hold before the next line: with a shorter text the unsigned subtraction there would wrap
  // round.
  ASSERT_GE(errors.size(), last.size());
  // Compares the end alone, because the library's messages about the files it could not find come
  // first.
  EXPECT_EQ(errors.substr(errors.size() - last.size()), last);
  // The exported printer: standard output and standard error.
  CaptureStdout out;
  CaptureStderr err;
  ifo_print(reader.get(), 7);
  EXPECT_EQ(out.release(), "Local ifo_print\n");
  EXPECT_NE(err.release().find(last), std::string::npos);
}

TEST(PrintIfo, TheVideoManagerSectionFromPatchedFiles) {
  const DiscFacts &sample = authored_disc("sample");
  const std::string manager = sample.video_ts() + "/VIDEO_TS.IFO";
  // A parental table of one country over one title set: 8 lines of four
  // bytes each, level 8 first.
  ByteWriter ptl;
  // Header of 8 bytes, one country entry of 8, and a level table of 8 rows by 2 columns of 16
  // bits, which is 32 bytes from byte 16; the last byte is 47. Row 0 holds 0x0800 and 0x0801,
  // printed as "08 00 08 01".
  ptl.be16(0, 1).be16(2, 1).be32(4, 8 + 8 + 32 - 1);
  ptl.u8(8, 'D').u8(9, 'E').be16(12, 16);
  for (int row = 0; row < 8; ++row)
    for (int v = 0; v < 2; ++v)
      ptl.be16(16 + (row * 2 + v) * 2, static_cast<uint16_t>(0x100 * (8 - row) + v));
  CopiedDisc disc(sample.video_ts());
  write_file(disc.file("VIDEO_TS.IFO"), with_table(manager, kVmgPtlMait, ptl.bytes()));
  // The backup is made before the patches below. The patched values expected in the dump can
  // therefore come from the .IFO alone, not from a fallback.
  disc.copy("VIDEO_TS.IFO", "VIDEO_TS.BUP");
  // The region mask is inverted: a clear bit allows a region. 0xFE has bit 0 clear, which leaves
  // region 1.
  disc.patch("VIDEO_TS.IFO", 0x22, {0x00, 0xFE, 0x00, 0x00});  // region code 1 only
  // The title table lies in sector 1, at 0x800. Its first record follows an 8-byte header, at
  // 0x808, and the next one is 12 bytes on, at 0x814.
  disc.patch("VIDEO_TS.IFO", 0x808, {0x40});                   // title 1: random
  disc.patch("VIDEO_TS.IFO", 0x814, {0x01});                   // title 2: title or time play
  ReaderPtr reader = disc.open();
  const std::string text = dump(reader.get(), 0);
  // The playback type prints with the bits of the disc's byte in reverse order: 0x40 appears as 02
  // and 0x01 as 80.
  for (const std::string &expected : {
           std::string("VMG Category: 00fe0000 (Region Code=01)\n"),
           std::string("\tTitle playback type: (02)\n\t\tRandom or Shuffle\n"
                       "\t\tTitle or time play:0\n\t\tChapter search or play:0\n"),
           std::string("\tTitle playback type: (80)\n\t\tSequential\n"
                       "\t\tTitle or time play:1\n\t\tChapter search or play:0\n"),
           std::string("\nParental Management Information table\n"
                       "------------------------------------\n"
                       "Number of Countries: 1\nNumber of VTSs: 1\nCountry code: DE\n"
                       "08 00 08 01 \n07 00 07 01 \n06 00 06 01 \n05 00 05 01 \n"
                       "04 00 04 01 \n03 00 03 01 \n02 00 02 01 \n01 00 01 01 \n"),
       })
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n---\n" << text;
  // The sound disc has no parental table.
  ReaderPtr plain = open_disc(sample.directory());
  EXPECT_NE(dump(plain.get(), 0)
                .find("------------------------------------\n"
                      "No Parental Management Information present\n"),
            std::string::npos);
  // The manager's dump must not run on into the section that belongs to title sets.
  EXPECT_EQ(dump(plain.get(), 0).find("VTS top level"), std::string::npos);
}

TEST(PrintIfo, TimeMapsPrintTheirEntriesByTime) {
  const DiscFacts &sample = authored_disc("sample");
  // One map of three entries, ten seconds apart; the last is discontinuous.
  ByteWriter tmapt;
  // Header 8, one start 4, map head 4 and three entries 12 make 28 bytes, so the last byte is 27
  // and the map starts at 12, the two numbers the dump repeats.
  tmapt.be16(0, 1).be32(4, 8 + 4 + 4 + 12 - 1).be32(8, 12);
  // With a unit of 10 seconds, entry i counted from 0 stands for (i + 1) * 10 seconds, so the
  // first prints as 0:00:10. The last entry's top bit becomes the word discontinuity and is masked
  // out of its sector, 0x30.
  tmapt.u8(12, 10).be16(14, 3).be32(16, 0x10).be32(20, 0x20).be32(24, 0x80000030);
  CopiedDisc disc(sample.video_ts());
  write_file(disc.file("VTS_01_0.IFO"),
             with_table(sample.video_ts() + "/VTS_01_0.IFO", kVtsTmapt, tmapt.bytes()));
  // Puts the table in the backup too, so the dump is the same whichever copy is read.
  disc.copy("VTS_01_0.IFO", "VTS_01_0.BUP");
  ReaderPtr reader = disc.open();
  std::string errors;
  const std::string text = dump(reader.get(), 1, &errors);
  EXPECT_NE(text.find("\nVTS Time Map table\n-----------------\n"
                      "Number of VTS_TMAPS: 1\nLast byte: 27\n"
                      "TMAP 1 (number matches title PGC number.)\n"
                      "  offset 12 relative to VTS_TMAPTI\n"
                      "  Time unit (seconds): 10\n"
                      "  Number of entries: 3\n"
                      "Time:  0:00:10  VOBU Sector: 0x00000010 \n"
                      "Time:  0:00:20  VOBU Sector: 0x00000020 \n"
                      "Time:  0:00:30  VOBU Sector: 0x00000030 discontinuity\n"),
            std::string::npos)
      << text;
  // The temporary reader lives until the end of the full expression, which is long enough for the
  // dump to finish.
  EXPECT_EQ(dump(open_disc(sample.directory()).get(), 0).find("VTS Time Map"), std::string::npos);
}

// Damage that no reader refuses: more streams than slots, playing times that
// are not decimal, a menu type without a name.  The dump goes to its end.
TEST(PrintIfo, DamagedTablesDumpToTheEnd) {
  const DiscFacts &sample = authored_disc("sample");
  CopiedDisc disc(sample.video_ts());
  // The structure mirrors the file's layout, so a member's offset in it is also its offset in the
  // file. The title set has 8 audio and 32 sub-picture slots, which 20 and 40 both exceed.
  disc.patch("VTS_01_0.IFO", offsetof(vtsi_mat_t, nr_of_vts_audio_streams), {20});
  disc.patch("VTS_01_0.IFO", offsetof(vtsi_mat_t, nr_of_vts_subp_streams), {40});
  ReaderPtr clean = disc.open();
  // Opened once just to find where the chains lie; the places to damage depend on the disc's own
  // tables.
  IfoPtr vts(ifoOpen(clean.get(), 1));
  ASSERT_NE(vts, nullptr);
  ASSERT_NE(vts->pgci_ut, nullptr);
  // The first cell of the title's first program chain: a playing time of
  // 0xAA hours; the menu chain: an entry id of menu type 0x0F.
  const uint32_t pgcit = vts->vtsi_mat->vts_pgcit * 2048;
  // Starts are stored relative to the table that holds them, so they are added up: the sector
  // times 2048, then the chain's start in its table, then the cell table's offset in the chain.
  const uint32_t chain = pgcit + vts->vts_pgcit->pgci_srp[0].pgc_start_byte;
  const uint32_t cells = chain + vts->vts_pgcit->pgci_srp[0].pgc->cell_playback_offset;
  const uint32_t menus = vts->vtsi_mat->vtsm_pgci_ut * 2048 + vts->pgci_ut->lu[0].lang_start_byte;
  // The menus' own streams, then every slot of the titles' streams.
  const std::size_t streams = (vts->vtsi_mat->nr_of_vtsm_audio_streams != 0) +
                              (vts->vtsi_mat->nr_of_vtsm_subp_streams != 0) + 8u + 32u;
  // The offsets are now plain numbers, so both can be closed before the file is patched again, the
  // handle before the reader it came from.
  vts.reset();
  clean.reset();
  // The playing time starts 4 bytes into a cell's record with the hour. In 0xAA neither digit is
  // decimal, so the dump shows "aa" and the check on the high digit reports it.
  disc.patch("VTS_01_0.IFO", cells + 4, {0xAA});
  // The first entry id follows the 8-byte header of the menu's chain table. 0x8F is an entry chain
  // of type 0x0F, which has no name.
  disc.patch("VTS_01_0.IFO", menus + 8, {0x8F});
  disc.copy("VTS_01_0.IFO", "VTS_01_0.BUP");
  ReaderPtr reader = disc.open();
  std::string errors;
  const std::string text = dump(reader.get(), 1, &errors);
  // Stream lines must stop at the slots that exist, although the counts, which are printed as
  // stored, say 20 and 40.
  EXPECT_EQ(count(text, "\tstream "), streams) << text;
  EXPECT_NE(text.find("VTS Number of Audio attributes: 20\n"), std::string::npos);
  EXPECT_NE(text.find("Cell:   1 aa:"), std::string::npos);
  EXPECT_NE(text.find("Menu Type=0x0f:Unknown (Entry id 0x8f)"), std::string::npos);
  EXPECT_NE(text.find("\nVideo Title Set VOBU address map\n-----------------\nVOBU     1"),
            std::string::npos);
  EXPECT_NE(errors.find("(dtime->hour>>4) < 0xa"), std::string::npos) << errors;
}

// Whole dumps of every authored disc (image and directory) and every real
// disc: they run clean (the sanitizer build runs this too) and say what the
// authoring said, and their VOBU address maps point at navigation packs.
TEST(PrintIfo, WholeDiscsAgreeWithTheirFacts) {
  struct Disc {
    const DiscFacts *facts;
    std::string path;
    bool authored;
  };
  std::vector<Disc> discs;
  for (const DiscFacts &d : authored_discs()) {
    discs.push_back({&d, d.image(), true});
    discs.push_back({&d, d.directory(), true});
  }
  for (const DiscFacts &d : real_discs()) discs.push_back({&d, d.directory(), false});
  for (const Disc &d : discs) {
    SCOPED_TRACE(d.path);
    ReaderPtr reader = open_disc(d.path);
    const std::string manager = dump(reader.get(), 0);
    ASSERT_NE(manager.find("VMG top level"), std::string::npos);
    EXPECT_NE(manager.find("Video Manager Menu VOBU address map"), std::string::npos);
    std::smatch sets;
    // Taken from the dump itself, so that real discs, which are not compared with authoring facts
    // here, can be walked in the same way.
    ASSERT_TRUE(std::regex_search(manager, sets, std::regex("VMG Number of Title Sets ([0-9]+)")));
    const int title_sets = std::stoi(sets[1]);
    if (d.authored) {
      EXPECT_EQ(title_sets, std::stoi(d.facts->value("title_sets")));
      EXPECT_NE(
          manager.find("Number of TitleTrack search pointers: " + d.facts->value("titles") + "\n"),
          std::string::npos);
      // The expected text covers the title's whole block and ends with a newline, so one angle
      // cannot match ten, and values belonging to another title cannot stand in for these.
      for (const TitleFact &t : d.facts->titles)
        EXPECT_NE(manager.find("Title Track index " + std::to_string(t.title) +
                               "\n\tTitle set number (VTS): " + std::to_string(t.vts) +
                               "\tVTS_TTN: " + std::to_string(t.ttn) +
                               "\n\tNumber of PTTs: " + std::to_string(t.chapters) +
                               "\n\tNumber of angles: " + std::to_string(t.angles) + "\n"),
                  std::string::npos)
            << t.title;
    }
    for (int set = 1; set <= title_sets; ++set) {
      const std::string text = dump(reader.get(), set);
      ASSERT_NE(text.find("VTS top level"), std::string::npos) << set;
      EXPECT_NE(text.find("\nVideo Title Set VOBU address map\n"), std::string::npos);
      // Real discs stop here. The comparison with the authoring and the look at the navigation
      // packs below run for authored discs.
      if (!d.authored) continue;
      // Chapters: one search pointer line per chapter of the set's titles.
      int chapters = 0;
      for (const TitleFact &t : d.facts->titles)
        if (t.vts == set) chapters += t.chapters;
      EXPECT_EQ(count(text, "VTS_PTT_SRPT - Title "), static_cast<std::size_t>(chapters)) << set;
      // Languages: "vts V video SYSTEM ASPECT audio CODING:LANG,... subp LANG,...|-".
      for (const auto &words : d.facts->lines) {
        // The length is tested first, since the words up to index 8 are used below. The line must
        // also belong to this title set.
        if (words.size() < 9 || words[0] != "vts" || words[1] != std::to_string(set)) continue;
        std::stringstream audio(words[6]), subp(words[8]);
        std::string stream;
        for (int j = 0; std::getline(audio, stream, ','); ++j) {
          // Splits one entry at its colon: an entry "ac3:en" would give the coding "ac3" and the
          // language "en".
          const std::string coding = stream.substr(0, stream.find(':'));
          const std::string lang = stream.substr(stream.find(':') + 1);
          // The coding first; LPCM's sample size comes before the language.
          const std::string label = "\tstream " + std::to_string(j) + " status: " + coding + " ";
          // The search starts at the heading of the titles' attributes, because the menus' own
          // streams are printed with the same kind of line. If the heading were missing, the start
          // would be npos and the search would fail as well.
          const std::size_t at = text.find(label, text.find("VTS Number of Audio attributes"));
          ASSERT_NE(at, std::string::npos) << stream;
          // Cuts out the single line, so a language printed for a later stream cannot satisfy the
          // check.
          const std::string rest = text.substr(at, text.find('\n', at) - at);
          EXPECT_NE(rest.find(" " + lang + " "), std::string::npos) << rest;
        }
        // A lone "-" means no sub-pictures and must not be taken for the name of a stream.
        for (int j = 0; words[8] != "-" && std::getline(subp, stream, ','); ++j) {
          char label[48];
          std::snprintf(label, sizeof label, "\tstream %2i status: type ", j);
          const std::size_t at = text.find(label, text.find("VTS Number of Subpicture attributes"));
          ASSERT_NE(at, std::string::npos) << stream;
          // Three characters stand between the label and the language. The space after it is
          // compared too, so a longer word does not pass.
          EXPECT_EQ(text.substr(at + std::strlen(label) + 3, stream.size() + 1), stream + " ");
        }
      }
      // Every VOBU the map lists starts with a navigation pack: a pack header
      // and the PCI stream, in the title video objects' raw bytes.
      FilePtr title(DVDOpenFile(reader.get(), set, READ_DOMAIN_TITLE_VOB));
      ASSERT_NE(title, nullptr);
      // Cut at the heading, so entries of a map printed earlier in the dump are not looked up in
      // the title's video objects.
      const std::string map = text.substr(text.find("\nVideo Title Set VOBU address map\n"));
      const std::regex entry("VOBU +[0-9]+  First sector: 0x([0-9a-f]{8})\n");
      int vobus = 0;
      // The iterator keeps references to the text and the expression, so both have to be named
      // variables that outlive the loop.
      for (auto m = std::sregex_iterator(map.begin(), map.end(), entry);
           m != std::sregex_iterator(); ++m, ++vobus) {
        std::vector<unsigned char> pack(DVD_BLOCK_LEN);
        const auto sector = static_cast<int32_t>(std::stoul((*m)[1], nullptr, 16));
        // Reads one block at the listed sector, counted within the title's video objects, and
        // stops the test if it cannot be read, since the pack's bytes would then mean nothing.
        ASSERT_EQ(KestrelBlocks(title.get(), sector, 1, pack.data()), 1) << sector;
        EXPECT_EQ(pack[0] << 24 | pack[1] << 16 | pack[2] << 8 | pack[3], 0x000001BA) << sector;
        // A navigation pack has a 14-byte pack header and a 24-byte system header, so its first
        // packet starts at 38, or 0x26. Its start code 0x000001BF is that of private stream 2,
        // which carries the PCI data.
        EXPECT_EQ(pack[0x26] << 24 | pack[0x27] << 16 | pack[0x28] << 8 | pack[0x29], 0x000001BF)
            << sector;
      }
      // Without this, an expression that no longer fits the dump's format would match nothing and
      // the loop would pass without checking a single pack.
      EXPECT_GT(vobus, 0);
    }
  }
}

}  // namespace
}  // namespace kestrel
