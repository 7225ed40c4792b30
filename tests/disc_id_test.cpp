// The disc identifier and the volume labels.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/handles.h"
#include "support/ifo_builder.h"
#include "support/logged.h"
#include "support/memory_stream.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/udf_builder.h"
#include "util/md5.h"

namespace kestrel {
namespace {

using namespace kestrel::test;
namespace fs = std::filesystem;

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

// A title set whose information file is there but cannot be opened must not
// be digested as if it were absent: the identifier would be wrong and stable.
TEST(DiscId, AnInformationFileThatIsThereButUnreadableFailsTheIdentifier) {
  struct Case {
    const char *label;
    std::function<void(const std::string &path)> replace;
  } cases[] = {
      {"a directory", [](const std::string &path) { fs::create_directory(path); }},
      // A FIFO would block an open that waits for a writer.
      {"a FIFO", [](const std::string &path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"a dangling link", [](const std::string &path) { fs::create_symlink("nowhere", path); }},
  };
  for (const Case &c : cases) {
    CopiedDisc disc(authored_disc("sample").video_ts());
    disc.remove("VTS_02_0.IFO");
    c.replace(disc.file("VTS_02_0.IFO"));
    CaptureStderr err;
    int32_t result = 0;
    disc_id(disc.root(), &result);
    const std::string said = err.release();
    EXPECT_EQ(result, -1) << c.label;
    EXPECT_NE(said.find("libkestrel: DVDDiscId, failed to open the information file of title "
                        "set 2!\n"),
              std::string::npos)
        << c.label << ": " << said;
  }
}

TEST(DiscId, AScatteredInformationFileOnAnImageFailsTheIdentifier) {
  // The sample disc's information files on a built image, where the file
  // entry of VTS_02_0.IFO can be rewritten.
  const DiscFacts &sample = authored_disc("sample");
  UdfOptions options;
  for (const auto &entry : fs::directory_iterator(sample.video_ts())) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".IFO")) options.files.emplace_back(name, read_file(entry.path()), 0);
  }
  UdfImage built = UdfImage::build(options);
  TempDir dir;
  built.save(dir / "sound.iso");
  int32_t result = -1;
  EXPECT_EQ(disc_id(dir / "sound.iso", &result), sample.value("ifo.md5"));
  EXPECT_EQ(result, 0);

  const UdfLayout &l = built.layout();
  const uint32_t data = l.file_data.at("VTS_02_0.IFO");
  const uint32_t size = static_cast<uint32_t>(sample.file("VTS_02_0.IFO")->size);
  built.put_block(
      l.partition_start + l.file_fe.at("VTS_02_0.IFO"),
      udf_file_entry_block(5, size, AdKind::Short, {{data, kBlock}, {data + 2, size - kBlock}}, 0));
  built.save(dir / "scattered.iso");
  CaptureStderr err;
  disc_id(dir / "scattered.iso", &result);
  const std::string said = err.release();
  EXPECT_EQ(result, -1);
  EXPECT_NE(said.find("libkestrel: DVDDiscId, failed to open the information file of title set "
                      "2!\n"),
            std::string::npos)
      << said;
}

// A stream may say it ends before it does.  The identifier then takes an
// information file that runs past that end as unreadable, but its reads
// arrive, and it is digested after all: the identifier is the disc's.  The
// file is larger than the copy an image keeps of a small file, so it is read
// for the digest.
TEST(DiscId, AStreamThatUnderstatesItsSizeStillGivesTheDisc) {
  const DiscFacts &sample = authored_disc("sample");
  UdfOptions options;
  md5_ctx_t ctx;
  md5_init(&ctx);
  for (const char *name : {"VIDEO_TS.IFO", "VTS_01_0.IFO", "VTS_02_0.IFO"}) {
    std::vector<uint8_t> bytes = read_file(fs::path(sample.video_ts()) / name);
    if (std::string(name) == "VTS_02_0.IFO") bytes.resize(80 * kBlock, 0x5A);
    md5_update(&ctx, bytes.data(), bytes.size());
    options.files.emplace_back(name, bytes, 0);
  }
  md5_finish(&ctx);
  UdfImage built = UdfImage::build(options);
  const std::vector<uint8_t> image = built.bytes();
  MemoryStream stream;
  stream.bytes = &image;
  // The stream says it ends after the first block of VTS_02_0.IFO.
  const UdfLayout &l = built.layout();
  stream.stated_size = (int64_t{l.partition_start} + l.file_data.at("VTS_02_0.IFO") + 1) * kBlock;
  ASSERT_LT(stream.stated_size, static_cast<int64_t>(image.size()));
  stream_callbacks_t callbacks = stream.callbacks();
  ReaderPtr reader(open_reader_stream(&stream, &callbacks));
  ASSERT_NE(reader, nullptr);
  unsigned char id[16] = {};
  EXPECT_EQ(DVDDiscID(reader.get(), id), 0);
  EXPECT_EQ(hex(id, 16), hex(ctx.buffer, 16));
}

TEST(DiscId, FailuresAndNullArguments) {
  unsigned char id[16] = {7};
  // 0 would tell the caller that an identifier was written.
  EXPECT_EQ(DVDDiscID(nullptr, id), -1);
  ReaderPtr reader = open_disc(authored_disc("sample").image());
  EXPECT_EQ(DVDDiscID(reader.get(), nullptr), -1);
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
  EXPECT_EQ(DVDISOVolumeInfo(nullptr, label, sizeof label, nullptr, 0), -1);
  EXPECT_EQ(DVDUDFVolumeInfo(nullptr, label, sizeof label, nullptr, 0), -1);
}

// VIDEO_TS.IFO at the disc's top level and a VIDEO_TS directory that can be
// entered but not listed: whether the title sets are there cannot be told,
// and the identifier fails instead of leaving them out.
TEST(DiscId, ADirectoryThatCannotBeListedFailsTheIdentifier) {
  CopiedDisc disc(authored_disc("sample").video_ts());
  ASSERT_EQ(::rename(disc.file("VIDEO_TS.IFO").c_str(), (disc.root() + "/VIDEO_TS.IFO").c_str()),
            0);
  const std::string said = with_unlistable_directory(disc.root() + "/VIDEO_TS", [&] {
    CaptureStderr err;
    int32_t result = 0;
    disc_id(disc.root(), &result);
    return std::to_string(result) + "|" + err.release();
  });
  EXPECT_EQ(said.substr(0, 3), "-1|") << said;
  EXPECT_NE(said.find("libkestrel: DVDDiscId, could not list the directory of title set 1!\n"),
            std::string::npos)
      << said;
}

}  // namespace
}  // namespace kestrel
