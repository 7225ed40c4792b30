// The two consistency diagnostics: exact texts, repository-relative path.
#include "diagnostics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/capture.h"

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
