// The disc identifier and the volume labels.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "md5.h"
#include "support/capture.h"
#include "support/handles.h"
#include "support/ifo_builder.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using namespace kestrel::test;

std::string hex(const unsigned char *bytes, size_t size) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

std::string disc_id(const std::string &path, int32_t *result = nullptr) {
  ReaderPtr reader = open_disc(path);
  unsigned char id[16] = {};
  const int32_t r = DVDDiscID(reader.get(), id);
  if (result) *result = r;
  return hex(id, 16);
}

TEST(DiscId, IsTheDigestOfTheInformationFilesInTitleOrder) {
  for (const DiscFacts &disc : authored_discs()) {
    // With more than nine title sets only the first nine are digested.
    const std::string expected = disc.value("ifo.md5.first10");
    int32_t result = -1;
    EXPECT_EQ(disc_id(disc.image(), &result), expected) << disc.name;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(disc_id(disc.directory()), expected) << disc.name;
  }
  EXPECT_NE(authored_disc("many").value("ifo.md5"), authored_disc("many").value("ifo.md5.first10"));
}

TEST(DiscId, AMissingTitleSetIsLeftOut) {
  CopiedDisc disc(authored_disc("sample").video_ts());
  disc.remove("VTS_02_0.IFO");
  md5_ctx_t ctx;
  md5_init(&ctx);
  for (const char *name : {"VIDEO_TS.IFO", "VTS_01_0.IFO"}) {
    const auto bytes = read_file(disc.file(name));
    md5_update(&ctx, bytes.data(), bytes.size());
  }
  md5_finish(&ctx);
  CaptureStderr err;
  int32_t result = -1;
  EXPECT_EQ(disc_id(disc.root(), &result), hex(ctx.buffer, 16));
  EXPECT_EQ(result, 0);
  err.release();
}

TEST(DiscId, FailuresAndNullArguments) {
  unsigned char id[16] = {7};
  EXPECT_EQ(DVDDiscID(nullptr, id), 0);
  ReaderPtr reader = open_disc(authored_disc("sample").image());
  EXPECT_EQ(DVDDiscID(reader.get(), nullptr), 0);
  EXPECT_EQ(id[0], 7);
  TempDir empty;
  ReaderPtr nothing = open_disc(empty.str());
  CaptureStderr err;
  EXPECT_EQ(DVDDiscID(nothing.get(), id), -1);
  const std::string messages = err.release();
  const std::string last = "libkestrel: DVDDiscId, failed to open VMG IFO!\n";
  ASSERT_GE(messages.size(), last.size());
  EXPECT_EQ(messages.substr(messages.size() - last.size()), last);
}

TEST(VolumeInfo, IsoLabelsEndAtTheirFirstSpace) {
  struct Case {
    const char *disc;
    uint32_t size;
    std::string label;
  } cases[] = {
      {"sample", 33, "KESTREL_SAMPLE"},
      {"sample", 10, "KESTREL_S"},
      {"sample", 1, ""},
      {"ntsc", 33, "NTSC"},  // "NTSC WIDE"
  };
  for (const Case &c : cases) {
    ReaderPtr reader = open_disc(authored_disc(c.disc).image());
    std::vector<char> label(c.size + 4, '#');
    ASSERT_EQ(DVDISOVolumeInfo(reader.get(), label.data(), c.size, nullptr, 0), 0);
    EXPECT_EQ(std::string(label.data()), c.label) << c.disc << " " << c.size;
  }
  ReaderPtr reader = open_disc(authored_disc("sample").image());
  std::vector<unsigned char> set(200, 0xEE);
  ASSERT_EQ(DVDISOVolumeInfo(reader.get(), nullptr, 0, set.data(), 200), 0);
  const std::string expected = authored_disc("sample").value("iso.volume_set_id");
  EXPECT_EQ(std::string(set.begin(), set.begin() + static_cast<long>(expected.size())), expected);
  EXPECT_EQ(set[127], ' ');  // padded with spaces to 128 bytes
  EXPECT_EQ(set[128], 0xEE);
}

TEST(VolumeInfo, UdfLabelsComeFromThePrimaryVolumeDescriptor) {
  for (const DiscFacts &disc : authored_discs()) {
    ReaderPtr reader = open_disc(disc.image());
    char label[33];
    unsigned char set[128];
    ASSERT_EQ(DVDUDFVolumeInfo(reader.get(), label, sizeof label, set, sizeof set), 0);
    EXPECT_EQ(std::string(label), disc.value("udf.vid"));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(set) + 1, 16), disc.value("udf.fullvsid"));
  }
}

TEST(VolumeInfo, DirectoriesAndNullReaders) {
  ReaderPtr directory = open_disc(authored_disc("sample").directory());
  char label[33];
  CaptureStderr err;
  EXPECT_EQ(DVDISOVolumeInfo(directory.get(), label, sizeof label, nullptr, 0), -1);
  EXPECT_EQ(DVDUDFVolumeInfo(directory.get(), label, sizeof label, nullptr, 0), -1);
  EXPECT_EQ(err.release(), "");
  EXPECT_EQ(DVDISOVolumeInfo(nullptr, label, sizeof label, nullptr, 0), 0);
  EXPECT_EQ(DVDUDFVolumeInfo(nullptr, label, sizeof label, nullptr, 0), -1);
}

}  // namespace
}  // namespace kestrel
