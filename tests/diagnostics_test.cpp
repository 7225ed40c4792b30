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
#include "support/temp_dir.h"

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

}  // namespace
}  // namespace kestrel
