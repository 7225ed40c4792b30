// Information-file handles and management tables: every authored and real
// disc, the diagnostics of damaged tables, and the backup fallback.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/handles.h"
#include "support/ifo_builder.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "util/byteorder.h"

namespace kestrel {
namespace {

using namespace kestrel::test;

// Collects pointers and not copies, so authored_discs and real_discs must hand out references to
// lists that outlive the caller's use and do not move their elements.
std::vector<const DiscFacts *> every_disc() {
  std::vector<const DiscFacts *> discs;
  for (const DiscFacts &d : authored_discs()) discs.push_back(&d);
  for (const DiscFacts &d : real_discs()) discs.push_back(&d);
  return discs;
}

int title_sets(const DiscFacts &disc) {
  int sets = 0;
  // Counts one file per title set: the name must start with VTS_, which is what rfind from
  // position 0 tests, and contain _0.IFO. VTS_01_0.IFO counts; VTS_01_0.BUP, VTS_01_1.VOB and
  // VIDEO_TS.IFO do not.
  for (const FileFact &f : disc.files)
    if (f.name.rfind("VTS_", 0) == 0 && f.name.find("_0.IFO") != std::string::npos) ++sets;
  return sets;
}

std::string ifo_name(int title) {
  char name[16];
  // Sixteen bytes hold the 12 characters of a two-digit name and its terminator, with room to
  // spare. Title 0 is formatted too, but the manager's fixed name is returned in its place.
  std::snprintf(name, sizeof name, "VTS_%02d_0.IFO", title);
  return title == 0 ? "VIDEO_TS.IFO" : name;
}

TEST(IfoManagement, EveryDiscsTablesHoldWhatTheFilesSay) {
  for (const DiscFacts *disc : every_disc()) {
    SCOPED_TRACE(disc->name);
    ReaderPtr reader = open_disc(disc->directory());
    // One capture spans the manager and all title sets of the disc, so the check at the end of the
    // loop covers the diagnostics of each information file opened here.
    CaptureStderr err;
    IfoPtr vmg(ifoOpenVMGI(reader.get()));
    ASSERT_NE(vmg, nullptr);
    ASSERT_NE(vmg->vmgi_mat, nullptr);
    EXPECT_EQ(vmg->vtsi_mat, nullptr);
    EXPECT_EQ(vmg->tt_srpt, nullptr);  // only the management table
    // The expected values are taken straight from the file's bytes at fixed offsets, without the
    // parser, so a field read from the wrong place or left in disc byte order shows up as a
    // difference.
    const auto raw = read_file(disc->video_ts() + "/VIDEO_TS.IFO");
    const vmgi_mat_t &m = *vmg->vmgi_mat;
    EXPECT_EQ(std::string(m.vmg_identifier, 12), "DVDVIDEO-VMG");
    EXPECT_EQ(m.vmg_last_sector, be32(&raw[12]));
    EXPECT_EQ(m.vmgi_last_byte, be32(&raw[128]));
    EXPECT_EQ(m.tt_srpt, be32(&raw[196]));
    EXPECT_EQ(m.vmg_pos_code, be64(&raw[96]));
    // The count stored in the manager is compared with the number of title set files in the disc's
    // listing, which is a source independent of the table.
    EXPECT_EQ(m.vmg_nr_of_title_sets, title_sets(*disc));

    for (int title = 1; title <= m.vmg_nr_of_title_sets; ++title) {
      IfoPtr vts(ifoOpenVTSI(reader.get(), title));
      ASSERT_NE(vts, nullptr) << title;
      ASSERT_NE(vts->vtsi_mat, nullptr);
      EXPECT_EQ(vts->vmgi_mat, nullptr);
      const auto vraw = read_file(disc->video_ts() + "/" + ifo_name(title));
      const vtsi_mat_t &v = *vts->vtsi_mat;
      EXPECT_EQ(std::string(v.vts_identifier, 12), "DVDVIDEO-VTS");
      EXPECT_EQ(v.vts_last_sector, be32(&vraw[12]));
      EXPECT_EQ(v.vtstt_vobs, be32(&vraw[196]));
      EXPECT_EQ(v.vts_vobu_admap, be32(&vraw[228]));
      EXPECT_EQ(v.nr_of_vts_audio_streams, vraw[515]);
      EXPECT_EQ(v.nr_of_vts_subp_streams, vraw[597]);
      // Without an audio stream there is no language to compare. The first audio record starts at
      // byte 516 and its language code two bytes in, at 518.
      if (v.nr_of_vts_audio_streams > 0) {
        EXPECT_EQ(v.vts_audio_attr[0].lang_code, be16(&vraw[518]));
      }
    }
    // The authored discs break no rule.
    const std::string diagnostics = err.release();
    // Real discs, known by /real in their directory's path, may break rules, so what they print is
    // not compared.
    if (disc->value("dir").find("/real") == std::string::npos) {
      EXPECT_EQ(diagnostics, "");
    }
  }
}

TEST(IfoManagement, AttributesAreWhatTheAuthoringAskedFor) {
  // The expected values are hand-written from the authoring, not read back from the files. An
  // empty list is checked as well: it demands a stream count of zero.
  struct Expected {
    const char *disc;
    int vts;
    unsigned format, aspect;
    std::vector<std::pair<unsigned, std::string>> audio;  // format, language
    std::vector<std::string> subpictures;
  } cases[] = {
      {"sample", 1, 1, 0, {{0, "en"}, {0, "fr"}}, {"en"}},
      {"sample", 2, 1, 0, {{4, "de"}}, {}},
      {"ntsc", 1, 0, 3, {{0, "ja"}}, {}},
      {"many", 11, 1, 0, {{0, "en"}}, {}},
  };
  for (const Expected &e : cases) {
    SCOPED_TRACE(std::string(e.disc) + " " + std::to_string(e.vts));
    ReaderPtr reader = open_disc(authored_disc(e.disc).image());
    IfoPtr vts(ifoOpenVTSI(reader.get(), e.vts));
    ASSERT_NE(vts, nullptr);
    const vtsi_mat_t &v = *vts->vtsi_mat;
    EXPECT_EQ(v.vts_video_attr.mpeg_version, 1u);
    EXPECT_EQ(v.vts_video_attr.video_format, e.format);
    EXPECT_EQ(v.vts_video_attr.display_aspect_ratio, e.aspect);
    // The counts must match before the loop, which indexes the expected list and the record's
    // slots with the same number.
    ASSERT_EQ(v.nr_of_vts_audio_streams, e.audio.size());
    for (size_t i = 0; i < e.audio.size(); ++i) {
      EXPECT_EQ(v.vts_audio_attr[i].audio_format, e.audio[i].first);
      EXPECT_EQ(v.vts_audio_attr[i].lang_type, 1u);
      // A language code is its two letters as one big-endian number: "en" is 0x65 << 8 | 0x6E, or
      // 0x656E.
      EXPECT_EQ(v.vts_audio_attr[i].lang_code, (e.audio[i].second[0] << 8) | e.audio[i].second[1]);
    }
    ASSERT_EQ(v.nr_of_vts_subp_streams, e.subpictures.size());
    for (size_t i = 0; i < e.subpictures.size(); ++i)
      EXPECT_EQ(v.vts_subp_attr[i].lang_code, (e.subpictures[i][0] << 8) | e.subpictures[i][1]);
  }
}

// ---- Diagnostics ----------------------------------------------------------------------

struct DamageCase {
  const char *label;
  const char *file;  // in the sample disc
  // Counted from the start of the file. The bytes overwrite what is there, so the file keeps its
  // length.
  uint64_t offset;
  Bytes bytes;
  // The whole expected output, with N in place of the source line number, so that moving code in
  // the reader does not break the case.
  const char *diagnostics;
};

TEST(IfoManagement, EachBrokenRulePrintsItsDiagnosticOnceAndTheFileIsKept) {
  // The stray audio byte is byte 3 of record 5, at 516 + 5 * 8 + 3 = 559. Bytes 2 and 3 are the
  // language code, already in host order when the record is printed, so a little-endian host shows
  // 41 in third place. The menu video object case relies on a strict comparison: a start equal to
  // the information's last sector is already a violation.
  const DamageCase cases[] = {
      {"reserved bytes",
       "VIDEO_TS.IFO",
       16,
       {0xAB},
       "*** Zero check failed in src/ifo_read.cpp:N\n    for vmgi_mat->zero_1 = "
       "0xab0000000000000000000000\n"},
      {"disc side",
       "VIDEO_TS.IFO",
       42,
       {0},
       "\n*** libkestrel: CHECK_VALUE failed in src/ifo_read.cpp:N ***\n"
       "*** for vmgi_mat->disc_side == 1 || vmgi_mat->disc_side == 2 ***\n\n"},
      {"menu video objects at the information's last sector",
       "VIDEO_TS.IFO",
       192,
       {0, 0, 0, 5},
       "\n*** libkestrel: CHECK_VALUE failed in src/ifo_read.cpp:N ***\n*** for "
       "vmgi_mat->vmgm_vobs == 0 || "
       "(vmgi_mat->vmgm_vobs > vmgi_mat->vmgi_last_sector && vmgi_mat->vmgm_vobs < "
       "vmgi_mat->vmg_last_sector) ***\n\n"},
      {"stray byte in an unused audio record",
       "VTS_02_0.IFO",
       516 + 5 * 8 + 3,
       {0x41},
       "*** Zero check failed in src/ifo_read.cpp:N\n    for vtsi_mat->vts_audio_attr[i] = "
       "0x0000410000000000\n"},
      {"multichannel reserved bits",
       "VTS_02_0.IFO",
       792,
       {0x02},
       "*** Zero check failed in src/ifo_read.cpp:N\n    for vtsi_mat->vts_mu_audio_attr[i].zero1 "
       "= 0x1\n"},
      {"too many sub-picture streams",
       "VTS_02_0.IFO",
       597,
       {40},
       "\n*** libkestrel: CHECK_VALUE failed in src/ifo_read.cpp:N ***\n"
       "*** for vtsi_mat->nr_of_vts_subp_streams <= 32 ***\n\n"},
      {"two menu audio streams",
       "VTS_02_0.IFO",
       259,
       {2},
       "\n*** libkestrel: CHECK_VALUE failed in src/ifo_read.cpp:N ***\n"
       "*** for vtsi_mat->nr_of_vtsm_audio_streams <= 1 ***\n\n"},
  };
  for (const DamageCase &c : cases) {
    // A fresh copy for each case keeps the damage from adding up, so the output can be compared
    // whole.
    CopiedDisc disc(authored_disc("sample").video_ts());
    disc.patch(c.file, c.offset, c.bytes);
    ReaderPtr reader = disc.open();
    CaptureStderr err;
    // The opener follows the patched file. The title set cases all damage VTS_02_0.IFO, which is
    // why the title is fixed at 2.
    IfoPtr ifo(std::string(c.file) == "VIDEO_TS.IFO" ? ifoOpenVMGI(reader.get())
                                                     : ifoOpenVTSI(reader.get(), 2));
    EXPECT_NE(ifo, nullptr) << c.label;
    EXPECT_EQ(without_line_numbers(err.release()), c.diagnostics) << c.label;
  }
}

// ---- Opening, the backup, the kind of file ----------------------------------------------

TEST(IfoHandles, AMissingInformationFileIsReadFromItsBackup) {
  // The backups remain, so all three opens succeed. Each open looks for its .IFO first and the
  // file layer reports that one miss, which gives two lines for the manager and one for the title
  // set.
  CopiedDisc disc(authored_disc("sample").video_ts());
  disc.remove("VIDEO_TS.IFO");
  disc.remove("VTS_01_0.IFO");
  ReaderPtr reader = disc.open();
  CaptureStderr err;
  IfoPtr vmg(ifoOpen(reader.get(), 0));
  IfoPtr manager_only(ifoOpenVMGI(reader.get()));
  IfoPtr vts(ifoOpenVTSI(reader.get(), 1));
  // Only the file layer says the file is not there.
  EXPECT_EQ(err.release(),
            "libkestrel:DVDOpenFilePath:findDVDFile /VIDEO_TS/VIDEO_TS.IFO failed\n"
            "libkestrel:DVDOpenFilePath:findDVDFile /VIDEO_TS/VIDEO_TS.IFO failed\n"
            "libkestrel:DVDOpenFilePath:findDVDFile /VIDEO_TS/VTS_01_0.IFO failed\n");
  ASSERT_NE(vmg, nullptr);
  EXPECT_NE(vmg->tt_srpt, nullptr);
  EXPECT_NE(manager_only, nullptr);
  EXPECT_NE(vts, nullptr);
}

TEST(IfoHandles, ADamagedInformationFileFallsBackSilentlyOnlyInIfoOpen) {
  CopiedDisc disc(authored_disc("sample").video_ts());
  // Changing the first letter of the identifier is enough to make the file neither a manager nor a
  // title set, while the rest of its content stays good.
  disc.patch("VIDEO_TS.IFO", 0, {'X'});
  disc.patch("VTS_01_0.IFO", 0, {'X'});
  ReaderPtr reader = disc.open();
  {
    // The inner block ends this capture and closes both handles before the second capture starts,
    // so the messages of the two halves cannot mix.
    CaptureStderr err;
    IfoPtr vmg(ifoOpen(reader.get(), 0));
    IfoPtr vts(ifoOpen(reader.get(), 1));
    EXPECT_EQ(err.release(), "");
    ASSERT_NE(vmg, nullptr);
    EXPECT_NE(vmg->vmgi_mat, nullptr);
    ASSERT_NE(vts, nullptr);
    EXPECT_NE(vts->vtsi_mat, nullptr);
  }
  CaptureStderr err;
  // The same damage with the same good backups now fails: these two openers go to the backup when
  // the .IFO cannot be opened, not when it opens but its content is refused.
  EXPECT_EQ(ifoOpenVMGI(reader.get()), nullptr);
  EXPECT_EQ(ifoOpenVTSI(reader.get(), 1), nullptr);
  EXPECT_EQ(err.release(),
            "libkestrel,ifoOpenVMGI(): Invalid main menu IFO (VIDEO_TS.IFO).\n"
            "libkestrel: Invalid IFO for title 1 (VTS_01_0.IFO).\n");
}

TEST(IfoHandles, BothCopiesDamagedPrintsOnlyTheFinalMessage) {
  CopiedDisc disc(authored_disc("sample").video_ts());
  // With both identifiers broken, ifoOpen tries the .IFO, then the .BUP. The message names the
  // .BUP, the copy that failed last, and the first failure leaves no trace.
  for (const char *name : {"VTS_01_0.IFO", "VTS_01_0.BUP"}) disc.patch(name, 0, {'X'});
  ReaderPtr reader = disc.open();
  CaptureStderr err;
  EXPECT_EQ(ifoOpen(reader.get(), 1), nullptr);
  EXPECT_EQ(err.release(), "libkestrel: Invalid IFO for title 1 (VTS_01_0.BUP).\n");
}

TEST(IfoHandles, TheKindFollowsTheIdentifierNotTheTitleNumber) {
  CopiedDisc disc(authored_disc("sample").video_ts());
  // The manager's backup is left as it was. A null vmgi_mat therefore also shows that the copied
  // title set was accepted at once and that ifoOpen did not go on to the backup.
  disc.copy("VTS_02_0.IFO", "VIDEO_TS.IFO");
  ReaderPtr reader = disc.open();
  IfoPtr ifo(ifoOpen(reader.get(), 0));
  ASSERT_NE(ifo, nullptr);
  EXPECT_EQ(ifo->vmgi_mat, nullptr);
  ASSERT_NE(ifo->vtsi_mat, nullptr);
  EXPECT_NE(ifo->vts_pgcit, nullptr);
}

TEST(IfoHandles, TitleNumbersOutsideTheDiscFail) {
  ReaderPtr reader = open_disc(authored_disc("sample").directory());
  const struct {
    // Both openers share this signature, so one table can drive them. ifoOpenVTSI refuses 0 and
    // 100 before it looks for a file, which is why no file layer lines are expected there. ifoOpen
    // lets 100 through to the file layer, which misses both copies; its closing message carries
    // the first twelve characters of the backup's name. Title 7 is in range but absent from the
    // disc, and there ifoOpenVTSI closes by naming the .IFO.
    ifo_file_t *(*open)(disc_reader_t *, int);
    int title;
    const char *messages;
  } cases[] = {
      {ifoOpenVTSI, 0, "libkestrel: ifoOpenVTSI invalid title (0).\n"},
      {ifoOpenVTSI, 100, "libkestrel: ifoOpenVTSI invalid title (100).\n"},
      {ifoOpen, 100,
       "libkestrel:DVDOpenFilePath:findDVDFile /VIDEO_TS/VTS_100_0.IFO failed\n"
       "libkestrel:DVDOpenFilePath:findDVDFile /VIDEO_TS/VTS_100_0.BUP failed\n"
       "libkestrel: Can't open file VTS_100_0.BU.\n"},
      {ifoOpenVTSI, 7,
       "libkestrel:DVDOpenFilePath:findDVDFile /VIDEO_TS/VTS_07_0.IFO failed\n"
       "libkestrel:DVDOpenFilePath:findDVDFile /VIDEO_TS/VTS_07_0.BUP failed\n"
       "libkestrel: Can't open file VTS_07_0.IFO.\n"},
  };
  for (const auto &c : cases) {
    CaptureStderr err;
    EXPECT_EQ(c.open(reader.get(), c.title), nullptr) << c.title;
    EXPECT_EQ(err.release(), c.messages) << c.title;
  }
  // Closing a null handle must do nothing; reaching the end of the test is the check.
  ifoClose(nullptr);
}

TEST(IfoHandles, ANullReaderFailsQuietly) {
  // Every entry point that takes a reader refuses a null one with its failure
  // result; the three opens used to reach the reader's logger through it.
  const struct {
    const char *label;
    // Lambdas without captures convert to plain function pointers, so calls with different
    // functions and arguments fit in one table.
    ifo_file_t *(*open)();
  } cases[] = {
      {"ifoOpen manager", [] { return ifoOpen(nullptr, 0); }},
      {"ifoOpen title set", [] { return ifoOpen(nullptr, 1); }},
      {"ifoOpen bad title", [] { return ifoOpen(nullptr, 100); }},
      {"ifoOpenVMGI", [] { return ifoOpenVMGI(nullptr); }},
      {"ifoOpenVTSI", [] { return ifoOpenVTSI(nullptr, 1); }},
      {"ifoOpenVTSI bad title", [] { return ifoOpenVTSI(nullptr, 0); }},
  };
  for (const auto &c : cases) {
    CaptureStderr err;
    EXPECT_EQ(c.open(), nullptr) << c.label;
    // With no reader there is no logger to report through, so silence is expected even where the
    // title number is bad as well.
    EXPECT_EQ(err.release(), "") << c.label;
  }
}

TEST(IfoHandles, ShortFilesAreRejectedWithoutAMessageOfTheirOwn) {
  TempDir dir;
  // The .IFO holds 100 zero bytes, too few for a management table, and the .BUP is empty.
  // ifoOpenVMGI stops at the .IFO and names it; ifoOpen goes on to the empty backup and names that
  // one.
  build_tree(dir.path(),
             {{"VIDEO_TS/VIDEO_TS.IFO", Bytes(100, 0)}, {"VIDEO_TS/VIDEO_TS.BUP", Bytes{}}});
  ReaderPtr reader = open_disc(dir.str());
  CaptureStderr err;
  EXPECT_EQ(ifoOpenVMGI(reader.get()), nullptr);
  EXPECT_EQ(ifoOpen(reader.get(), 0), nullptr);
  EXPECT_EQ(err.release(),
            "libkestrel,ifoOpenVMGI(): Invalid main menu IFO (VIDEO_TS.IFO).\n"
            "libkestrel: Invalid IFO for title 0 (VIDEO_TS.BUP).\n");
}

}  // namespace
}  // namespace kestrel
