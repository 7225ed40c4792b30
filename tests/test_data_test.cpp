// The test material is sound: the authored discs open in both forms and agree
// with the facts recorded when they were made; the image builder writes UDF
// volumes that udfinfo recognises.
#include "support/test_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "io/disc_reader.h"
#include "kestrel/disc_reader.h"
#include "support/handles.h"
#include "support/logged.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/udf_builder.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

// Both forms go through the same open_reader call, and is_image tells which way the reader took
// the path: 1 for the image, 0 for the directory. The null checks are ASSERTs because the next
// line dereferences the reader.
TEST(TestData, AuthoredDiscsOpenAsImageAndAsDirectory) {
  for (const DiscFacts &disc : authored_discs()) {
    ReaderPtr image(open_reader(disc.image().c_str()));
    ASSERT_NE(image, nullptr) << disc.name;
    EXPECT_EQ(image->is_image, 1);
    ReaderPtr directory(open_reader(disc.directory().c_str()));
    ASSERT_NE(directory, nullptr) << disc.name;
    EXPECT_EQ(directory->is_image, 0);
  }
}

TEST(TestData, AuthoredDiscsMatchTheirFacts) {
  for (const DiscFacts &disc : authored_discs()) {
    SCOPED_TRACE(disc.name);
    EXPECT_EQ(fs::file_size(disc.image()), std::stoull(disc.value("image.size")));
    // Read whole, once per disc, so that every file below can be compared with its slice in
    // memory.
    const auto image = read_file(disc.image());
    size_t files_on_disk = 0;
    for (const auto &entry : fs::directory_iterator(disc.video_ts())) {
      (void)entry;
      ++files_on_disk;
    }
    // The loop below looks up only the files the facts name; this count is what notices an extra
    // one in the directory.
    EXPECT_EQ(files_on_disk, disc.files.size());
    for (const FileFact &f : disc.files) {
      // The directory holds the file with the recorded size, and the image
      // holds the same bytes at the recorded extent.
      const auto bytes = read_file(disc.video_ts() + "/" + f.name);
      ASSERT_EQ(bytes.size(), f.size) << f.name;
      // The extent is a block number counted from the start of the image: block 300 begins at byte
      // 614400. The cast comes before the multiplication, since a 32-bit product would wrap from
      // block 2097152 (4 GiB) on.
      const size_t at = static_cast<size_t>(f.extent) * kBlock;
      // This must stop the test, not just record a failure: std::equal is given no end for the
      // image, so it would read past it.
      ASSERT_LE(at + bytes.size(), image.size()) << f.name;
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image.begin() + static_cast<long>(at)))
          << f.name;
    }
    EXPECT_EQ(disc.titles.size(), std::stoul(disc.value("titles")));
  }
}

TEST(TestData, EveryAuthoredTitleSetHasItsFiles) {
  for (const DiscFacts &disc : authored_discs()) {
    const int sets = std::stoi(disc.value("title_sets"));
    // Title sets count from 1, and %02d pads the number to two digits: set 3 needs VTS_03_0.IFO
    // and VTS_03_1.VOB.
    for (int vts = 1; vts <= sets; ++vts) {
      char name[32];
      std::snprintf(name, sizeof name, "VTS_%02d_0.IFO", vts);
      EXPECT_NE(disc.file(name), nullptr) << disc.name << " " << name;
      std::snprintf(name, sizeof name, "VTS_%02d_1.VOB", vts);
      EXPECT_NE(disc.file(name), nullptr) << disc.name << " " << name;
    }
  }
  EXPECT_NE(authored_disc("many").file("VTS_10_0.IFO"), nullptr);
}

TEST(TestData, RealDiscsHoldMatchingInformationFilesAndBackups) {
  for (const DiscFacts &disc : real_discs()) {
    // With no files listed, the loop below would pass without comparing anything.
    ASSERT_FALSE(disc.files.empty());
    for (const FileFact &f : disc.files) {
      const auto ifo = read_file(disc.video_ts() + "/" + f.name);
      EXPECT_EQ(ifo.size(), f.size) << disc.name << " " << f.name;
      std::string bup = f.name;
      // Swaps the last three characters, so VTS_01_0.IFO becomes VTS_01_0.BUP; a name shorter than
      // three would make replace throw.
      bup.replace(bup.size() - 3, 3, "BUP");
      EXPECT_EQ(read_file(disc.video_ts() + "/" + bup), ifo) << disc.name << " " << bup;
    }
  }
}

TEST(TestData, BuilderImagesAreRecognisedByUdfinfo) {
  if (shell_output("command -v udfinfo").empty()) GTEST_SKIP() << "udfinfo is not installed";
  TempDir dir;
  UdfOptions options;
  options.volume_identifier = "BUILT_LABEL";
  options.logical_volume_identifier = "BUILT_LABEL";
  // One file with its own bytes, ending partway through its third block, and one without data,
  // which the builder fills with 6144 zero bytes.
  options.files = {{"VIDEO_TS.IFO", Bytes(5000, 0x11), 0}, {"VTS_01_1.VOB", {}, 3 * kBlock}};
  const UdfImage image = UdfImage::build(options);
  image.save(dir / "built.iso");
  const std::string info = shell_output("udfinfo '" + (dir / "built.iso") + "' 2>&1");
  // The newline in each pattern ends the value, so numfiles=2 cannot match numfiles=20.
  EXPECT_NE(info.find("label=BUILT_LABEL\n"), std::string::npos) << info;
  EXPECT_NE(info.find("vid=BUILT_LABEL\n"), std::string::npos) << info;
  EXPECT_NE(info.find("numfiles=2\n"), std::string::npos) << info;
}

}  // namespace
}  // namespace kestrel::test
