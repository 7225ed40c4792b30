// UDF volume recognition and path lookup, on authored images and on images
// built with one structure changed.
#include "kestrel/udf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "io/disc_reader.h"
#include "support/capture.h"
#include "support/handles.h"
#include "support/memory_stream.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/udf_builder.h"
#include "udf/udf_reader.h"

namespace kestrel {
namespace {

using namespace kestrel::test;

struct Found {
  uint32_t block;
  uint32_t size;
};

Found find(disc_reader_t *reader, const std::string &path) {
  uint32_t size = 12345;
  const uint32_t block = UDFFindFile(reader, path.c_str(), &size);
  return {block, size};
}

std::string volume_identifier(disc_reader_t *reader, unsigned size = 64, int *used = nullptr) {
  std::vector<char> text(size + 1, '#');
  const int n = UDFGetVolumeIdentifier(reader, text.data(), size);
  if (used) *used = n;
  return n ? std::string(text.data()) : "<failed>";
}

// A small sound disc: the usual VIDEO_TS files with recognisable contents.
UdfOptions sample_options() {
  UdfOptions options;
  options.files = {{"VIDEO_TS.IFO", Bytes(12288, 0x01), 0},
                   {"VIDEO_TS.BUP", Bytes(12288, 0x02), 0},
                   {"VTS_01_0.IFO", Bytes(6000, 0x03), 0},
                   {"VTS_01_1.VOB", {}, 5 * kBlock}};
  return options;
}

class Image {
 public:
  explicit Image(const UdfImage &image) : path_(dir_ / "disc.iso") { image.save(path_); }
  ReaderPtr open() const { return open_disc(path_); }

 private:
  TempDir dir_;
  std::string path_;
};

// ---- Authored discs ----------------------------------------------------------

TEST(UdfAuthored, EveryFileIsFoundAtItsRecordedExtent) {
  for (const DiscFacts &disc : authored_discs()) {
    ReaderPtr reader = open_disc(disc.image());
    ASSERT_NE(reader, nullptr);
    for (const FileFact &f : disc.files) {
      const Found found = find(reader.get(), "/VIDEO_TS/" + f.name);
      EXPECT_EQ(found.block, f.extent) << disc.name << " " << f.name;
      EXPECT_EQ(found.size, f.size) << disc.name << " " << f.name;
    }
  }
}

TEST(UdfAuthored, LabelsAreThoseUdfinfoReported) {
  for (const DiscFacts &disc : authored_discs()) {
    ReaderPtr reader = open_disc(disc.image());
    EXPECT_EQ(volume_identifier(reader.get()), disc.value("udf.vid")) << disc.name;
    uint8_t set[128];
    EXPECT_EQ(UDFGetVolumeSetIdentifier(reader.get(), set, sizeof set), 128);
    const std::string fullvsid = disc.value("udf.fullvsid");
    ASSERT_EQ(set[0], 8) << disc.name;  // one byte per character
    EXPECT_EQ(std::string(reinterpret_cast<char *>(set + 1), fullvsid.size()), fullvsid);
  }
}

TEST(UdfAuthored, PathsIgnoreCaseAndEmptyComponents) {
  const DiscFacts &disc = authored_disc("sample");
  ReaderPtr reader = open_disc(disc.image());
  const FileFact &ifo = *disc.file("VTS_01_0.IFO");
  for (const char *path : {"/VIDEO_TS/VTS_01_0.IFO", "/video_ts/vts_01_0.ifo",
                           "VIDEO_TS/VTS_01_0.IFO", "//VIDEO_TS//VTS_01_0.IFO/"}) {
    const Found found = find(reader.get(), path);
    EXPECT_EQ(found.block, ifo.extent) << path;
    EXPECT_EQ(found.size, ifo.size) << path;
  }
  // Anything after the first 2047 characters is not part of the path.
  std::string long_path = "/VIDEO_TS/VTS_01_0.IFO";
  long_path.append(2047 - long_path.size(), '/');
  EXPECT_EQ(find(reader.get(), long_path + "MISSING").block, ifo.extent);

  const Found missing = find(reader.get(), "/VIDEO_TS/VTS_09_0.IFO");
  EXPECT_EQ(missing.block, 0u);
  EXPECT_EQ(missing.size, 0u);
}

TEST(UdfAuthored, TheMkudffsVolumeGivesItsLabelButNoFiles) {
  ReaderPtr reader = open_disc(data_dir() + "/mkudffs.img");
  ASSERT_NE(reader, nullptr);
  std::ifstream facts(source_data_dir() + "/mkudffs.facts");
  std::string line, vid;
  while (std::getline(facts, line))
    if (line.rfind("udf.vid ", 0) == 0) vid = line.substr(8);
  EXPECT_EQ(volume_identifier(reader.get()), vid);
  CaptureStderr err;
  EXPECT_EQ(find(reader.get(), "/VIDEO_TS/VIDEO_TS.IFO").block, 0u);
  EXPECT_EQ(err.release(), "");
}

TEST(UdfAuthored, ADirectoryReaderHasNoVolume) {
  ReaderPtr reader = open_disc(authored_disc("sample").directory());
  CaptureStderr err;
  EXPECT_EQ(find(reader.get(), "/VIDEO_TS/VIDEO_TS.IFO").block, 0u);
  EXPECT_EQ(volume_identifier(reader.get()), "<failed>");
  uint8_t set[128];
  EXPECT_EQ(UDFGetVolumeSetIdentifier(reader.get(), set, 128), 0);
  EXPECT_EQ(err.release(),
            "libkestrel: Fatal error in block read.\n"
            "libkestrel: Fatal error in block read.\n"
            "libkestrel: Fatal error in block read.\n");
}

// ---- Volume recognition on built images ---------------------------------------

TEST(UdfVolume, BuiltImagesResolveLikeTheirLayout) {
  UdfImage built = UdfImage::build(sample_options());
  const UdfLayout l = built.layout();
  Image image(built);
  ReaderPtr reader = image.open();
  for (const UdfFile &f : sample_options().files) {
    const Found found = find(reader.get(), "/VIDEO_TS/" + f.name);
    EXPECT_EQ(found.block, l.partition_start + l.file_data.at(f.name)) << f.name;
    EXPECT_EQ(found.size, f.data.empty() ? f.size : f.data.size()) << f.name;
  }
  const Found root = find(reader.get(), "/");
  EXPECT_EQ(root.block, l.partition_start + l.root_dir);
  EXPECT_EQ(root.size, l.root_dir_size);
  EXPECT_EQ(volume_identifier(reader.get()), "KESTREL_TEST");
}

TEST(UdfVolume, TheReserveSequenceStandsInForADamagedMainOne) {
  UdfImage built = UdfImage::build(sample_options());
  const UdfLayout l = built.layout();
  // Main primary volume descriptor unrecognisable, reserve one with its own label.
  poke16(built.block(l.primary_volume), 0, 0x99);
  built.put_block(l.primary_volume + 16,
                  udf_primary_volume_block(dstring_field("RESERVE", 32), dstring_field("SET", 128),
                                           l.primary_volume + 16));
  // Main partition descriptor gone too: the reserve one is found.
  poke16(built.block(l.partition), 0, 0x99);
  Image image(built);
  ReaderPtr reader = image.open();
  EXPECT_EQ(volume_identifier(reader.get()), "RESERVE");
  EXPECT_EQ(find(reader.get(), "/VIDEO_TS/VTS_01_0.IFO").block,
            l.partition_start + l.file_data.at("VTS_01_0.IFO"));
}

// A scratch where the volume descriptors lie: the volume records them twice,
// and its anchor three times, so that one damaged place does not lose it.
// Unreadable blocks of the main sequence send the reader to the reserve one;
// an anchor at block 256 that cannot be read, or holds something else (a
// rescued image has zeros where a block never read), to the copies at the
// end of the volume.
TEST(UdfVolume, OneDamagedPlaceDoesNotLoseTheVolume) {
  struct Case {
    const char *label;
    std::vector<std::pair<uint64_t, uint64_t>> unreadable;
    void (*damage)(UdfImage &);
  } cases[] = {
      {"main sequence unreadable", {{32, 37}}, nullptr},
      {"main sequence's last blocks unreadable", {{36, 47}}, nullptr},
      {"anchor unreadable", {{256, 256}}, nullptr},
      {"anchor zeroed", {}, [](UdfImage &b) { b.put_block(256, Bytes(kBlock, 0)); }},
      // Only the copy 256 blocks before the end is left.
      {"anchor and last block unreadable, a copy at N-256",
       {{256, 256}},
       [](UdfImage &b) {
         const UdfLayout &l = b.layout();
         ASSERT_LT(b.blocks(), 767u);
         b.put_block(1023, Bytes(kBlock, 0));
         b.put_block(767,
                     udf_anchor_block(l.main_vds, l.vds_length, l.reserve_vds, l.vds_length, 767));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    UdfImage built = UdfImage::build(sample_options());
    const UdfLayout l = built.layout();
    if (c.damage) c.damage(built);
    MemoryStream stream;
    const Bytes bytes = built.bytes();
    stream.bytes = &bytes;
    stream.bad_blocks = c.unreadable;
    stream_callbacks_t callbacks = stream.callbacks();
    ReaderPtr reader(DVDOpenStream(&stream, &callbacks));
    CaptureStderr err;
    EXPECT_EQ(volume_identifier(reader.get()), "KESTREL_TEST");
    EXPECT_EQ(find(reader.get(), "/VIDEO_TS/VTS_01_0.IFO").block,
              l.partition_start + l.file_data.at("VTS_01_0.IFO"));
  }
}

TEST(UdfVolume, OnlyPartitionZeroIsUsed) {
  UdfImage built = UdfImage::build(sample_options());
  const UdfLayout l = built.layout();
  // Partition 1 first (pointing nowhere useful), partition 0 after it.
  built.put_block(l.partition, udf_partition_block(1, 9000, 10, l.partition));
  built.put_block(l.unallocated,
                  udf_partition_block(0, l.partition_start, l.partition_length, l.unallocated));
  Image image(built);
  ReaderPtr reader = image.open();
  udf_partition_t partition;
  udf_ad_t root;
  ASSERT_EQ(UDFLocateVolume(reader.get(), &partition, &root), 1);
  EXPECT_EQ(partition.number, 0);
  EXPECT_EQ(partition.start, l.partition_start);
  EXPECT_STREQ(partition.volume_desc, "KESTREL_TEST");
  EXPECT_NE(find(reader.get(), "/VIDEO_TS/VIDEO_TS.IFO").block, 0u);
}

TEST(UdfVolume, ALogicalBlockSizeOtherThan2048StillFindsThePartition) {
  UdfImage built = UdfImage::build(sample_options());
  const UdfLayout l = built.layout();
  for (uint32_t at : {l.logical_volume, l.logical_volume + 16})
    built.put_block(at, udf_logical_volume_block("BIG_BLOCKS", 4096, l.integrity, at));
  Image image(built);
  ReaderPtr reader = image.open();
  udf_partition_t partition;
  udf_ad_t root;
  ASSERT_EQ(UDFLocateVolume(reader.get(), &partition, &root), 1);
  EXPECT_STREQ(partition.volume_desc, "BIG_BLOCKS");
  EXPECT_NE(find(reader.get(), "/VIDEO_TS/VIDEO_TS.IFO").block, 0u);
}

TEST(UdfVolume, DamagedVolumesFailEveryLookup) {
  struct Case {
    const char *label;
    void (*damage)(UdfImage &);
  } cases[] = {
      {"no anchor",
       [](UdfImage &b) {
         poke16(b.block(256), 0, 0);
         poke16(b.block(b.blocks() - 1), 0, 0);
       }},
      {"root in partition 1",
       [](UdfImage &b) {
         b.put_block(b.layout().partition_start,
                     udf_file_set_block({b.layout().root_fe, kBlock, 1, 0}, 0));
       }},
      {"no partition 0",
       [](UdfImage &b) {
         for (uint32_t at : {b.layout().partition, b.layout().partition + 16})
           b.put_block(at, udf_partition_block(2, b.layout().partition_start, 100, at));
       }},
      {"empty sequences",
       [](UdfImage &b) { b.put_block(256, udf_anchor_block(32, 0, 48, 0, 256)); }},
      {"no file set, huge partition",
       [](UdfImage &b) {
         poke16(b.partition_block(0), 0, 0);
         poke16(b.partition_block(1), 0, 0);
         for (uint32_t at : {b.layout().partition, b.layout().partition + 16})
           b.put_block(at, udf_partition_block(0, b.layout().partition_start, 0xFFFFFFF0, at));
       }},
      {"root not a directory",
       [](UdfImage &b) {
         b.put_block(b.layout().partition_start + b.layout().root_fe,
                     udf_file_entry_block(5, 100, AdKind::Short, {{3, 100}}, b.layout().root_fe));
       }},
      {"root entry of length 0",
       [](UdfImage &b) {
         b.put_block(b.layout().partition_start,
                     udf_file_set_block({b.layout().root_fe, 0, 0, 0}, 0));
       }},
  };
  for (const Case &c : cases) {
    UdfImage built = UdfImage::build(sample_options());
    c.damage(built);
    Image image(built);
    ReaderPtr reader = image.open();
    CaptureStderr err;
    const Found found = find(reader.get(), "/VIDEO_TS/VIDEO_TS.IFO");
    EXPECT_EQ(found.block, 0u) << c.label;
    EXPECT_EQ(found.size, 0u) << c.label;
    EXPECT_EQ(err.release(), "") << c.label;
  }
}

TEST(UdfVolume, VolumeIdentifierUsedBytesAndBufferSize) {
  struct Case {
    Bytes field;
    unsigned size;
    std::string text;
    int used;
  } cases[] = {
      // Nine characters, used-bytes 10 (compression id included).
      {dstring_field("NINE_CHAR", 32), 32, "NINE_CHAR", 10},
      {dstring_field("NINE_CHAR", 32), 4, "NIN", 10},
      {[] {
         Bytes f = dstring_field("NINE_CHAR", 32);
         f[31] = 40;  // capped at 31
         return f;
       }(),
       64, std::string("NINE_CHAR") + std::string(21, '\0').c_str(), 31},
      {dstring_field("AB", 32, 16), 32, "AB", 5},
      {[] {
         Bytes f = dstring_field("LABEL", 32);
         f[31] = 0;
         return f;
       }(),
       32, "<failed>", 0},
  };
  for (const Case &c : cases) {
    UdfImage built = UdfImage::build(sample_options());
    for (uint32_t at : {built.layout().primary_volume, built.layout().primary_volume + 16})
      built.put_block(at, udf_primary_volume_block(c.field, dstring_field("S", 128), at));
    Image image(built);
    ReaderPtr reader = image.open();
    int used = -1;
    EXPECT_EQ(volume_identifier(reader.get(), c.size, &used), c.text);
    EXPECT_EQ(used, c.used);
  }
}

TEST(UdfVolume, VolumeSetIdentifierIsCopiedRaw) {
  UdfImage built = UdfImage::build(sample_options());
  Image image(built);
  ReaderPtr reader = image.open();
  std::vector<uint8_t> set(200, 0xEE);
  EXPECT_EQ(UDFGetVolumeSetIdentifier(reader.get(), set.data(), 200), 128);
  const Bytes field = dstring_field("KESTREL BUILDER SET", 128);
  EXPECT_TRUE(std::equal(field.begin(), field.end(), set.begin()));
  EXPECT_EQ(set[128], 0xEE);
  std::vector<uint8_t> small(20, 0xEE);
  EXPECT_EQ(UDFGetVolumeSetIdentifier(reader.get(), small.data(), 16), 128);
  EXPECT_TRUE(std::equal(field.begin(), field.begin() + 16, small.begin()));
  EXPECT_EQ(small[16], 0xEE);
  // No room at all writes nothing.
  char none = '#';
  EXPECT_EQ(UDFGetVolumeIdentifier(reader.get(), &none, 0), 13);
  EXPECT_EQ(none, '#');
}

TEST(UdfVolume, DStringsDecodeOneOrTwoBytesPerCharacter) {
  struct Case {
    Bytes source;
    const char *text;
    int result;
  } cases[] = {
      {{8, 'H', 'i'}, "Hi", 1},
      {{16, 0x00, 'A', 0x00, 'B'}, "AB", 1},
      {{16, 0x01, 'A', 0x00, 'B'}, "?B", 0},
      {{16, 0x26, 0x3A}, "?", 0},       // U+263A has no one-byte form
      {{16, 0x00, 'A', 0x00}, "A", 1},  // a lone last byte is a high byte
      {{16, 0x00, 'A', 0x02}, "A", 0},
      {{3, 'x', 'y'}, "", 1},  // unknown compression
      {{8}, "", 1},
  };
  for (const Case &c : cases) {
    std::vector<char> text(c.source.size() + 1, '#');
    EXPECT_EQ(UDFDecodeDString(c.source.data(), c.source.size(), text.data()), c.result);
    EXPECT_STREQ(text.data(), c.text);
  }
}

// ---- File entries and directories ---------------------------------------------

// Rewrites the file entry of VTS_01_0.IFO.
Found lookup_with_entry(const std::function<Bytes(const UdfLayout &)> &entry) {
  UdfImage built = UdfImage::build(sample_options());
  const UdfLayout l = built.layout();
  built.put_block(l.partition_start + l.file_fe.at("VTS_01_0.IFO"), entry(l));
  Image image(built);
  ReaderPtr reader = image.open();
  return find(reader.get(), "/VIDEO_TS/VTS_01_0.IFO");
}

TEST(UdfLookup, ExtentsThatFollowOneAnotherJoinInEveryForm) {
  const uint32_t fe_at = 99;  // the tag location is not checked
  constexpr uint8_t kUnrecorded = 1, kContinuation = 3;
  struct Case {
    const char *label;
    AdKind kind;
    std::vector<UdfExtent> ads;
    Bytes embedded;
    uint32_t block;  // partition-relative, 0 for none
    uint32_t size;
  } cases[] = {
      {"short", AdKind::Short, {{40, 6000}}, {}, 40, 6000},
      {"two short, contiguous", AdKind::Short, {{40, 6144}, {43, 700}}, {}, 40, 6844},
      {"three long, contiguous", AdKind::Long, {{40, 2048}, {41, 4096}, {43, 5}}, {}, 40, 6149},
      {"a zero length ends the list", AdKind::Short, {{40, 6000}, {0, 0}, {50, 700}}, {}, 40, 6000},
      {"a gap", AdKind::Short, {{40, 6144}, {50, 700}}, {}, 0, 0},
      {"backwards", AdKind::Short, {{40, 6144}, {39, 700}}, {}, 0, 0},
      {"a partial block before the end", AdKind::Short, {{40, 6000}, {43, 700}}, {}, 0, 0},
      {"unrecorded after recorded",
       AdKind::Short,
       {{40, 6144}, {43, 700, 0, kUnrecorded}},
       {},
       0,
       0},
      {"a continuation of the list",
       AdKind::Short,
       {{40, 6144}, {43, 2048, 0, kContinuation}},
       {},
       0,
       0},
      {"long", AdKind::Long, {{41, 800, 0}}, {}, 41, 800},
      {"extended", AdKind::Extended, {{42, 900, 0}}, {}, 42, 900},
      {"embedded short", AdKind::Embedded, {}, {0x10, 0, 0, 0, 43, 0, 0, 0}, 43, 16},
      {"embedded odd size", AdKind::Embedded, {}, Bytes(12, 0x33), 0, 6000},
  };
  for (const Case &c : cases) {
    CaptureStderr err;
    const Found found = lookup_with_entry([&](const UdfLayout &) {
      return udf_file_entry_block(5, 6000, c.kind, c.ads, fe_at, c.embedded);
    });
    const std::string said = err.release();
    UdfImage reference = UdfImage::build(sample_options());
    const uint32_t start = reference.layout().partition_start;
    EXPECT_EQ(found.block, c.block ? start + c.block : 0u) << c.label;
    EXPECT_EQ(found.size, c.size) << c.label;
    // Only a file that is there but scattered is reported.
    const bool scattered = c.size == 0;
    EXPECT_EQ(said, scattered ? "libkestrel: UDFFindFile: /VIDEO_TS/VTS_01_0.IFO is recorded in "
                                "extents that are not contiguous.\n"
                              : "")
        << c.label;
  }
}

// A title part of exactly 1 GiB, recorded as genisoimage records it (1 GiB
// less one block, then one block), is found whole and read from both ends.
TEST(UdfLookup, OneGigabytePartsInTwoExtentsReadWhole) {
  const uint32_t part = 1u << 30;
  const uint32_t last = part / kBlock - 1;
  auto mark = [](const char *text) {
    Bytes block(kBlock, 0);
    std::memcpy(block.data(), text, std::strlen(text));
    return block;
  };
  UdfOptions options = sample_options();
  options.files.pop_back();
  for (const char *name : {"VTS_01_1.VOB", "VTS_01_2.VOB"}) {
    UdfFile f(name, {}, part);
    f.extent_limit = kGenisoimageExtent;
    f.sparse = true;
    f.marks[0] = mark((std::string(name) + " first").c_str());
    f.marks[last] = mark((std::string(name) + " last").c_str());
    options.files.push_back(f);
  }
  UdfImage built = UdfImage::build(options);
  ASSERT_LT(built.bytes().size(), 1u << 20);  // the parts are holes, not memory
  Image image(built);
  ReaderPtr reader = image.open();
  ASSERT_NE(reader, nullptr);
  const Found one = find(reader.get(), "/VIDEO_TS/VTS_01_1.VOB");
  EXPECT_EQ(one.block,
            built.layout().partition_start + built.layout().file_data.at("VTS_01_1.VOB"));
  EXPECT_EQ(one.size, part);

  FilePtr title(DVDOpenFile(reader.get(), 1, READ_DOMAIN_TITLE_VOB));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(DVDFileSize(title.get()), 2 * static_cast<int32_t>(part / kBlock));
  const struct {
    int32_t block;
    const char *text;
  } reads[] = {{0, "VTS_01_1.VOB first"},
               {static_cast<int32_t>(last), "VTS_01_1.VOB last"},
               {static_cast<int32_t>(last + 1), "VTS_01_2.VOB first"},
               {static_cast<int32_t>(2 * last + 1), "VTS_01_2.VOB last"}};
  for (const auto &r : reads) {
    Bytes block(kBlock, 0xEE);
    ASSERT_EQ(KestrelBlocks(title.get(), r.block, 1, block.data()), 1) << r.block;
    EXPECT_STREQ(reinterpret_cast<const char *>(block.data()), r.text) << r.block;
  }
  file_stat_t stat{};
  ASSERT_EQ(DVDFileStat(reader.get(), 1, READ_DOMAIN_TITLE_VOB, &stat), 0);
  EXPECT_EQ(stat.part_count, 2);
  EXPECT_EQ(stat.size, 2 * int64_t{part});
}

TEST(UdfLookup, PathsThroughADirectoryThatNamesItselfGoAsDeepAsTheyAreLong) {
  UdfOptions options = sample_options();
  UdfFile loop("VIDEO_TS", {}, 0);
  loop.directory_link = true;
  options.files.push_back(loop);
  UdfImage built = UdfImage::build(options);
  Image image(built);
  ReaderPtr reader = image.open();
  const Found direct = find(reader.get(), "/VIDEO_TS/VTS_01_0.IFO");
  ASSERT_NE(direct.block, 0u);
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "/VIDEO_TS";
  for (int level : {1, 0}) {
    DVDUDFCacheLevel(reader.get(), level);
    const Found found = find(reader.get(), deep + "/VTS_01_0.IFO");
    EXPECT_EQ(found.block, direct.block) << level;
    EXPECT_EQ(found.size, direct.size) << level;
  }
}

TEST(UdfLookup, DescriptorAreasOutsideTheBlockAreNotRead) {
  // Extended attributes push the descriptors past the end of the block: the
  // entry keeps its information length but no extent.
  // The second value wraps around in 32-bit sums.
  for (uint32_t extended : {1900u, 0xFFFFFF50u}) {
    const Found pushed = lookup_with_entry([&](const UdfLayout &l) {
      Bytes fe =
          udf_file_entry_block(5, 6000, AdKind::Short, {{l.file_data.at("VTS_01_0.IFO"), 6000}}, 0);
      poke32(fe.data(), 168, extended);
      return fe;
    });
    EXPECT_EQ(pushed.block, 0u) << extended;
    EXPECT_EQ(pushed.size, 6000u) << extended;
  }
}

TEST(UdfLookup, AFileEntryInAPartitionOtherThanZeroIsNotFound) {
  const Found found = lookup_with_entry([](const UdfLayout &l) {
    return udf_file_entry_block(5, 6000, AdKind::Long, {{l.file_data.at("VTS_01_0.IFO"), 6000, 3}},
                                0);
  });
  EXPECT_EQ(found.block, 0u);
  EXPECT_EQ(found.size, 0u);
}

// A VIDEO_TS directory of exactly `entries` twelve-character names plus one
// filler whose length makes the directory exactly 2048 bytes.
UdfOptions exact_block_directory() {
  UdfOptions options;
  for (int i = 0; i < 37; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "VTS_%02d_0.IFO", i + 1);
    options.files.push_back({name, Bytes(100, static_cast<uint8_t>(i)), 0});
  }
  options.files.push_back({std::string(45, 'F'), Bytes(10, 0xFF), 0});
  return options;
}

TEST(UdfLookup, DirectoriesOfWholeBlocksAreScannedToTheirLastEntry) {
  UdfImage built = UdfImage::build(exact_block_directory());
  ASSERT_EQ(built.layout().video_ts_dir_size, 2048u);
  Image image(built);
  for (int level : {1, 0}) {
    ReaderPtr reader = image.open();
    DVDUDFCacheLevel(reader.get(), level);
    EXPECT_NE(find(reader.get(), "/VIDEO_TS/" + std::string(45, 'f')).block, 0u) << level;
    EXPECT_NE(find(reader.get(), "/VIDEO_TS/VTS_37_0.IFO").block, 0u) << level;
    EXPECT_EQ(find(reader.get(), "/VIDEO_TS/VTS_38_0.IFO").block, 0u) << level;
  }
}

TEST(UdfLookup, OverlongIdentifiersEndTheScan) {
  UdfImage built = UdfImage::build(sample_options());
  const UdfLayout l = built.layout();
  // The second entry (VIDEO_TS.IFO) claims an implementation use area running
  // far past the directory: neither it nor any later entry is found.
  uint8_t *dir = built.partition_block(l.video_ts_dir);
  const std::size_t second = 40;
  ASSERT_EQ(dir[second], 0x01);  // tag 257, low byte
  poke16(dir, second + 36, 0xFFF0);
  Image image(built);
  for (int level : {1, 0}) {
    ReaderPtr reader = image.open();
    DVDUDFCacheLevel(reader.get(), level);
    EXPECT_EQ(find(reader.get(), "/VIDEO_TS/VIDEO_TS.IFO").block, 0u) << level;
    EXPECT_EQ(find(reader.get(), "/VIDEO_TS/VTS_01_1.VOB").block, 0u) << level;
  }
}

TEST(UdfLookup, APreMappingFailureFailsOnlyTheFirstLookup) {
  UdfImage built = UdfImage::build(sample_options());
  const UdfLayout l = built.layout();
  // VTS_01_1.VOB's file entry is gone; VIDEO_TS.IFO is intact.
  poke16(built.partition_block(l.file_fe.at("VTS_01_1.VOB")), 0, 0);
  Image image(built);
  ReaderPtr reader = image.open();
  EXPECT_EQ(find(reader.get(), "/VIDEO_TS/VIDEO_TS.IFO").block, 0u);
  EXPECT_EQ(find(reader.get(), "/VIDEO_TS/VIDEO_TS.IFO").block,
            l.partition_start + l.file_data.at("VIDEO_TS.IFO"));
  // Without the cache there is no pre-mapping, and no failure.
  ReaderPtr uncached = image.open();
  DVDUDFCacheLevel(uncached.get(), 0);
  EXPECT_NE(find(uncached.get(), "/VIDEO_TS/VIDEO_TS.IFO").block, 0u);
  // The lower-case path does not pre-map either.
  ReaderPtr lower = image.open();
  EXPECT_NE(find(lower.get(), "/video_ts/video_ts.ifo").block, 0u);
}

// ---- The cache, by counting blocks read -----------------------------------------

TEST(UdfCaching, EachStructureIsReadOncePerReader) {
  const UdfOptions options = sample_options();
  const CountedDisc image(UdfImage::build(options).bytes());
  disc_reader_t *reader = image.reader();
  EXPECT_NE(find(reader, "/VIDEO_TS/VIDEO_TS.IFO").block, 0u);
  const uint64_t first = image.blocks_read();
  // The first lookup inside VIDEO_TS mapped every entry of it: the root, the
  // directory and each file (the parent entry maps the root again, from the cache).
  EXPECT_EQ(reader->udf_cache->maps.size(), options.files.size() + 2);
  for (const UdfFile &f : options.files) EXPECT_NE(find(reader, "/VIDEO_TS/" + f.name).block, 0u);
  EXPECT_NE(find(reader, "/VIDEO_TS/VIDEO_TS.IFO").block, 0u);
  EXPECT_EQ(image.blocks_read(), first);  // nothing read again
  volume_identifier(reader);
  const uint64_t with_volume = image.blocks_read();
  volume_identifier(reader);
  EXPECT_EQ(image.blocks_read(), with_volume);
}

TEST(UdfCaching, LevelZeroReadsAgainAndLevelOneBringsTheItemsBack) {
  const CountedDisc image(UdfImage::build(sample_options()).bytes());
  disc_reader_t *reader = image.reader();
  DVDUDFCacheLevel(reader, 0);
  EXPECT_NE(find(reader, "/VIDEO_TS/VTS_01_0.IFO").block, 0u);
  EXPECT_EQ(reader->udf_cache, nullptr);  // nothing stored
  const uint64_t one = image.blocks_read();
  EXPECT_NE(find(reader, "/VIDEO_TS/VTS_01_0.IFO").block, 0u);
  EXPECT_EQ(image.blocks_read(), 2 * one);
  volume_identifier(reader);
  const uint64_t before = image.blocks_read();
  volume_identifier(reader);
  EXPECT_GT(image.blocks_read() - before, 1u);  // anchor and sequence again

  DVDUDFCacheLevel(reader, 1);
  EXPECT_NE(find(reader, "/VIDEO_TS/VTS_01_0.IFO").block, 0u);
  DVDUDFCacheLevel(reader, 0);
  const uint64_t cached = image.blocks_read();
  EXPECT_NE(find(reader, "/VIDEO_TS/VTS_01_0.IFO").block, 0u);
  EXPECT_GT(image.blocks_read(), cached);
  DVDUDFCacheLevel(reader, 1);
  const uint64_t back = image.blocks_read();
  EXPECT_NE(find(reader, "/VIDEO_TS/VTS_01_0.IFO").block, 0u);
  EXPECT_EQ(image.blocks_read(), back);
}

// ---- The cache record itself -------------------------------------------------------

TEST(UdfCache, StoresAndLookupsFollowTheLevel) {
  TempDir dir;
  ReaderPtr reader = open_disc(dir.str());
  udf_anchor_t anchor{32, 32768, 48, 32768};
  DVDUDFCacheLevel(reader.get(), 0);
  EXPECT_EQ(UDFCacheSet(reader.get(), UDF_CACHE_ANCHOR, 0, &anchor), 0);
  EXPECT_EQ(reader->udf_cache, nullptr);
  DVDUDFCacheLevel(reader.get(), 1);
  EXPECT_EQ(UDFCacheSet(reader.get(), UDF_CACHE_ANCHOR, 0, &anchor), 1);
  ASSERT_NE(reader->udf_cache, nullptr);
  udf_partition_t partition;
  EXPECT_EQ(UDFCacheGet(reader.get(), UDF_CACHE_PARTITION, 0, &partition), 0);
  udf_anchor_t got{};
  EXPECT_EQ(UDFCacheGet(reader.get(), UDF_CACHE_ANCHOR, 0, &got), 1);
  EXPECT_EQ(got.reserve_location, 48u);
  // A kind the cache does not know.
  EXPECT_EQ(UDFCacheSet(reader.get(), UDF_CACHE_NO_VOLUME + 1, 0, &anchor), 0);
  EXPECT_EQ(UDFCacheGet(reader.get(), UDF_CACHE_NO_VOLUME + 1, 0, &got), 0);
  DVDUDFCacheLevel(reader.get(), 0);
  EXPECT_EQ(UDFCacheGet(reader.get(), UDF_CACHE_ANCHOR, 0, &got), 0);
  DVDUDFCacheLevel(reader.get(), 1);
  EXPECT_EQ(UDFCacheGet(reader.get(), UDF_CACHE_ANCHOR, 0, &got), 1);
}

TEST(UdfCache, ListItemsAreKeyedAndReplaced) {
  TempDir dir;
  ReaderPtr reader = open_disc(dir.str());
  for (auto [key, location] : {std::pair{100u, 1u}, {200u, 2u}, {100u, 3u}}) {
    udf_icb_map_t map{0, {location, 10, 0, 0}, 5, true};
    EXPECT_EQ(UDFCacheSet(reader.get(), UDF_CACHE_ICB_MAP, key, &map), 1);
  }
  ASSERT_EQ(reader->udf_cache->maps.size(), 2u);
  udf_icb_map_t got{};
  ASSERT_EQ(UDFCacheGet(reader.get(), UDF_CACHE_ICB_MAP, 100, &got), 1);
  EXPECT_EQ(got.file.location, 3u);
  EXPECT_EQ(got.block, 100u);

  udf_dir_blocks_t empty{};
  EXPECT_EQ(UDFCacheSet(reader.get(), UDF_CACHE_DIR_BLOCKS, 7, &empty), 1);
  udf_dir_data_t data{reinterpret_cast<const uint8_t *>(&got), 1};
  ASSERT_EQ(UDFCacheGet(reader.get(), UDF_CACHE_DIR_BLOCKS, 7, &data), 1);
  EXPECT_EQ(data.data, nullptr);
  EXPECT_EQ(UDFCacheGet(reader.get(), UDF_CACHE_DIR_BLOCKS, 8, &data), 0);
}

// Writes `root` as the image's root directory, its file entry sized to it.
void put_root(UdfImage &built, const UdfLayout &l, const ByteWriter &root) {
  built.put_block(l.partition_start + l.root_dir, root.bytes());
  const auto root_size = static_cast<uint32_t>(root.size());
  built.put_block(
      l.partition_start + l.root_fe,
      udf_file_entry_block(4, root_size, AdKind::Short, {{l.root_dir, root_size}}, l.root_fe));
}

// The ICB length of a directory entry comes from the disc and may claim a
// gigabyte: the file entry is looked for in its first blocks only, and an
// ICB that holds none is remembered, so later lookups read nothing again.
TEST(UdfCaching, AnIcbWithoutAFileEntryIsSearchedBrieflyAndRemembered) {
  UdfOptions options = sample_options();
  options.files.push_back({"VTS_01_2.VOB", {}, 600 * kBlock});  // zeros to search through
  UdfImage built = UdfImage::build(options);
  const UdfLayout l = built.layout();
  // The root's entry for VIDEO_TS points into the zeros of a title part.
  const UdfExtent nowhere{l.file_data.at("VTS_01_2.VOB"), (1u << 30) - kBlock, 0, 0};
  ByteWriter root;
  root.put(0, udf_file_identifier({}, {l.root_fe, kBlock, 0, 0}, 0x0A, l.root_dir));
  root.put(root.size(), udf_file_identifier(dchars("VIDEO_TS"), nowhere, 0x02, l.root_dir));
  built.put_block(l.partition_start + l.root_dir, root.bytes());
  const CountedDisc image(built.bytes());
  disc_reader_t *reader = image.reader();
  EXPECT_NE(find(reader, "/").block, 0u);  // the volume and the root, read once
  const uint64_t before = image.blocks_read();
  EXPECT_EQ(find(reader, "/VIDEO_TS/VIDEO_TS.IFO").block, 0u);
  const uint64_t searched = image.blocks_read() - before;
  EXPECT_LE(searched, 1u + 4u);  // the root directory, then four blocks of the ICB
  EXPECT_EQ(find(reader, "/VIDEO_TS/VTS_01_0.IFO").block, 0u);
  EXPECT_EQ(image.blocks_read() - before, searched);
}

// A directory is listed once and its list kept, but two entries may lead to
// the same blocks with different lengths: what one length lists does not
// answer for the other, whichever is looked into first.
TEST(UdfCaching, ADirectoryReachedWithAnotherLengthIsListedAgain) {
  UdfImage built = UdfImage::build(sample_options());
  const UdfLayout l = built.layout();
  // SHORT is VIDEO_TS's blocks cut after its first file: the parent entry (40
  // bytes) and VIDEO_TS.IFO's (52).  VIDEO_TS.BUP's file entry block holds it.
  const uint32_t short_fe = l.file_fe.at("VIDEO_TS.BUP");
  built.put_block(l.partition_start + short_fe,
                  udf_file_entry_block(4, 92, AdKind::Short, {{l.video_ts_dir, 92}}, short_fe));
  ByteWriter root;
  root.put(0, udf_file_identifier({}, {l.root_fe, kBlock, 0, 0}, 0x0A, l.root_dir));
  root.put(root.size(), udf_file_identifier(dchars("VIDEO_TS"), {l.video_ts_fe, kBlock, 0, 0}, 0x02,
                                            l.root_dir));
  root.put(root.size(),
           udf_file_identifier(dchars("SHORT"), {short_fe, kBlock, 0, 0}, 0x02, l.root_dir));
  put_root(built, l, root);
  Image image(built);
  const uint32_t ifo = l.partition_start + l.file_data.at("VIDEO_TS.IFO");
  for (const bool whole_first : {true, false}) {
    ReaderPtr reader = image.open();
    if (whole_first) {
      EXPECT_NE(find(reader.get(), "/VIDEO_TS/VTS_01_1.VOB").block, 0u);
    }
    EXPECT_EQ(find(reader.get(), "/SHORT/VTS_01_1.VOB").block, 0u) << whole_first;
    EXPECT_EQ(find(reader.get(), "/SHORT/VIDEO_TS.IFO").block, ifo) << whole_first;
    EXPECT_NE(find(reader.get(), "/VIDEO_TS/VTS_01_1.VOB").block, 0u) << whole_first;
  }
}

// A directory that lists a name twice (letter case aside) gives its first
// entry, at every lookup and with or without the cache: a kept directory
// finds its names without scanning, and must find the same one.
TEST(UdfLookup, ANameListedTwiceGivesItsFirstEntry) {
  UdfImage built = UdfImage::build(sample_options());
  const UdfLayout l = built.layout();
  ByteWriter root;
  root.put(0, udf_file_identifier({}, {l.root_fe, kBlock, 0, 0}, 0x0A, l.root_dir));
  root.put(root.size(), udf_file_identifier(dchars("VIDEO_TS"), {l.video_ts_fe, kBlock, 0, 0}, 0x02,
                                            l.root_dir));
  root.put(root.size(),
           udf_file_identifier(dchars("TWIN"), {l.file_fe.at("VIDEO_TS.IFO"), kBlock, 0, 0}, 0x00,
                               l.root_dir));
  root.put(root.size(),
           udf_file_identifier(dchars("twin"), {l.file_fe.at("VIDEO_TS.BUP"), kBlock, 0, 0}, 0x00,
                               l.root_dir));
  put_root(built, l, root);
  Image image(built);
  const uint32_t first = l.partition_start + l.file_data.at("VIDEO_TS.IFO");
  ASSERT_NE(first, l.partition_start + l.file_data.at("VIDEO_TS.BUP"));
  for (const int level : {1, 0}) {
    ReaderPtr reader = image.open();
    DVDUDFCacheLevel(reader.get(), level);
    for (const char *path : {"/TWIN", "/twin", "/Twin", "/TWIN"})
      EXPECT_EQ(find(reader.get(), path).block, first) << path << ", cache level " << level;
  }
}

// An empty string is no path: it does not name the root directory as "/"
// does.
TEST(UdfLookup, AnEmptyPathFindsNothing) {
  Image image(UdfImage::build(sample_options()));
  ReaderPtr reader = image.open();
  const Found empty = find(reader.get(), "");
  EXPECT_EQ(empty.block, 0u);
  EXPECT_EQ(empty.size, 0u);
  EXPECT_NE(find(reader.get(), "/").block, 0u);
}

// A volume without a file set is looked for once: later lookups fail without
// reading the sequences and the partition again.
TEST(UdfCaching, AVolumeWithoutAFileSetIsLookedForOnce) {
  UdfImage built = UdfImage::build(sample_options());
  poke16(built.partition_block(built.layout().file_set), 0, 0);
  const CountedDisc image(built.bytes());
  disc_reader_t *reader = image.reader();
  EXPECT_EQ(find(reader, "/VIDEO_TS/VIDEO_TS.IFO").block, 0u);
  const uint64_t first = image.blocks_read();
  EXPECT_GT(first, 0u);
  EXPECT_EQ(find(reader, "/VIDEO_TS/VTS_01_0.IFO").block, 0u);
  EXPECT_EQ(image.blocks_read(), first);
}

}  // namespace
}  // namespace kestrel
