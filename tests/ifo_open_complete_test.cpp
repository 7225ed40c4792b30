// ifoOpen with every table of its kind; parental table, title set
// attributes, time maps and text data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/handles.h"
#include "support/ifo_builder.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using namespace kestrel::test;

// Binds the source file's name, so callers pass the text of the failing condition and get back the
// whole diagnostic that a value check in that file prints.
std::string value_check(const std::string &condition) {
  return value_check_text("ifo_read", condition);
}

// Whether every one of the handle's members is null.
template <typename... Members>
bool all_null(const Members *...members) {
  // The fold joins the comparisons with &&, so one non-null pointer makes it false and an empty
  // list would give true. Each argument deduces its own type, which lets tables of different types
  // go in one call.
  return ((members == nullptr) && ...);
}

TEST(IfoOpen, EveryInformationFileOpensWithTheTablesOfItsKind) {
  std::vector<std::pair<std::string, std::string>> discs;
  for (const DiscFacts &d : authored_discs()) {
    discs.emplace_back(d.name + " image", d.image());
    discs.emplace_back(d.name + " directory", d.directory());
  }
  for (const DiscFacts &d : real_discs()) discs.emplace_back(d.name, d.directory());
  for (const auto &[label, path] : discs) {
    SCOPED_TRACE(label);
    // Declared before the handles made from it: locals are destroyed in reverse order, so the
    // title set and manager handles go before the reader they were opened with.
    ReaderPtr reader = open_disc(path);
    IfoPtr vmg(ifoOpen(reader.get(), 0));
    ASSERT_NE(vmg, nullptr);
    ASSERT_NE(vmg->vmgi_mat, nullptr);
    EXPECT_NE(vmg->file, nullptr);
    EXPECT_NE(vmg->tt_srpt, nullptr);
    EXPECT_NE(vmg->vts_atrt, nullptr);
    // An optional table must be there exactly when its start in the management table is non-zero.
    // Comparing the two conditions catches both a table that was dropped and one that came from
    // nowhere.
    EXPECT_EQ(vmg->first_play_pgc != nullptr, vmg->vmgi_mat->first_play_pgc != 0);
    EXPECT_EQ(vmg->ptl_mait != nullptr, vmg->vmgi_mat->ptl_mait != 0);
    EXPECT_EQ(vmg->pgci_ut != nullptr, vmg->vmgi_mat->vmgm_pgci_ut != 0);
    EXPECT_TRUE(all_null(vmg->vtsi_mat, vmg->vts_ptt_srpt, vmg->vts_pgcit, vmg->vts_tmapt,
                         vmg->vts_c_adt, vmg->vts_vobu_admap));
    // Has to stop the test on a mismatch, because the loop below indexes the attribute table up to
    // the management table's count of title sets.
    ASSERT_EQ(vmg->vts_atrt->nr_of_vtss, vmg->vmgi_mat->vmg_nr_of_title_sets);

    for (int title = 1; title <= vmg->vmgi_mat->vmg_nr_of_title_sets; ++title) {
      IfoPtr vts(ifoOpen(reader.get(), title));
      ASSERT_NE(vts, nullptr) << title;
      ASSERT_NE(vts->vtsi_mat, nullptr);
      EXPECT_NE(vts->vts_ptt_srpt, nullptr);
      EXPECT_NE(vts->vts_pgcit, nullptr);
      EXPECT_NE(vts->vts_c_adt, nullptr);
      EXPECT_NE(vts->vts_vobu_admap, nullptr);
      EXPECT_EQ(vts->vts_tmapt != nullptr, vts->vtsi_mat->vts_tmapt != 0);
      EXPECT_EQ(vts->pgci_ut != nullptr, vts->vtsi_mat->vtsm_pgci_ut != 0);
      EXPECT_TRUE(all_null(vts->vmgi_mat, vts->tt_srpt, vts->first_play_pgc, vts->ptl_mait,
                           vts->vts_atrt, vts->txtdt_mgi));

      // The manager's record of the title set's attributes agrees with its own.
      const vts_attributes_t &attributes = vmg->vts_atrt->vts[title - 1];
      // Title sets count from 1 and the manager's records from 0, hence the title - 1 above. The
      // record and the title set's own table are stored apart on the disc, so their agreement
      // checks two separate readings.
      const vtsi_mat_t &own = *vts->vtsi_mat;
      EXPECT_EQ(
          std::memcmp(&attributes.vtstt_video_attr, &own.vts_video_attr, sizeof(video_attr_t)), 0);
      EXPECT_EQ(attributes.nr_of_vtstt_audio_streams, own.nr_of_vts_audio_streams);
      EXPECT_EQ(attributes.nr_of_vtstt_subp_streams, own.nr_of_vts_subp_streams);
      // The size is that of the whole array, so the slots beyond the stream count must agree as
      // well.
      EXPECT_EQ(
          std::memcmp(attributes.vtstt_audio_attr, own.vts_audio_attr, sizeof own.vts_audio_attr),
          0);
      // The stream count is a byte taken from the disc and is kept even when it is too large, so
      // it is capped at the 32 slots before it serves as an index.
      for (int s = 0; s < std::min<int>(own.nr_of_vts_subp_streams, 32); ++s)
        EXPECT_EQ(attributes.vtstt_subp_attr[s].lang_code, own.vts_subp_attr[s].lang_code);
      EXPECT_EQ(
          std::memcmp(&attributes.vtsm_video_attr, &own.vtsm_video_attr, sizeof(video_attr_t)), 0);
    }
  }
}

TEST(IfoOpen, ADamagedRequiredTableSendsIfoOpenToTheBackupSilently) {
  // Works on a copy whose backups stay intact. A zero start means the table is absent, which
  // ifoOpen accepts for an optional table but not for these two, so it must turn to the .BUP files
  // and find the tables there.
  CopiedDisc disc(authored_disc("sample").video_ts());
  disc.patch_be32("VIDEO_TS.IFO", 208, 0);  // no title set attribute table: required
  disc.patch_be32("VTS_01_0.IFO", 224, 0);  // no title cell address table: required
  ReaderPtr reader = disc.open();
  CaptureStderr err;
  IfoPtr vmg(ifoOpen(reader.get(), 0));
  IfoPtr vts(ifoOpen(reader.get(), 1));
  EXPECT_EQ(err.release(), "");
  ASSERT_NE(vmg, nullptr);
  EXPECT_NE(vmg->vts_atrt, nullptr);
  ASSERT_NE(vts, nullptr);
  EXPECT_NE(vts->vts_c_adt, nullptr);

  // Both copies damaged: the backup's failure is the only message.
  disc.patch_be32("VIDEO_TS.BUP", 208, 0);
  // The reader stays open while the backup is patched, so the failure expected here also needs
  // ifoOpen to read the backup's bytes again and not reuse what it read for the first handle. A
  // new capture is needed because the first one has been released.
  CaptureStderr both;
  EXPECT_EQ(ifoOpen(reader.get(), 0), nullptr);
  EXPECT_EQ(both.release(), "libkestrel: Invalid IFO for title 0 (VIDEO_TS.BUP).\n");
}

TEST(IfoOpen, OptionalTablesThatFailAreLeftOut) {
  CopiedDisc disc(authored_disc("sample").video_ts());
  // The time map table points past the file: left out, the title set opens.
  disc.patch_be32("VTS_01_0.IFO", 212, 5000);
  // The backup gets the same patch, so falling back to it could not supply a good table. The
  // single check message expected below, together with the program chains being there, shows the
  // optional table failing on its own.
  disc.patch_be32("VTS_01_0.BUP", 212, 5000);
  ReaderPtr reader = disc.open();
  CaptureStderr err;
  IfoPtr vts(ifoOpen(reader.get(), 1));
  ASSERT_NE(vts, nullptr);
  EXPECT_EQ(vts->vts_tmapt, nullptr);
  EXPECT_NE(vts->vts_pgcit, nullptr);
  EXPECT_EQ(without_line_numbers(err.release()),
            value_check("vtsi_mat->vts_tmapt <= vtsi_mat->vtsi_last_sector"));
}

// ---- Parental management table ------------------------------------------------------------

// Two countries over two title sets: level tables of 3 columns x 8 rows, the
// mask in row r, column v being 0x100 * r + v (+ 0x80 for the second country).
Bytes ptl_mait(uint16_t second_start) {
  // Layout: an 8-byte header, two 8-byte country entries, then two level tables of 48 bytes at 24
  // and 72, so the last byte is 119. The three columns are the two title sets plus one. For the
  // second country, row 7 and column 2 give offset 24 + 48 + 23 * 2 = 118 and the mask 0x782.
  ByteWriter w;
  w.be16(0, 2).be16(2, 2).be32(4, 8 + 16 + 2 * 48 - 1);
  w.u8(8, 'D').u8(9, 'E').be16(12, 24);
  // Only the stored start varies. The second table's data stays at byte 72, so a start of 72 gives
  // a valid table and another value points the reader elsewhere.
  w.u8(16, 'F').u8(17, 'R').be16(20, second_start);
  for (int country = 0; country < 2; ++country)
    for (int row = 0; row < 8; ++row)
      for (int v = 0; v < 3; ++v)
        w.be16(24 + 48 * country + (row * 3 + v) * 2,
               static_cast<uint16_t>(0x100 * row + v + 0x80 * country));
  return w.bytes();
}

TEST(IfoParental, LevelTablesAreTransposedAndReversed) {
  TempDir dir;
  ReaderPtr reader;
  IfoPtr vmg(IfoFile::manager().table(kVmgPtlMait, 2, ptl_mait(72)).open(dir, reader));
  CaptureStderr err;
  ASSERT_EQ(ifoRead_PTL_MAIT(vmg.get()), 1);
  EXPECT_EQ(err.release(), "");
  const ptl_mait_t &table = *vmg->ptl_mait;
  ASSERT_EQ(table.nr_of_countries, 2);
  EXPECT_EQ(table.countries[0].country_code, ('D' << 8) | 'E');
  // The disc stores rows of levels, while the record is indexed by column first and level second:
  // row r, column v lands in pf_ptl_mai[v][7 - r]. The second country's 0x80 shows that its masks
  // came from its own table.
  for (int v = 0; v < 3; ++v) {
    // Row 0 of the disc (level 8) lands in entry 7, row 7 (level 1) in entry 0.
    EXPECT_EQ(table.countries[0].pf_ptl_mai[v][7], v);
    EXPECT_EQ(table.countries[0].pf_ptl_mai[v][0], 0x700 + v);
    EXPECT_EQ(table.countries[1].pf_ptl_mai[v][7], 0x80 + v);
  }
  // The handle outlives the table, so the release must also clear the member, or the handle would
  // keep a dangling pointer until it is closed.
  ifoFree_PTL_MAIT(vmg.get());
  EXPECT_EQ(vmg->ptl_mait, nullptr);
}

TEST(IfoParental, AFailingCountryReleasesTheOnesBeforeIt) {
  // The file ends with the table's block.
  const struct {
    // The first value is 2028, from which a 48-byte level table would end at 2076, 28 bytes past
    // the 2048-byte block that ends the file. There the seek succeeds and the read fails; at 60000
    // the seek itself fails.
    uint16_t second_start;
    const char *message;
  } cases[] = {
      // The second level table runs past the end of the file.
      {2048 - 20, "libkestrel: Unable to read PTL_MAIT table at index 1.\n"},
      // It starts past the end of the file.
      {60000, "libkestrel: Unable to seek PTL_MAIT table at index 1.\n"},
  };
  for (const auto &c : cases) {
    TempDir dir;
    ReaderPtr reader;
    IfoPtr vmg(
        IfoFile::manager().table(kVmgPtlMait, 1, ptl_mait(c.second_start)).open(dir, reader));
    CaptureStderr err;
    EXPECT_EQ(ifoRead_PTL_MAIT(vmg.get()), 0);
    const std::string messages = without_line_numbers(err.release());
    // Searched for and not compared whole, so other diagnostics may stand around it.
    EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
    EXPECT_EQ(vmg->ptl_mait, nullptr);
  }
}

// ---- Title set attributes ----------------------------------------------------------------------

TEST(IfoAttributes, SubPictureSlotsAreCheckedAsFarAsTheRecordReaches) {
  // The six-byte slots start at byte 350 of the record. A last byte of 361 covers (362 - 350) / 6
  // = 2 of them and 541 covers 32. A count that equals the covered slots is expected to be
  // reported, while 3 out of 32 passes.
  struct Case {
    uint32_t record_last_byte;
    uint8_t subpictures;
    std::string checks;
  } cases[] = {
      {361, 2, value_check("vts_attributes->nr_of_vtstt_subp_streams <= nr_coded")},
      {541, 32, value_check("vts_attributes->nr_of_vtstt_subp_streams <= nr_coded")},
      {541, 3, ""},
  };
  for (const Case &c : cases) {
    ByteWriter w;
    // One title set, whose 542-byte record starts at byte 12, after the 8-byte header and one
    // 4-byte start; the table's last byte is therefore 553. The count of sub-pictures sits at byte
    // 349 of the record, just before the slots.
    w.be16(0, 1).be32(4, 8 + 4 + 542 - 1).be32(8, 12);
    w.be32(12, c.record_last_byte).u8(12 + 267, 0).u8(12 + 349, c.subpictures);
    w.resize(8 + 4 + 542);
    TempDir dir;
    ReaderPtr reader;
    IfoPtr vmg(IfoFile::manager().table(kVmgVtsAtrt, 2, w.bytes()).open(dir, reader));
    CaptureStderr err;
    // A failed check is a report and not a refusal: the read still returns 1 and the record is
    // kept.
    ASSERT_EQ(ifoRead_VTS_ATRT(vmg.get()), 1);
    EXPECT_EQ(without_line_numbers(err.release()), c.checks) << c.record_last_byte;
    EXPECT_EQ(vmg->vts_atrt->vts[0].last_byte, c.record_last_byte);
  }
  // A stray byte in an unused slot that the record covers is reported.
  ByteWriter w;
  // The stray byte is byte 2 of slot 5, yet the message shows 78 in fourth place. Bytes 2 and 3
  // are a 16-bit number that is in host order by the time the slot is printed, so a little-endian
  // host shows them swapped.
  w.be16(0, 1).be32(4, 8 + 4 + 542 - 1).be32(8, 12).be32(12, 541).u8(12 + 350 + 6 * 5 + 2, 'x');
  w.resize(8 + 4 + 542);
  TempDir dir;
  ReaderPtr reader;
  IfoPtr vmg(IfoFile::manager().table(kVmgVtsAtrt, 2, w.bytes()).open(dir, reader));
  CaptureStderr err;
  ASSERT_EQ(ifoRead_VTS_ATRT(vmg.get()), 1);
  EXPECT_EQ(without_line_numbers(err.release()),
            "*** Zero check failed in src/ifo_read.cpp:N\n    for "
            "vts_attributes->vtstt_subp_attr[i] = 0x000000780000\n");
}

// ---- Time maps and text data
// ---------------------------------------------------------------------

TEST(IfoTimeMaps, EntriesCarryAFlagAndASector) {
  ByteWriter w;
  // Two maps, at bytes 16 and 32. The first has a time unit of 4 and two entries; 0x8000002A is
  // the flag in the top bit plus sector 0x2A, or 42.
  w.be16(0, 2).be32(4, 47).be32(8, 16).be32(12, 32);
  w.u8(16, 4).be16(18, 2).be32(20, 0x8000002A).be32(24, 0x00000100);
  w.u8(32, 1).be16(34, 0);  // a map with no entries
  TempDir dir;
  ReaderPtr reader;
  IfoPtr vts(IfoFile::title_set().table(kVtsTmapt, 2, w.bytes()).open(dir, reader));
  ASSERT_EQ(ifoRead_VTS_TMAPT(vts.get()), 1);
  const vts_tmapt_t &table = *vts->vts_tmapt;
  ASSERT_EQ(table.nr_of_tmaps, 2);
  EXPECT_EQ(table.tmap[0].time_unit, 4);
  ASSERT_EQ(table.tmap[0].nr_of_entries, 2);
  // The stored entry keeps flag and sector together in one number, so users of the table have to
  // mask the top bit off before taking it as a sector.
  EXPECT_EQ(table.tmap[0].entries[0] >> 31, 1u);
  EXPECT_EQ(table.tmap[0].entries[0] & 0x7FFFFFFF, 42u);
  EXPECT_EQ(table.tmap[0].entries[1], 0x100u);
  EXPECT_EQ(table.tmap[1].entries, nullptr);
}

TEST(IfoTimeMaps, AMapPastTheFileReleasesEverythingSilently) {
  ByteWriter w;
  // The header and three starts take 20 bytes. The maps at 20, with one entry, and at 28, with
  // none, are good; the third start lies 1 MiB in, far past the file. The failure thus comes when
  // one map with an entry array and one without are already read.
  w.be16(0, 3).be32(4, 100).be32(8, 20).be32(12, 28).be32(16, 0x100000);
  w.u8(20, 1).be16(22, 1).be32(24, 7).u8(28, 1).be16(30, 0);
  TempDir dir;
  ReaderPtr reader;
  IfoPtr vts(IfoFile::title_set().table(kVtsTmapt, 2, w.bytes()).open(dir, reader));
  CaptureStderr err;
  EXPECT_EQ(ifoRead_VTS_TMAPT(vts.get()), 0);
  EXPECT_EQ(err.release(), "");
  EXPECT_EQ(vts->vts_tmapt, nullptr);
}

TEST(IfoTextData, TheRecordHoldsTheStoredBytes) {
  Bytes stored(20);
  // The bytes run from 0xA0 to 0xB3 without a repeat, so a swapped, shifted or missing byte would
  // show in the comparison.
  for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<uint8_t>(0xA0 + i);
  TempDir dir;
  ReaderPtr reader;
  IfoPtr vmg(IfoFile::manager().table(kVmgTxtdtMgi, 3, stored).open(dir, reader));
  ASSERT_EQ(ifoRead_TXTDT_MGI(vmg.get()), 1);
  ASSERT_NE(vmg->txtdt_mgi, nullptr);
  EXPECT_EQ(std::memcmp(vmg->txtdt_mgi, stored.data(), 20), 0);
  ifoFree_TXTDT_MGI(vmg.get());
  EXPECT_EQ(vmg->txtdt_mgi, nullptr);
  EXPECT_EQ(ifoRead_VTS_TMAPT(vmg.get()), 0);  // not a title set
}

}  // namespace
}  // namespace kestrel
