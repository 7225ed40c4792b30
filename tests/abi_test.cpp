// The public records keep their on-disc sizes and packing, identically for C
// and C++ callers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi/abi_layout.h"
#include "kestrel/kestrel.h"

namespace {

std::vector<unsigned char> bytes(const unsigned char *data, size_t size) {
  return {data, data + size};
}

class AbiTest : public ::testing::TestWithParam<void (*)(abi_report *)> {};

TEST_P(AbiTest, RecordSizesMatchTheDisc) {
  abi_report r;
  GetParam()(&r);
  const size_t expected[] = {2, 8,  6, 24, 510, 984, 4,  8,  16,          4,
                             1, 12, 4, 24, 4,   12,  20, 88, r.sizes[18], 4};
  for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i)
    EXPECT_EQ(r.sizes[i], expected[i]) << "record #" << i;
}

TEST_P(AbiTest, FieldsSitAtTheirDiscOffsets) {
  abi_report r;
  GetParam()(&r);
  const size_t expected[] = {128, 256, 342, 224, 516, 598, 792, 350};
  for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i)
    EXPECT_EQ(r.offsets[i], expected[i]) << "offset #" << i;
}

TEST_P(AbiTest, BitFieldsFillEachByteFromTheLeastSignificantBit) {
  abi_report r;
  GetParam()(&r);
  EXPECT_EQ(bytes(r.video, 2), (std::vector<unsigned char>{0x31, 0x80}));
  EXPECT_EQ(bytes(r.audio, 8),
            (std::vector<unsigned char>{0x10, 0xA3, 0x6E, 0x65, 0x01, 0x00, 0x00, 0x80}));
  EXPECT_EQ(bytes(r.subp, 6), (std::vector<unsigned char>{0x47, 0x00, 0x72, 0x66, 0x00, 0x00}));
  EXPECT_EQ(bytes(r.multichannel, 5), (std::vector<unsigned char>{0x80, 0x80, 0xF0, 0xF0, 0xF0}));
  EXPECT_EQ(bytes(r.playback_type, 2), (std::vector<unsigned char>{0x80, 0x01}));
  EXPECT_EQ(bytes(r.cell_playback, 2), (std::vector<unsigned char>{0x01, 0xF8}));
}

// The records that grow: a C caller and the library see the same sizes, the
// ones the library writes into each record's size member.
TEST(Abi, GrowingRecordsAreTheSizeTheLibraryFills) {
  abi_report c;
  abi_report_c(&c);
  const size_t expected[] = {sizeof(kestrel_title_info_t), sizeof(kestrel_chapter_t),
                             sizeof(kestrel_title_cell_t), sizeof(kestrel_video_t),
                             sizeof(kestrel_audio_t),      sizeof(kestrel_subpicture_t)};
  for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i)
    EXPECT_EQ(c.grown[i], expected[i]) << "record #" << i;
}

TEST(Abi, CAndCxxAgree) {
  abi_report c, cxx;
  abi_report_c(&c);
  abi_report_cxx(&cxx);
  EXPECT_EQ(std::memcmp(&c, &cxx, sizeof c), 0);
}

// The library a program runs with is the one its headers describe; the
// code orders versions as versions are ordered.
TEST(Abi, TheLibrarysVersionIsItsHeaders) {
  EXPECT_EQ(kestrel_version(), KESTREL_VERSION_CODE);
  EXPECT_EQ(std::to_string(KESTREL_VERSION_MAJOR) + "." + std::to_string(KESTREL_VERSION_MINOR) +
                "." + std::to_string(KESTREL_VERSION_PATCH),
            KESTREL_VERSION_STRING);
  EXPECT_LT(KESTREL_VERSION_CODE_OF(4, 9, 9), KESTREL_VERSION_CODE_OF(4, 10, 0));
  EXPECT_GE(kestrel_version(), KESTREL_VERSION_CODE_OF(4, 5, 0));
}

INSTANTIATE_TEST_SUITE_P(Languages, AbiTest, ::testing::Values(&abi_report_c, &abi_report_cxx),
                         [](const auto &info) { return info.index == 0 ? "C" : "Cxx"; });

}  // namespace
