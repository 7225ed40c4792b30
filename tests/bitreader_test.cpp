// The exported bit reader: most significant bit first, no byte touched
// beyond the last bit asked for.
#include "kestrel/bitreader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <vector>

namespace {

// Reads all widths from one state, so each field starts at the bit where the previous one ended.
std::vector<uint32_t> read_widths(const std::vector<uint8_t> &bytes,
                                  const std::vector<uint32_t> &widths) {
  bitstream_state_t state;
  EXPECT_EQ(kestrel_getbits_init(&state, bytes.data()), 1);
  std::vector<uint32_t> values;
  for (uint32_t width : widths) values.push_back(kestrel_getbits(&state, width));
  return values;
}

TEST(BitReader, FieldsComeMostSignificantBitFirst) {
  const struct {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> widths, values;
  } cases[] = {
      {{0xA5, 0x0F}, {1, 3, 4, 8}, {1, 2, 5, 0x0F}},
      {{0xA5, 0x0F}, {4, 8, 4}, {0xA, 0x50, 0xF}},
      {{0xA5, 0x0F}, {16}, {0xA50F}},
      {{0x12, 0x34, 0x56, 0x78}, {32}, {0x12345678}},
      // 32 bits starting 3 bits into a byte span five bytes.
      {{0xFF, 0x12, 0x34, 0x56, 0x78}, {3, 32}, {7, 0xF891A2B3}},
      {{0x7F, 0xF0}, {2, 10, 4}, {1, 1023, 0}},
      {{0xA5}, {0, 3, 0, 5, 0}, {0, 5, 0, 5, 0}},
  };
  for (const auto &c : cases) EXPECT_EQ(read_widths(c.bytes, c.widths), c.values);
}

TEST(BitReader, ZeroBitsAndByteBoundariesLeaveTheStateAsExpected) {
  const uint8_t bytes[] = {0xA5, 0x0F, 0x33};
  bitstream_state_t state;
  ASSERT_EQ(kestrel_getbits_init(&state, bytes), 1);
  EXPECT_EQ(kestrel_getbits(&state, 0), 0u);
  EXPECT_EQ(state.byte_position, 0u);
  EXPECT_EQ(state.bit_position, 0u);
  kestrel_getbits(&state, 3);
  // Three bits into the first byte, a zero-width read must keep the cached byte as well as both
  // positions, so all three are compared with this copy.
  const bitstream_state_t inside = state;
  EXPECT_EQ(kestrel_getbits(&state, 0), 0u);
  EXPECT_EQ(state.byte_position, inside.byte_position);
  EXPECT_EQ(state.bit_position, inside.bit_position);
  EXPECT_EQ(state.byte, inside.byte);
  kestrel_getbits(&state, 13);  // ends exactly at a byte boundary
  EXPECT_EQ(state.bit_position, 0u);
  EXPECT_EQ(state.byte_position, 2u);
}

// The state starts zeroed, so the null start checked at the end shows that a refused call stored
// no pointer in it.
TEST(BitReader, StartingNeedsAStateAndABuffer) {
  const uint8_t byte = 1;
  bitstream_state_t state{};
  EXPECT_EQ(kestrel_getbits_init(&state, nullptr), 0);
  EXPECT_EQ(kestrel_getbits_init(nullptr, &byte), 0);
  EXPECT_EQ(state.start, nullptr);
}

TEST(BitReader, NeverTouchesTheByteAfterTheLastBitRequested) {
  // Two bytes at the very end of a page whose successor is inaccessible.
  const long page = ::sysconf(_SC_PAGESIZE);
  void *mapping =
      ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  auto *base = static_cast<uint8_t *>(mapping);
  // With the second page unreadable, even a one-byte look-ahead faults and kills the test instead
  // of passing unnoticed.
  ASSERT_EQ(::mprotect(base + page, page, PROT_NONE), 0);
  uint8_t *end = base + page;
  end[-2] = 0xAB;
  end[-1] = 0xCD;
  // Every list adds up to 16 bits, ending exactly at the page's last byte; {15, 1} leaves a single
  // bit for the final read.
  for (const std::vector<uint32_t> &widths :
       std::vector<std::vector<uint32_t>>{{16}, {4, 12}, {3, 5, 8}, {15, 1}}) {
    bitstream_state_t state;
    ASSERT_EQ(kestrel_getbits_init(&state, end - 2), 1);
    uint32_t value = 0;
    // Joins the fields again, first one highest: 0xA, then 0xBCD, gives 0xABCD. The shift stays
    // defined because no width here reaches 32.
    for (uint32_t w : widths) value = (value << w) | kestrel_getbits(&state, w);
    EXPECT_EQ(value, 0xABCDu);
  }
  ::munmap(mapping, 2 * page);
}

TEST(BitReaderDeathTest, MoreThan32BitsEndsTheProcess) {
  const uint8_t bytes[8] = {};
  bitstream_state_t state;
  kestrel_getbits_init(&state, bytes);
  EXPECT_EQ(kestrel_getbits(&state, 32), 0u);
  // The call runs in a child process, so the abort does not end the test program. The empty
  // pattern accepts whatever is written to stderr.
  EXPECT_EXIT(kestrel_getbits(&state, 33), ::testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
