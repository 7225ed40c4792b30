// The two consistency diagnostics: exact texts, repository-relative path.
#include "util/diagnostics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "support/capture.h"
#include "support/handles.h"
#include "support/ifo_builder.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using test::CaptureStderr;

struct packed_bits {
  unsigned int zero1 : 7;
  unsigned int flag : 1;
};

TEST(Diagnostics, ZeroCheckPrintsEveryByteOfTheField) {
  struct {
    uint8_t zero_1[3];
  } table = {{0x00, 0xAB, 0x01}};
  CaptureStderr err;
  const int line = __LINE__ + 1;
  CHECK_ZERO(table.zero_1);
  EXPECT_EQ(err.release(), "*** Zero check failed in tests/diagnostics_test.cpp:" +
                               std::to_string(line) + "\n    for table.zero_1 = 0x00ab01\n");
}

TEST(Diagnostics, BitFieldZeroCheckPrintsTheValue) {
  packed_bits bits{0x5A, 1};
  CaptureStderr err;
  const int line = __LINE__ + 1;
  CHECK_ZERO_BITS(bits.zero1);
  EXPECT_EQ(err.release(), "*** Zero check failed in tests/diagnostics_test.cpp:" +
                               std::to_string(line) + "\n    for bits.zero1 = 0x5a\n");
}

TEST(Diagnostics, ValueCheckPrintsTheCondition) {
  const uint32_t last_sector = 0;
  CaptureStderr err;
  const int line = __LINE__ + 1;
  CHECK_VALUE(last_sector != 0);
  EXPECT_EQ(err.release(), "\n*** libkestrel: CHECK_VALUE failed in tests/diagnostics_test.cpp:" +
                               std::to_string(line) + " ***\n*** for last_sector != 0 ***\n\n");
}

TEST(Diagnostics, PassingChecksPrintNothing) {
  struct {
    uint8_t zero_1[4];
  } table = {};
  packed_bits bits{0, 1};
  CaptureStderr err;
  CHECK_ZERO(table.zero_1);
  CHECK_ZERO_BITS(bits.zero1);
  CHECK_VALUE(bits.flag == 1);
  EXPECT_EQ(err.release(), "");
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// The information-file reader is split over many sources, but its diagnostics
// name the one file its public layout promises.  Damaged information files
// (the fuzz corpus) reach the checks of every table family.
TEST(Diagnostics, InformationFileChecksNameTheReadersPublicSource) {
  namespace fs = std::filesystem;
  // The tests run from the source tree.
  const char *source = std::getenv("KESTREL_SOURCE_DIR");
  const fs::path corpus = fs::path(source != nullptr ? source : ".") / "fuzz/corpus/fuzz_ifo";
  test::TempDir dir;
  std::set<std::string> places, conditions;
  for (const auto &entry : fs::directory_iterator(corpus)) {
    const std::vector<uint8_t> bytes = test::read_file(entry.path().string());
    test::build_tree(dir.path(),
                     {{"VIDEO_TS/VIDEO_TS.IFO", bytes, 0}, {"VIDEO_TS/VTS_01_0.IFO", bytes, 0}});
    test::ReaderPtr reader = test::open_disc(dir.str());
    CaptureStderr err;
    for (int title : {0, 1}) ifoClose(ifoOpen(reader.get(), title));
    const std::string said = err.release();
    const std::regex check(R"(failed in ([^:]+):[0-9]+( \*\*\*)?\n(    |\*\*\* )for ([^\n]*))");
    for (auto m = std::sregex_iterator(said.begin(), said.end(), check);
         m != std::sregex_iterator(); ++m) {
      places.insert((*m)[1]);
      conditions.insert((*m)[4]);
    }
  }
  EXPECT_EQ(places, std::set<std::string>{"src/ifo_read.cpp"});
  // Checks of the management tables, program chains, their tables and the
  // title, parental and time map tables all appear.
  EXPECT_GT(conditions.size(), 20u);
}

// A crafted file can break one rule in every one of its records: the tables
// of one file write their first 20 diagnostics, then one line with the
// count of the rest.
TEST(Diagnostics, TheChecksOfOneFileStopAfterTwentyWithACount) {
  constexpr uint32_t countries = 1000, level_start = 8 + countries * 8, level_bytes = 32;
  test::ByteWriter w(level_start + level_bytes);
  w.be16(0, countries).be16(2, 1).be32(4, level_start + level_bytes - 1);
  for (uint32_t i = 0; i < countries; ++i)
    w.u8(8 + 8 * i, 'U').u8(9 + 8 * i, 'S').be16(10 + 8 * i, 0xFFFF).be16(12 + 8 * i, level_start);
  test::CopiedDisc disc(test::authored_disc("sample").video_ts());
  test::write_file(disc.file("VIDEO_TS.IFO"),
                   test::with_table(disc.file("VIDEO_TS.IFO"), test::kVmgPtlMait, w.bytes()));
  test::ReaderPtr reader = disc.open();
  CaptureStderr err;
  test::IfoPtr vmg(ifoOpen(reader.get(), 0));
  ASSERT_NE(vmg, nullptr);
  ASSERT_NE(vmg->ptl_mait, nullptr);
  const std::string said = err.release();
  std::size_t shown = 0;
  for (const char *check : {"*** Zero check failed", "CHECK_VALUE failed"})
    for (std::size_t at = 0; (at = said.find(check, at)) != std::string::npos; ++at) ++shown;
  EXPECT_EQ(shown, 20u) << said;
  // 1,002 in all: the table's sector lies past the management table's last
  // sector, more than 99 countries, and a zero check per country.
  const std::string last =
      "libkestrel: VIDEO_TS.IFO: 982 more check diagnostics of its tables were not shown.\n";
  ASSERT_GE(said.size(), last.size());
  EXPECT_EQ(said.substr(said.size() - last.size()), last);
}

}  // namespace
}  // namespace kestrel
