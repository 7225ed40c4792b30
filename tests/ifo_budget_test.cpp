// Crafted information files whose small tables claim huge ones: many records
// that share the same bytes.  Each opens within a budget tied to its file's
// size, failing like an unreadable file, instead of taking a thousand times
// that size in memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/handles.h"
#include "support/ifo_builder.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/udf_builder.h"

namespace kestrel {
namespace {

using namespace kestrel::test;

// 65,535 countries over 99 title sets (the most a disc holds), every
// country's level table at the same bytes: about 0.5 MB of file for 100 MB
// of tables.
Bytes shared_parental_levels(uint16_t title_sets = 99) {
  constexpr uint32_t countries = 65535, level_start = 8 + countries * 8;
  const uint32_t level_bytes = 16 * (title_sets + 1U);
  ByteWriter w(level_start + level_bytes);
  w.be16(0, countries).be16(2, title_sets).be32(4, level_start + level_bytes - 1);
  for (uint32_t i = 0; i < countries; ++i)
    w.u8(8 + 8 * i, 'U').u8(9 + 8 * i, 'S').be16(12 + 8 * i, static_cast<uint16_t>(level_start));
  return w.bytes();
}

// 4,096 time maps at one offset, each of 65,535 entries: about 280 KB of file
// for 1 GiB of maps.
Bytes shared_time_maps() {
  constexpr uint32_t maps = 4096, map_start = 8 + maps * 4, entries = 65535;
  ByteWriter w(map_start + 4 + entries * 4);
  w.be16(0, maps).be32(4, map_start + 4 + entries * 4 - 1);
  for (uint32_t i = 0; i < maps; ++i) w.be32(8 + 4 * i, map_start);
  w.u8(map_start, 1).be16(map_start + 2, entries);
  return w.bytes();
}

// 16 menu language units whose program chain tables start 8 bytes apart in
// one array of 8-byte records: each record reads as a table header of 8,192
// search pointers and as a pointer to a program chain 4 bytes after the last.
// The program chains lie in a region whose every 4-byte-aligned offset reads
// as a chain of 4 programs and 255 cells.  Each unit holds 8,192 distinct
// chains: about 120 KB of file for some 180 MB of records.
Bytes overlapping_menu_units() {
  constexpr uint32_t units = 16, searches = 8192, records = units + searches + 1;
  constexpr uint32_t array = 8 + units * 8, chains = array + records * 8;
  constexpr uint32_t relative = chains - array + 8, end = 102400;
  ByteWriter w(end);
  w.be16(0, units).be32(4, end - 1);
  for (uint32_t i = 0; i < units; ++i)
    w.u8(8 + 8 * i, 'e').u8(9 + 8 * i, 'n').u8(11 + 8 * i, 0x80).be32(12 + 8 * i, array + 8 * i);
  for (uint32_t k = 0; k < records; ++k)
    w.be16(array + 8 * k, searches).be32(array + 8 * k + 4, relative + 4 * k);
  // zero_1 0, 4 programs, 255 cells; command table 0, program map and cell
  // positions at +0x04FF, cell playback 0.
  for (uint32_t at = chains; at + 4 <= end; at += 4) w.u8(at + 2, 0x04).u8(at + 3, 0xFF);
  return w.bytes();
}

struct Crafted {
  const char *label;
  const char *file;  // replaced in the copied disc, with its backup
  int title;
  Bytes bytes;
};

std::vector<Crafted> crafted_files() {
  const std::string sample = authored_disc("sample").video_ts();
  return {
      {"parental levels", "VIDEO_TS", 0,
       with_table(sample + "/VIDEO_TS.IFO", kVmgPtlMait, shared_parental_levels())},
      {"time maps", "VTS_01_0", 1,
       with_table(sample + "/VTS_01_0.IFO", kVtsTmapt, shared_time_maps())},
      {"menu units", "VTS_01_0", 1,
       with_table(sample + "/VTS_01_0.IFO", kVtsPgciUt, overlapping_menu_units())},
  };
}

std::unique_ptr<CopiedDisc> disc_with(const Crafted &c) {
  auto disc = std::make_unique<CopiedDisc>(authored_disc("sample").video_ts());
  for (const char *extension : {".IFO", ".BUP"})
    write_file(disc->file(std::string(c.file) + extension), c.bytes);
  return disc;
}

// The resident memory that ifoOpen adds and the time it takes, measured in a
// child process so that nothing else of the test run counts.
struct OpenCost {
  long grown_kib = -1;  // -1 when the child failed
  double seconds = 0;
};

OpenCost open_cost(const std::string &root, int title) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::freopen("/dev/null", "w", stderr);
    ReaderPtr reader = open_disc(root);
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    ifo_file_t *ifo = ifoOpen(reader.get(), title);
    const auto end = std::chrono::steady_clock::now();
    ::getrusage(RUSAGE_SELF, &after);
    ifoClose(ifo);
    const OpenCost cost{after.ru_maxrss - before.ru_maxrss,
                        std::chrono::duration<double>(end - start).count()};
    const bool written = ::write(pipe_fds[1], &cost, sizeof cost) == sizeof cost;
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  OpenCost cost;
  if (::read(pipe_fds[0], &cost, sizeof cost) != sizeof cost) cost = {};
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? cost : OpenCost{};
}

TEST(IfoBudget, CraftedFilesFailLikeUnreadableOnes) {
  for (const Crafted &c : crafted_files()) {
    SCOPED_TRACE(c.label);
    auto disc = disc_with(c);
    ReaderPtr reader = disc->open();
    CaptureStderr err;
    EXPECT_EQ(ifoOpen(reader.get(), c.title), nullptr);
    const std::string said = err.release();
    // Both copies are tried, each refused for its size, then the open fails.
    // The budget is 16 times the file, but never above 16 MiB.
    const uint64_t budget = std::min<uint64_t>(16 * c.bytes.size(), 16 << 20);
    for (const char *extension : {".IFO", ".BUP"})
      EXPECT_NE(said.find("libkestrel: " + std::string(c.file) + extension +
                          " claims tables larger than " + std::to_string(budget) +
                          " bytes, more than a file of its size can hold.\n"),
                std::string::npos)
          << said.substr(0, 2000);
    const std::string last =
        "libkestrel: Invalid IFO for title " + std::to_string(c.title) + " (" + c.file + ".BUP).\n";
    ASSERT_GE(said.size(), last.size());
    EXPECT_EQ(said.substr(said.size() - last.size()), last);
  }
}

TEST(IfoBudget, CraftedFilesTakeLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory in quarantine and adds its shadow:
  // resident memory measures the sanitizer, not the library.
  GTEST_SKIP() << "resident memory is not the library's under AddressSanitizer";
#endif
  for (const Crafted &c : crafted_files()) {
    auto disc = disc_with(c);
    const OpenCost cost = open_cost(disc->root(), c.title);
    ASSERT_GE(cost.grown_kib, 0) << c.label;
    EXPECT_LT(cost.grown_kib, 64 * 1024) << c.label << ": grew by " << cost.grown_kib << " KiB";
    // The time is reported, not judged: speed belongs to the benchmarks.
    std::printf("%s: %zu bytes of file; resident memory grew by %ld KiB in %.3f s\n", c.label,
                c.bytes.size(), cost.grown_kib, cost.seconds);
  }
}

// The budget leaves room for what real tables take: the discs' own files and
// a table read again on its own open as they always did (covered elsewhere);
// here, a table freed and read again on an open handle gets a fresh budget.
TEST(IfoBudget, ATableReadAgainOnItsOwnGetsAFreshBudget) {
  const DiscFacts &disc = authored_disc("sample");
  ReaderPtr reader = open_disc(disc.directory());
  IfoPtr vts(ifoOpen(reader.get(), 1));
  ASSERT_NE(vts, nullptr);
  for (int i = 0; i < 100; ++i) {
    ifoFree_VTS_TMAPT(vts.get());
    ASSERT_EQ(ifoRead_VTS_TMAPT(vts.get()), 1) << i;
    ifoFree_PGCI_UT(vts.get());
    ASSERT_EQ(ifoRead_PGCI_UT(vts.get()), 1) << i;
  }
}

// A level table has a column per title set, and a disc has at most 99: a
// table that claims more is left out, and the rest of the file opens.
TEST(IfoBudget, AParentalTableOfMoreTitleSetsThanADiscHoldsIsLeftOut) {
  const std::string sample = authored_disc("sample").video_ts();
  auto disc =
      disc_with({"", "VIDEO_TS", 0,
                 with_table(sample + "/VIDEO_TS.IFO", kVmgPtlMait, shared_parental_levels(65535))});
  ReaderPtr reader = disc->open();
  CaptureStderr err;
  IfoPtr vmg(ifoOpen(reader.get(), 0));
  ASSERT_NE(vmg, nullptr);
  EXPECT_EQ(vmg->ptl_mait, nullptr);
  ASSERT_NE(vmg->tt_srpt, nullptr);
  EXPECT_NE(err.release().find("libkestrel: PTL_MAIT covers 65535 title sets, more than a disc "
                               "can hold: the table is left out.\n"),
            std::string::npos);
}

// The sizes a disc states: a UDF file entry that records the information
// file as 4 GiB - 2 KiB in an image of a few MB, and a directory file
// truncated up to that size (a sparse file).  The budget follows the bytes
// that can really be read, so the crafted tables are refused as before, and
// the open stays small.
std::string image_claiming_4_gib(const TempDir &dir, const Bytes &ifo) {
  constexpr uint64_t kClaimed = (uint64_t{1} << 32) - 2048;
  UdfOptions options;
  for (const char *name : {"VIDEO_TS.IFO", "VIDEO_TS.BUP"})
    options.files.emplace_back(name, ifo, 0);
  UdfImage image = UdfImage::build(options);
  for (const char *name : {"VIDEO_TS.IFO", "VIDEO_TS.BUP"}) {
    const uint32_t fe = image.layout().file_fe.at(name);
    const uint32_t data = image.layout().file_data.at(name);
    // Four extents of genisoimage's largest size and the rest, one after the
    // other from the file's data: 4 GiB - 2 KiB in all.
    std::vector<UdfExtent> extents;
    uint64_t left = kClaimed;
    for (uint32_t at = data; left > 0; at += kGenisoimageExtent / kBlock) {
      const auto length = static_cast<uint32_t>(std::min<uint64_t>(left, kGenisoimageExtent));
      extents.push_back({at, length});
      left -= length;
    }
    image.put_block(image.layout().partition_start + fe,
                    udf_file_entry_block(5, kClaimed, AdKind::Short, extents, fe));
  }
  const std::string path = dir / "claims.iso";
  image.save(path);
  return path;
}

TEST(IfoBudget, StatedSizesOfFourGibDoNotRaiseTheBudget) {
  const std::string sample = authored_disc("sample").video_ts();
  const Bytes ifo = with_table(sample + "/VIDEO_TS.IFO", kVmgPtlMait, shared_parental_levels());
  TempDir dir;
  const std::string image = image_claiming_4_gib(dir, ifo);
  Crafted directory_case{"sparse", "VIDEO_TS", 0, ifo};
  auto disc = disc_with(directory_case);
  for (const char *extension : {".IFO", ".BUP"})
    ASSERT_EQ(::truncate(disc->file(std::string("VIDEO_TS") + extension).c_str(),
                         (off_t{1} << 32) - 2048),
              0);
  for (const std::string &root : {image, disc->root()}) {
    SCOPED_TRACE(root);
    {
      ReaderPtr reader = open_disc(root);
      ASSERT_NE(reader, nullptr);
      CaptureStderr err;
      EXPECT_EQ(ifoOpen(reader.get(), 0), nullptr);
      EXPECT_NE(err.release().find("claims tables larger than"), std::string::npos);
    }
#if !defined(__SANITIZE_ADDRESS__)
    const OpenCost cost = open_cost(root, 0);
    ASSERT_GE(cost.grown_kib, 0);
    EXPECT_LT(cost.grown_kib, 64 * 1024) << "grew by " << cost.grown_kib << " KiB";
#endif
  }
}

// All the information files open on one reader share one ceiling: the same
// crafted title set opened again and again, each within its own budget,
// stops being read once the reader holds 128 MiB of tables, and is read
// again once the others are closed.
TEST(IfoBudget, TheFilesOpenOnOneReaderShareOneCeiling) {
  const std::string sample = authored_disc("sample").video_ts();
  // Time maps that take close to the 16 MiB a file may hold: 240 maps of
  // 16,383 entries at one offset, in a table padded to over 1 MiB so that
  // the file's own budget is the full 16 MiB.
  constexpr uint32_t maps = 240, map_start = 8 + maps * 4, entries = 16383, padded = 1100000;
  ByteWriter w(padded);
  w.be16(0, maps).be32(4, padded - 1);
  for (uint32_t i = 0; i < maps; ++i) w.be32(8 + 4 * i, map_start);
  w.u8(map_start, 1).be16(map_start + 2, entries);
  auto disc =
      disc_with({"", "VTS_01_0", 1, with_table(sample + "/VTS_01_0.IFO", kVtsTmapt, w.bytes())});
  ReaderPtr reader = disc->open();
  std::vector<IfoPtr> open;
  CaptureStderr err;
  for (int i = 0; i < 12; ++i) {
    IfoPtr ifo(ifoOpen(reader.get(), 1));
    if (!ifo) break;
    ASSERT_NE(ifo->vts_tmapt, nullptr) << i;
    open.push_back(std::move(ifo));
  }
  EXPECT_GE(open.size(), 7u);
  EXPECT_LT(open.size(), 12u);
  EXPECT_NE(err.release().find("would take the tables of the information files open on this disc "
                               "past 134217728 bytes.\n"),
            std::string::npos);
  open.clear();
  IfoPtr again(ifoOpen(reader.get(), 1));
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->vts_tmapt, nullptr);
}

}  // namespace
}  // namespace kestrel
