// Fault injection: every read, seek and allocation the library makes is failed
// in turn, one per run, over a run that opens each authored disc in both
// modes, opens every information file, reads every file and computes the disc
// identifier.  Whatever fails, nothing crashes or leaks (the sanitizer build
// runs this too), and no call reports success with data that differs from a
// clean run.
//
// Readers share nothing, so a run is a sequence of independent segments (one
// disc in one mode), and the Nth call of a segment is failed by running that
// segment alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fault/fault_shim.h"
#include "kestrel/kestrel.h"
#include "support/capture.h"
#include "support/disc_walk.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using namespace kestrel::test;

// Diagnostics of thousands of failing runs are not the test's business.
class QuietStderr {
 public:
  QuietStderr() : saved_(::dup(2)) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (saved_ < 0 || null < 0 || ::dup2(null, 2) < 0) std::abort();
    ::close(null);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    if (::dup2(saved_, 2) < 0) std::abort();
    ::close(saved_);
  }
  QuietStderr(const QuietStderr &) = delete;
  QuietStderr &operator=(const QuietStderr &) = delete;

 private:
  int saved_;
};

class FaultSweep : public testing::TestWithParam<Segment> {};

// The first block of an image's main volume descriptor sequence, as its
// anchor at block 256 names it.
off_t main_sequence_offset(const std::string &image) {
  const std::vector<uint8_t> bytes = test::read_file(image);
  const std::size_t at = 256 * DVD_BLOCK_LEN + 20;
  const uint32_t block = uint32_t{bytes.at(at)} | uint32_t{bytes.at(at + 1)} << 8 |
                         uint32_t{bytes.at(at + 2)} << 16 | uint32_t{bytes.at(at + 3)} << 24;
  return static_cast<off_t>(block) * DVD_BLOCK_LEN;
}

TEST_P(FaultSweep, EveryFailedCallFailsOrLeavesTheDataAsInACleanRun) {
  const Segment &s = GetParam();
  QuietStderr quiet;
  fault::arm({});
  const Calls clean = run_segment(s);
  const uint64_t total = fault::calls();
  fault::disarm();
  ASSERT_GT(total, 0u);
  // A failed read in an image's main volume descriptor sequence sends the
  // reader to the reserve sequence, a copy of it that an authoring tool may
  // write with another volume set identifier (genisoimage does): what a run
  // whose main sequence does not read returns is as right as a clean run.
  Calls reserve;
  if (s.image) {
    fault::Plan plan;
    plan.bad[plan.bad_count++] = fault::bad_sector(s.path.c_str(), main_sequence_offset(s.path));
    fault::arm(plan);
    reserve = run_segment(s);
    fault::disarm();
  }
  for (const auto &[name, outcome] : clean)
    ASSERT_TRUE(outcome.ok || name.starts_with("file ") || name.starts_with("stat ")) << name;

  uint64_t failures_that_showed = 0;
  for (uint64_t n = 1; n <= total; ++n) {
    fault::Plan plan;
    plan.fail_call = n;
    fault::arm(plan);
    const Calls run = run_segment(s);
    fault::disarm();
    ASSERT_TRUE(fault::fired()) << "call " << n << " of " << total << " never came";
    bool showed = false;
    for (const auto &[name, outcome] : run) {
      const auto expected = clean.find(name);
      ASSERT_NE(expected, clean.end()) << name;
      if (!outcome.ok) {
        showed |= expected->second.ok;
        continue;
      }
      ASSERT_TRUE(expected->second.ok)
          << "call " << n << ": " << name << " succeeded, clean did not";
      const auto from_reserve = reserve.find(name);
      if (from_reserve != reserve.end() && from_reserve->second.ok &&
          outcome.data == from_reserve->second.data)
        continue;
      ASSERT_EQ(outcome.data, expected->second.data)
          << "call " << n << " of " << total << ": " << name << " succeeded with other data";
    }
    failures_that_showed += showed;
  }
  std::printf("%s %s: %llu calls failed in turn, %llu of them failed a call\n", s.disc.c_str(),
              s.image ? "image" : "directory", static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(failures_that_showed));
}

INSTANTIATE_TEST_SUITE_P(AuthoredDiscs, FaultSweep, testing::ValuesIn(segments()),
                         [](const testing::TestParamInfo<Segment> &info) {
                           return info.param.disc + (info.param.image ? "Image" : "Directory");
                         });

// ---- A bad sector under one table ----------------------------------------------

fault::Plan bad_sectors(std::initializer_list<std::pair<std::string, off_t>> sectors) {
  fault::Plan plan;
  for (const auto &[path, offset] : sectors)
    plan.bad[plan.bad_count++] = fault::bad_sector(path.c_str(), offset);
  return plan;
}

// The sample disc's first title set has menus; the sector of their program
// chain table (an optional table) is made unreadable.
off_t menu_table_offset(const std::string &ifo_path) {
  const std::vector<uint8_t> bytes = test::read_file(ifo_path);
  const uint32_t sector = uint32_t{bytes[208]} << 24 | uint32_t{bytes[209]} << 16 |
                          uint32_t{bytes[210]} << 8 | bytes[211];
  return static_cast<off_t>(sector) * DVD_BLOCK_LEN;
}

// Opens title set 1 under a plan; the handle's hash (0 when it did not open),
// whether it has menus, and what was said.
struct Opened {
  uint64_t hash = 0;
  bool menus = false;
  std::string said;
};

Opened open_title_set(const std::string &path, const fault::Plan &plan) {
  disc_reader_t *reader = DVDOpen(path.c_str());
  if (reader == nullptr) return {};
  fault::arm(plan);
  CaptureStderr err;
  ifo_file_t *ifo = ifoOpen(reader, 1);
  Opened o;
  o.said = err.release();
  fault::disarm();
  if (ifo != nullptr) {
    o.hash = hash_ifo(ifo);
    o.menus = ifo->pgci_ut != nullptr;
  }
  ifoClose(ifo);
  DVDClose(reader);
  return o;
}

// A directory disc's folders are listed once per reader, not once per file:
// the root, its VIDEO_TS and the video_ts that is not there.  A file removed
// after the listing fails to open cleanly.
TEST(DirectoryListings, AreMadeOncePerReader) {
  const std::vector<Segment> all = segments();
  const auto many = std::find_if(
      all.begin(), all.end(), [](const Segment &seg) { return seg.disc == "many" && !seg.image; });
  ASSERT_NE(many, all.end());
  const Segment &s = *many;
  disc_reader_t *reader = DVDOpen(s.path.c_str());
  ASSERT_NE(reader, nullptr);
  fault::arm({});
  const Calls run = walk_reader(reader, s);
  const uint64_t opened = fault::directories_opened();
  fault::disarm();
  EXPECT_TRUE(run.at("disc id").ok);
  EXPECT_LE(opened, 3u);
  DVDClose(reader);

  TempDir copy;
  std::filesystem::copy(authored_disc("sample").video_ts(), copy / "VIDEO_TS");
  reader = DVDOpen(copy.str().c_str());
  ASSERT_NE(reader, nullptr);
  disc_file_t *ifo = DVDOpenFile(reader, 1, READ_DOMAIN_IFO);
  ASSERT_NE(ifo, nullptr);
  DVDCloseFile(ifo);
  std::filesystem::remove(copy / "VIDEO_TS/VTS_02_0.IFO");
  CaptureStderr err;
  EXPECT_EQ(DVDOpenFile(reader, 2, READ_DOMAIN_IFO), nullptr);
  EXPECT_NE(err.release(), "");
  DVDClose(reader);
}

TEST(ReadErrors, AnUnreadableOptionalTableIsReadFromTheBackup) {
  const DiscFacts &disc = authored_disc("sample");
  const std::string ifo = disc.video_ts() + "/VTS_01_0.IFO";
  const off_t table = menu_table_offset(ifo);
  ASSERT_GT(table, 0);
  const off_t on_image = static_cast<off_t>(disc.file("VTS_01_0.IFO")->extent) * DVD_BLOCK_LEN;
  struct Case {
    const char *label;
    std::string path;
    fault::Plan plan;
  } cases[] = {
      {"directory", disc.directory(), bad_sectors({{ifo, table}})},
      {"image", disc.image(), bad_sectors({{disc.image(), on_image + table}})},
  };
  for (const Case &c : cases) {
    const Opened clean = open_title_set(c.path, {});
    ASSERT_TRUE(clean.menus) << c.label;
    const Opened damaged = open_title_set(c.path, c.plan);
    EXPECT_TRUE(damaged.menus) << c.label;
    EXPECT_EQ(damaged.hash, clean.hash) << c.label;
    EXPECT_EQ(damaged.said, "") << c.label;
  }
}

TEST(ReadErrors, WhenTheBackupFailsTooTheTableIsLeftOutWithAMessage) {
  const DiscFacts &disc = authored_disc("sample");
  const std::string ifo = disc.video_ts() + "/VTS_01_0.IFO";
  const std::string bup = disc.video_ts() + "/VTS_01_0.BUP";
  const off_t table = menu_table_offset(ifo);
  ASSERT_EQ(menu_table_offset(bup), table);
  const Opened opened = open_title_set(disc.directory(), bad_sectors({{ifo, table}, {bup, table}}));
  EXPECT_NE(opened.hash, 0u);
  EXPECT_FALSE(opened.menus);
  EXPECT_EQ(opened.said,
            "libkestrel: Read error in PGCI_UT of VTS_01_0.IFO, and its backup did not read "
            "either: the table is left out.\n");

  // A required table is another matter: without it there is no file.
  disc_reader_t *reader = DVDOpen(disc.directory().c_str());
  ifo_file_t *first = ifoOpen(reader, 1);
  ASSERT_NE(first, nullptr);
  const off_t pgcit = static_cast<off_t>(first->vtsi_mat->vts_pgcit) * DVD_BLOCK_LEN;
  ifoClose(first);
  DVDClose(reader);
  const Opened none = open_title_set(disc.directory(), bad_sectors({{ifo, pgcit}, {bup, pgcit}}));
  EXPECT_EQ(none.hash, 0u);
  EXPECT_EQ(none.said, "libkestrel: Invalid IFO for title 1 (VTS_01_0.BUP).\n");
}

}  // namespace
}  // namespace kestrel
