// File handles and their reads, on the authored discs in both forms and on
// built images and directory trees.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "domain_c.h"
#include "file/file_handle.h"
#include "io/disc_reader.h"
#include "kestrel/disc_reader.h"
#include "support/capture.h"
#include "support/handles.h"
#include "support/logged.h"
#include "support/memory_stream.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/udf_builder.h"

namespace kestrel {
namespace {

using namespace kestrel::test;
namespace fs = std::filesystem;

// The file a title and domain name on a disc (the first part for title
// video objects).
std::string file_name(int title, read_domain_t domain, int part = 1) {
  char name[32];
  const char *ext = domain == READ_DOMAIN_IFO ? "IFO" : domain == READ_DOMAIN_BUP ? "BUP" : "VOB";
  if (title == 0) {
    std::snprintf(name, sizeof name, "VIDEO_TS.%s", ext);
  } else {
    // Menu, information and backup files carry the digit 0 whatever `part` says; the part number
    // counts for title objects alone. Set 1 gives VTS_01_0.VOB for its menus and VTS_01_1.VOB for
    // its first title part.
    const int n = domain == READ_DOMAIN_TITLE_VOB ? part : 0;
    std::snprintf(name, sizeof name, "VTS_%02d_%d.%s", title, n, ext);
  }
  return name;
}

// Returns whole blocks, so a tail shorter than a block is missing from the result, and a short or
// failed read gives an empty vector. `file` must be open: DVDFileSize answers -1 for a null
// handle, and that would be cast to an enormous size.
std::vector<uint8_t> read_all_blocks(disc_file_t *file) {
  const int32_t blocks = DVDFileSize(file);
  std::vector<uint8_t> data(static_cast<size_t>(blocks) * DVD_BLOCK_LEN);
  // In requests of 7 blocks, so that no read lines up with anything.
  for (int32_t at = 0; at < blocks; at += 7) {
    // The last request shrinks to what is left: a file of 10 blocks is read as 7 blocks at 0, then
    // 3 at 7. Without the cap the final read would come back short and be taken for a failure.
    const int32_t n = std::min(7, blocks - at);
    if (KestrelBlocks(file, at, static_cast<size_t>(n),
                      data.data() + static_cast<size_t>(at) * DVD_BLOCK_LEN) != n)
      return {};
  }
  return data;
}

// Takes the size from the caller because DVDFileSize counts whole blocks and could not tell where
// a file that ends inside a block stops. An empty result means a seek or a read fell short.
std::vector<uint8_t> read_all_bytes(disc_file_t *file, size_t size) {
  std::vector<uint8_t> data(size);
  // KestrelBytes reads from the handle's position and moves it on, so the handle is rewound before
  // the loop; after that no seek is needed between pieces.
  if (DVDFileSeek(file, 0) != 0) return {};
  // In uneven pieces, crossing block boundaries.
  for (size_t at = 0; at < size;) {
    // The piece sizes come out as 1000, 2000, 1000, 2000 and so on, since `at` runs 0, 1000, 3000,
    // 4000, 6000. The second piece covers bytes 1000 to 2999 and so crosses the block boundary at
    // 2048.
    const auto n = static_cast<int32_t>(std::min<size_t>(1000 + at % 3000, size - at));
    if (KestrelBytes(file, data.data() + at, n) != n) return {};
    at += static_cast<size_t>(n);
  }
  return data;
}

struct DiscForm {
  // Points into the list behind authored_discs(), which has to outlive the forms made from it.
  const DiscFacts *disc;
  bool image;
};

// Lists each authored disc twice, first as an image and then as a directory, so one loop can hold
// both ways of reading to the same expectations.
std::vector<DiscForm> every_form() {
  std::vector<DiscForm> forms;
  for (const DiscFacts &d : authored_discs())
    forms.push_back({&d, true}), forms.push_back({&d, false});
  return forms;
}

TEST(DiscFiles, EveryFileOfEveryAuthoredDiscReadsBackExactly) {
  for (const DiscForm &form : every_form()) {
    const DiscFacts &disc = *form.disc;
    SCOPED_TRACE(disc.name + (form.image ? " image" : " directory"));
    ReaderPtr reader = open_disc(form.image ? disc.image() : disc.directory());
    ASSERT_NE(reader, nullptr);
    const int sets = std::stoi(disc.value("title_sets"));
    size_t opened = 0;
    for (int title = 0; title <= sets; ++title) {
      for (read_domain_t domain :
           {READ_DOMAIN_IFO, READ_DOMAIN_BUP, READ_DOMAIN_MENU_VOB, READ_DOMAIN_TITLE_VOB}) {
        // There are no title objects for title 0. file_name() would answer VIDEO_TS.VOB for them,
        // which is the menu file, and the lookup below would then expect an open that has to fail.
        if (title == 0 && domain == READ_DOMAIN_TITLE_VOB) continue;
        const std::string name = file_name(title, domain);
        const FileFact *fact = disc.file(name);
        FilePtr file(DVDOpenFile(reader.get(), title, domain));
        file_stat_t stat{};
        // Called before it is known whether the file exists, so that open and stat are shown to
        // agree in both cases: handle and 0, or null and -1.
        const int32_t stat_result = DVDFileStat(reader.get(), title, domain, &stat);
        if (fact == nullptr) {  // e.g. a title set without menus
          EXPECT_EQ(file, nullptr) << name;
          EXPECT_EQ(stat_result, -1) << name;
          continue;
        }
        ASSERT_NE(file, nullptr) << name;
        ++opened;
        // The handle counts in whole blocks, rounded down, whereas the stat result below gives the
        // exact number of bytes.
        EXPECT_EQ(DVDFileSize(file.get()), static_cast<int32_t>(fact->size / DVD_BLOCK_LEN))
            << name;
        ASSERT_EQ(stat_result, 0) << name;
        EXPECT_EQ(stat.size, static_cast<int64_t>(fact->size)) << name;
        EXPECT_EQ(stat.part_count, 1) << name;
        EXPECT_EQ(stat.part_sizes[0], static_cast<int64_t>(fact->size)) << name;

        const auto expected = read_file(disc.video_ts() + "/" + name);
        const auto blocks = read_all_blocks(file.get());
        // The expected length is cut down to a whole number of blocks, as read_all_blocks()
        // returns no partial tail. The length must match before std::equal runs, or it could step
        // past the end of `expected`.
        ASSERT_EQ(blocks.size(), expected.size() / DVD_BLOCK_LEN * DVD_BLOCK_LEN) << name;
        EXPECT_TRUE(std::equal(blocks.begin(), blocks.end(), expected.begin())) << name;
        if (domain == READ_DOMAIN_IFO || domain == READ_DOMAIN_BUP) {
          EXPECT_EQ(read_all_bytes(file.get(), expected.size()), expected) << name;
        }
      }
    }
    // Guards against a loop that passes because nothing was found. VIDEO_TS gives at least its IFO
    // and BUP, and a title set its IFO, BUP and first title part; menus may be absent. Two title
    // sets therefore need at least 8 opened files.
    EXPECT_GE(opened, static_cast<size_t>(3 * sets + 2));
  }
}

TEST(DiscFiles, InformationFilesFromAnImageAreServedFromMemory) {
  const DiscFacts &disc = authored_disc("sample");
  // Declared before the file handle, so the handle is closed while the reader it came from still
  // exists.
  const CountedDisc counted(read_file(disc.image()));
  FilePtr file(DVDOpenFile(counted.reader(), 0, READ_DOMAIN_IFO));
  ASSERT_NE(file, nullptr);
  EXPECT_NE(file->cached_data, nullptr);
  EXPECT_EQ(file->start_block, disc.file("VIDEO_TS.IFO")->extent);
  // Opening the disc and the file has read blocks already, so what counts is the difference from
  // here on.
  const uint64_t before = counted.blocks_read();
  uint8_t header[12];
  EXPECT_EQ(KestrelBytes(file.get(), header, 12), 12);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(header), 12), "DVDVIDEO-VMG");
  EXPECT_EQ(counted.blocks_read(), before);  // no disc access
  // Block reads go to the disc all the same.
  std::vector<uint8_t> block(DVD_BLOCK_LEN);
  // The counter must rise by exactly one: a block read neither uses the memory copy nor fetches
  // more than it was asked for.
  EXPECT_EQ(KestrelBlocks(file.get(), 0, 1, block.data()), 1);
  EXPECT_EQ(counted.blocks_read(), before + 1);
}

// ---- Memory copies and forced sizes on built images ------------------------------

struct BuiltDisc {
  // Builds a disc image from the given files and saves it to a temporary directory, to be opened
  // through `path`. An entry with no bytes but a size stands for a file of that length, as in the
  // tests that only look at sizes.
  explicit BuiltDisc(std::vector<UdfFile> files) {
    UdfOptions options;
    options.files = std::move(files);
    image = UdfImage::build(options);
    path = dir / "disc.iso";
    image.save(path);
  }
  // Has to come before any reader of the image in a test: locals are destroyed in reverse order,
  // so the reader is closed before this directory object goes.
  TempDir dir;
  UdfImage image;
  std::string path;
};

// Fills a file with bytes that depend on both offset and block. The term i * 13 repeats every 256
// bytes and so looks alike in every block; the added block number tells neighbours apart. With
// seed 3, byte 0 is 3, byte 1 is 16 and byte 2048, the first of block 1, is 4. The seed keeps
// files apart.
Bytes numbered(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>(seed + i / DVD_BLOCK_LEN + i * 13);
  return bytes;
}

TEST(DiscFiles, OnlyFilesBelow128KiBGetAMemoryCopy) {
  // One byte on either side of the limit: 131071 bytes still get a copy, 131072 bytes (128 KiB) do
  // not.
  BuiltDisc built(
      {{"VIDEO_TS.IFO", numbered(131071, 1), 0}, {"VTS_01_0.IFO", numbered(131072, 2), 0}});
  ReaderPtr reader = open_disc(built.path);
  FilePtr small(DVDOpenFile(reader.get(), 0, READ_DOMAIN_IFO));
  FilePtr large(DVDOpenFile(reader.get(), 1, READ_DOMAIN_IFO));
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  EXPECT_NE(small->cached_data, nullptr);
  // 131071 bytes are 63 whole blocks and 2047 bytes more, and the partial block is not counted.
  EXPECT_EQ(DVDFileSize(small.get()), 63);
  EXPECT_EQ(large->cached_data, nullptr);
  EXPECT_EQ(DVDFileSize(large.get()), 64);
}

TEST(DiscFiles, ByteReadsPastTheRecordedSize) {
  // A 4-block menu file (no memory copy) followed on the disc by more data,
  // and a 4-block information file (with one).
  BuiltDisc built({{"VIDEO_TS.IFO", numbered(4 * DVD_BLOCK_LEN, 3), 0},
                   {"VIDEO_TS.VOB", numbered(4 * DVD_BLOCK_LEN, 4), 0},
                   {"VTS_01_0.IFO", numbered(2 * DVD_BLOCK_LEN, 5), 0}});
  ReaderPtr reader = open_disc(built.path);
  FilePtr vob(DVDOpenFile(reader.get(), 0, READ_DOMAIN_MENU_VOB));
  ASSERT_NE(vob, nullptr);
  // The end of the file, 4 * 2048 = 8192, is itself a valid position; one byte further is refused,
  // and the refused seek leaves the position where it was.
  EXPECT_EQ(DVDFileSeek(vob.get(), 8192), 8192);
  EXPECT_EQ(DVDFileSeek(vob.get(), 8193), -1);
  EXPECT_EQ(vob->position, 8192);
  uint8_t bytes[100];
  CaptureStderr err;
  // Without a memory copy, a byte read that starts at the recorded end goes on to the disc. It
  // delivers the full 100 bytes, prints the message and raises the handle's size from 4 to 5
  // blocks, the number needed to hold byte 8291.
  EXPECT_EQ(KestrelBytes(vob.get(), bytes, 100), 100);
  EXPECT_EQ(err.release(), "libkestrel: Ignored size of file indicated in UDF.\n");
  EXPECT_EQ(DVDFileSize(vob.get()), 5);
  EXPECT_EQ(vob->position, 8292);
  // Block 4 of the file is whatever follows it on the disc: VTS_01_0.IFO.
  EXPECT_TRUE(std::equal(bytes, bytes + 100, numbered(2 * DVD_BLOCK_LEN, 5).begin()));

  FilePtr ifo(DVDOpenFile(reader.get(), 0, READ_DOMAIN_IFO));
  ASSERT_NE(ifo->cached_data, nullptr);
  ASSERT_EQ(DVDFileSeek(ifo.get(), 8192), 8192);
  CaptureStderr quiet;
  // With a memory copy the recorded size is a hard end. The same read gives 0 bytes, prints
  // nothing and changes neither size nor position.
  EXPECT_EQ(KestrelBytes(ifo.get(), bytes, 100), 0);
  EXPECT_EQ(quiet.release(), "");
  EXPECT_EQ(DVDFileSize(ifo.get()), 4);
  EXPECT_EQ(ifo->position, 8192);
}

TEST(DiscFiles, ForcedSeeksEnlargeImageFiles) {
  BuiltDisc built({{"VIDEO_TS.IFO", numbered(DVD_BLOCK_LEN, 3), 0}, {"VIDEO_TS.VOB", {}, 0}});
  ReaderPtr reader = open_disc(built.path);
  FilePtr vob(DVDOpenFile(reader.get(), 0, READ_DOMAIN_MENU_VOB));
  ASSERT_NE(vob, nullptr);
  EXPECT_EQ(DVDFileSize(vob.get()), 0);
  // A forced seek to 0 in an empty file fails and must leave the size at 0, so that the next call
  // starts from the same state.
  EXPECT_EQ(DVDFileSeekForce(vob.get(), 0, -1), -1);
  CaptureStderr err;
  // With -1 as the last argument the new size follows from the offset: byte 1 needs one block, so
  // the file grows from 0 to 1.
  EXPECT_EQ(DVDFileSeekForce(vob.get(), 1, -1), 1);
  EXPECT_EQ(err.release(), "libkestrel: Ignored size of file indicated in UDF.\n");
  EXPECT_EQ(DVDFileSize(vob.get()), 1);
  // An explicit last argument sets the size in blocks, here 3, although offset 100 would fit in
  // the one block the file already has.
  EXPECT_EQ(DVDFileSeekForce(vob.get(), 100, 3), 100);
  EXPECT_EQ(DVDFileSize(vob.get()), 3);
}

TEST(DiscFiles, ByteReadsCrossBlocksAndLeaveThePositionAfterThem) {
  BuiltDisc built({{"VIDEO_TS.IFO", numbered(DVD_BLOCK_LEN, 1), 0},
                   {"VIDEO_TS.VOB", numbered(3 * DVD_BLOCK_LEN, 7), 0}});
  const Bytes expected = numbered(3 * DVD_BLOCK_LEN, 7);
  const CountedDisc counted(read_file(built.path));
  FilePtr vob(DVDOpenFile(counted.reader(), 0, READ_DOMAIN_MENU_VOB));
  uint8_t bytes[10];
  // Eight bytes before the end of block 0, so a read of 10 takes 8 bytes from block 0 and 2 from
  // block 1. That is why the counter must rise by two and the position end at 2050.
  ASSERT_EQ(DVDFileSeek(vob.get(), 2040), 2040);
  const uint64_t before = counted.blocks_read();
  EXPECT_EQ(KestrelBytes(vob.get(), bytes, 10), 10);
  EXPECT_EQ(counted.blocks_read() - before, 2u);
  EXPECT_EQ(vob->position, 2050);
  EXPECT_TRUE(std::equal(bytes, bytes + 10, expected.begin() + 2040));

  // A read of zero bytes is a success that returns 0 and leaves the position alone, not an error.
  ASSERT_EQ(DVDFileSeek(vob.get(), 0), 0);
  EXPECT_EQ(KestrelBytes(vob.get(), bytes, 0), 0);
  EXPECT_EQ(vob->position, 0);

  // A long read: a partial first block, whole blocks, a partial last block.
  std::vector<uint8_t> many(5000);
  // 5000 bytes from offset 100 are 1948 bytes of block 0, the 2048 of block 1 and 1004 of block 2.
  ASSERT_EQ(DVDFileSeek(vob.get(), 100), 100);
  EXPECT_EQ(KestrelBytes(vob.get(), many.data(), 5000), 5000);
  EXPECT_TRUE(std::equal(many.begin(), many.end(), expected.begin() + 100));
}

TEST(DiscFiles, TitleObjectsOnAnImageStopAtTheFirstMissingPart) {
  BuiltDisc built({{"VIDEO_TS.IFO", numbered(DVD_BLOCK_LEN, 1), 0},
                   {"VTS_01_1.VOB", {}, 10 * DVD_BLOCK_LEN},
                   {"VTS_01_2.VOB", {}, 20 * DVD_BLOCK_LEN},
                   {"VTS_01_4.VOB", {}, 40 * DVD_BLOCK_LEN}});
  ReaderPtr reader = open_disc(built.path);
  FilePtr title(DVDOpenFile(reader.get(), 1, READ_DOMAIN_TITLE_VOB));
  ASSERT_NE(title, nullptr);
  // 10 + 20 blocks. Part 3 is missing, so the 40 blocks of part 4 do not count even though the
  // file is on the disc.
  EXPECT_EQ(DVDFileSize(title.get()), 30);
  file_stat_t stat{};
  ASSERT_EQ(DVDFileStat(reader.get(), 1, READ_DOMAIN_TITLE_VOB, &stat), 0);
  EXPECT_EQ(stat.part_count, 2);
  EXPECT_EQ(stat.size, 30 * DVD_BLOCK_LEN);
  // Part sizes are in bytes and the array counts from 0, so index 1 is part 2.
  EXPECT_EQ(stat.part_sizes[1], 20 * DVD_BLOCK_LEN);
}

// ---- Directory mode with part files ----------------------------------------------

// Blocks numbered so that a block's first four bytes say which part and
// which block within the part it is.
Bytes tagged_part(int part, int blocks) {
  Bytes bytes(static_cast<size_t>(blocks) * DVD_BLOCK_LEN);
  for (int b = 0; b < blocks; ++b) {
    // Byte 0 holds the part and byte 1 the block within it; no other byte is set here. The block
    // number has a single byte, so a part of more than 256 blocks would repeat its tags. The
    // largest part built in these tests has 100.
    bytes[static_cast<size_t>(b) * DVD_BLOCK_LEN] = static_cast<uint8_t>(part);
    bytes[static_cast<size_t>(b) * DVD_BLOCK_LEN + 1] = static_cast<uint8_t>(b);
  }
  return bytes;
}

TEST(DiscFilesPath, ReadsCrossAtMostOnePartBoundary) {
  TempDir dir;
  // In the title's own numbering part 1 holds blocks 0 to 99, part 2 blocks 100 to 149 and part 3
  // blocks 150 to 199.
  build_tree(dir.path(), {{"VIDEO_TS/VTS_01_1.VOB", tagged_part(1, 100)},
                          {"VIDEO_TS/VTS_01_2.VOB", tagged_part(2, 50)},
                          {"VIDEO_TS/VTS_01_3.VOB", tagged_part(3, 50)}});
  ReaderPtr reader = open_disc(dir.str());
  FilePtr title(DVDOpenFile(reader.get(), 1, READ_DOMAIN_TITLE_VOB));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(DVDFileSize(title.get()), 200);
  std::vector<uint8_t> buffer(120 * DVD_BLOCK_LEN);
  // 95+10 takes five blocks from either side of the first boundary, and 145+10 does the same at
  // the second. 195+10 is cut to 5 at the end of the title, and 200+1 starts there and gives 0.
  // 90+70 would need 10, 50 and 10 blocks from the three parts; it stops after part 2 with 60.
  struct Case {
    int32_t offset, count, result;
  } cases[] = {{95, 10, 10}, {150, 10, 10}, {145, 10, 10}, {195, 10, 5},
               {200, 1, 0},  {90, 70, 60},  // crosses two boundaries: what the second part yields
               {0, 0, 0}};
  for (const Case &c : cases)
    EXPECT_EQ(KestrelBlocks(title.get(), c.offset, static_cast<size_t>(c.count), buffer.data()),
              c.result)
        << c.offset << "+" << c.count;
  ASSERT_EQ(KestrelBlocks(title.get(), 95, 10, buffer.data()), 10);
  // The first five blocks must be part 1's blocks 95 to 99 and the next five part 2's blocks 0 to
  // 4, packed without a gap.
  for (int i = 0; i < 10; ++i) {
    const uint8_t *block = buffer.data() + static_cast<size_t>(i) * DVD_BLOCK_LEN;
    EXPECT_EQ(block[0], i < 5 ? 1 : 2);
    EXPECT_EQ(block[1], i < 5 ? 95 + i : i - 5);
  }
  // Bad arguments give -1, which keeps them distinct from the 0 of a read that starts at the end.
  EXPECT_EQ(KestrelBlocks(title.get(), 0, 1, nullptr), -1);
  EXPECT_EQ(KestrelBlocks(title.get(), -1, 1, buffer.data()), -1);
  EXPECT_EQ(KestrelBlocks(nullptr, 0, 1, buffer.data()), -1);
}

// A part that gives fewer blocks than it held at open (it shrank) ends the
// read there: the blocks of the next part must not land after a gap.
TEST(DiscFilesPath, AShortPartEndsTheReadAtItsEnd) {
  TempDir dir;
  build_tree(dir.path(), {{"VIDEO_TS/VTS_01_1.VOB", tagged_part(1, 16)},
                          {"VIDEO_TS/VTS_01_2.VOB", tagged_part(2, 16)}});
  ReaderPtr reader = open_disc(dir.str());
  FilePtr title(DVDOpenFile(reader.get(), 1, READ_DOMAIN_TITLE_VOB));
  ASSERT_NE(title, nullptr);
  // Has to happen after the open: the handle keeps the 16 blocks it found then, so part 2 still
  // begins at block 16 and blocks 12 to 15 have become a hole.
  fs::resize_file(dir.path() / "VIDEO_TS" / "VTS_01_1.VOB", 12 * DVD_BLOCK_LEN);
  // 14+2 lies in the hole and gives 0. 15+2 also gives 0, though block 16 could be read, since its
  // data would end up in the place of block 15. 10+8 gives blocks 10 and 11 and stops. 16+2 is all
  // in part 2 and unaffected, and 11+1 reads the last block that remains.
  struct Case {
    int32_t offset, count, result;
  } cases[] = {{14, 2, 0}, {15, 2, 0}, {10, 8, 2}, {16, 2, 2}, {11, 1, 1}};
  for (const Case &c : cases) {
    // The fill value is neither part's tag, so a block that is counted in the result but was never
    // written fails the checks below.
    std::vector<uint8_t> buffer(8 * DVD_BLOCK_LEN, 0xEE);
    ASSERT_EQ(KestrelBlocks(title.get(), c.offset, static_cast<size_t>(c.count), buffer.data()),
              c.result)
        << c.offset << "+" << c.count;
    for (int i = 0; i < c.result; ++i) {
      const int32_t block = c.offset + i;
      const uint8_t *got = buffer.data() + static_cast<size_t>(i) * DVD_BLOCK_LEN;
      EXPECT_EQ(got[0], block < 16 ? 1 : 2) << block;
      EXPECT_EQ(got[1], block % 16) << block;
    }
  }
}

TEST(DiscFilesPath, PartListsEndAtTheFirstMissingPart) {
  TempDir dir;
  build_tree(dir.path(), {{"VIDEO_TS/VTS_01_1.VOB", tagged_part(1, 4)},
                          {"VIDEO_TS/VTS_01_3.VOB", tagged_part(3, 4)},
                          {"VIDEO_TS/VTS_02_2.VOB", tagged_part(2, 4)}});
  ReaderPtr reader = open_disc(dir.str());
  FilePtr title(DVDOpenFile(reader.get(), 1, READ_DOMAIN_TITLE_VOB));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(DVDFileSize(title.get()), 4);
  file_stat_t stat{};
  // The stat call must apply the same rule as the open: part 3 is there, but with part 2 missing
  // the list holds one part.
  ASSERT_EQ(DVDFileStat(reader.get(), 1, READ_DOMAIN_TITLE_VOB, &stat), 0);
  EXPECT_EQ(stat.part_count, 1);
  // Without part 1 there is no title, even though part 2 exists.
  EXPECT_EQ(DVDOpenFile(reader.get(), 2, READ_DOMAIN_TITLE_VOB), nullptr);
  EXPECT_EQ(DVDFileStat(reader.get(), 2, READ_DOMAIN_TITLE_VOB, &stat), -1);
}

TEST(DiscFilesPath, APartThatCannotBeOpenedCountsButDoesNotRead) {
  TempDir dir;
  build_tree(dir.path(), {{"VIDEO_TS/VTS_01_1.VOB", tagged_part(1, 4)}});
  // A directory in place of part 2: it has a size but cannot be opened.
  fs::create_directory(dir.path() / "VIDEO_TS" / "VTS_01_2.VOB");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "VIDEO_TS/VTS_01_2.VOB").c_str(), &st), 0);
  // How large a directory is depends on the file system, so its size is measured. It must come to
  // at least one block, or block 4 would lie past the end of the title and the last read would
  // test something else.
  const auto part2_blocks = static_cast<int32_t>(st.st_size / DVD_BLOCK_LEN);
  ASSERT_GT(part2_blocks, 0);
  ReaderPtr reader = open_disc(dir.str());
  CaptureStderr err;
  FilePtr title(DVDOpenFile(reader.get(), 1, READ_DOMAIN_TITLE_VOB));
  // The message names the part, yet the open succeeds: the part keeps its place in the numbering,
  // and only reads that need it are affected.
  EXPECT_EQ(err.release(), "libkestrel: Could not open input: " + (dir / "VIDEO_TS/VTS_01_2.VOB") +
                               " is not a regular file or a block device\n");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(DVDFileSize(title.get()), 4 + part2_blocks);
  std::vector<uint8_t> buffer(8 * DVD_BLOCK_LEN);
  EXPECT_EQ(KestrelBlocks(title.get(), 2, 4, buffer.data()), 2);  // stops at the boundary
  // A read that begins in the unopened part is an error, -1. The read above had already delivered
  // blocks 2 and 3 when it met that part, so it reports those instead.
  EXPECT_EQ(KestrelBlocks(title.get(), 4, 1, buffer.data()), -1);
}

TEST(DiscFilesPath, NamesAreFoundInAnyCaseInTheThreeSearchDirectories) {
  TempDir dir;
  build_tree(dir.path(),
             {{"video_ts/vts_01_0.ifo", tagged_part(1, 2)}, {"VIDEO_TS.IFO", tagged_part(0, 1)}});
  // The root is given with a trailing slash to show how it is joined with the names found: the
  // slash stays in both results below.
  ReaderPtr reader = open_disc(dir.str() + "/");
  std::string full;
  // The request is in upper case and has a leading directory, while the tree has lower-case names.
  // The result must carry the names as they are on disk, or opening it would fail where case
  // matters.
  ASSERT_EQ(findDVDFile(reader.get(), "/VIDEO_TS/VTS_01_0.IFO", full), 1);
  EXPECT_EQ(full, dir.str() + "//video_ts/vts_01_0.ifo");
  ASSERT_EQ(findDVDFile(reader.get(), "VIDEO_TS.IFO", full), 1);
  EXPECT_EQ(full, dir.str() + "/VIDEO_TS.IFO");  // no doubled slash
  FilePtr ifo(DVDOpenFile(reader.get(), 1, READ_DOMAIN_IFO));
  ASSERT_NE(ifo, nullptr);
  EXPECT_EQ(DVDFileSize(ifo.get()), 2);
}

TEST(DiscFilesPath, TitleObjectsBeyondTwoGibibytes) {
  TempDir dir;
  const uint64_t gib = uint64_t{1} << 30;
  build_tree(dir.path(), {{"VIDEO_TS/VTS_01_1.VOB", {}, gib},
                          {"VIDEO_TS/VTS_01_2.VOB", {}, gib},
                          {"VIDEO_TS/VTS_01_3.VOB", tagged_part(3, 3)}});
  ReaderPtr reader = open_disc(dir.str());
  file_stat_t stat{};
  ASSERT_EQ(DVDFileStat(reader.get(), 1, READ_DOMAIN_TITLE_VOB, &stat), 0);
  EXPECT_EQ(stat.part_count, 3);
  // Two parts of 1 GiB and three blocks make 2147489792 bytes, just over INT32_MAX, so the total
  // has to be summed in 64 bits.
  EXPECT_EQ(stat.size, static_cast<int64_t>(2 * gib + 3 * DVD_BLOCK_LEN));
  FilePtr title(DVDOpenFile(reader.get(), 1, READ_DOMAIN_TITLE_VOB));
  ASSERT_NE(title, nullptr);
  // Divided in 64 bits before the cast: 2 GiB are 1048576 blocks, and with part 3 that makes
  // 1048579, which fits an int32_t easily although the byte count does not.
  const int32_t blocks = static_cast<int32_t>(2 * gib / DVD_BLOCK_LEN) + 3;
  EXPECT_EQ(DVDFileSize(title.get()), blocks);
  // Every position of the 32-bit byte interface lies inside the file.
  EXPECT_EQ(DVDFileSeek(title.get(), INT32_MAX), INT32_MAX);
  std::vector<uint8_t> block(DVD_BLOCK_LEN);
  // The last block starts at byte 2147487744, beyond what a 32-bit byte position can name, so it
  // is reached by block number. Its tag must be part 3, block 2.
  ASSERT_EQ(KestrelBlocks(title.get(), blocks - 1, 1, block.data()), 1);
  EXPECT_EQ(block[0], 3);
  EXPECT_EQ(block[1], 2);
}

TEST(DiscFilesPath, OverlongPathsAreNotFound) {
  TempDir dir;
  fs::path deep = dir.path();
  while (deep.string().size() < 250) deep /= "d";
  // The directory path has at least 250 characters, and the slash, VIDEO_TS and the file name add
  // 22. The file does exist, so it is the length that makes the lookup below answer 0.
  build_tree(deep, {{"VIDEO_TS/VTS_01_0.IFO", tagged_part(1, 1)}});
  ReaderPtr reader = open_disc(deep.string());
  // The directory itself still opens; only the longer path of the file inside it is out of reach.
  ASSERT_NE(reader, nullptr);
  std::string full;
  EXPECT_EQ(findDVDFile(reader.get(), "VTS_01_0.IFO", full), 0);
}

// ---- Failures -----------------------------------------------------------------------

TEST(DiscFiles, InvalidRequestsFailWithTheirMessages) {
  const DiscFacts &disc = authored_disc("sample");
  ReaderPtr image = open_disc(disc.image());
  ReaderPtr directory = open_disc(disc.directory());
  struct Case {
    const char *label;
    disc_reader_t *reader;
    int32_t title;
    // A plain int, since 4, 7 and -1 are not values of read_domain_t; the call goes through
    // open_file_from_c, which takes them as they are.
    int domain;
    // The exact text expected on stderr. An empty string is a check too: that failure has to be
    // silent.
    const char *messages;
  } cases[] = {
      {"domain 4", image.get(), 1, 4, "libkestrel: Invalid domain for file open.\n"},
      {"domain 7", directory.get(), 1, 7, "libkestrel: Invalid domain for file open.\n"},
      {"domain -1", image.get(), 1, -1, "libkestrel: Invalid domain for file open.\n"},
      {"negative title", image.get(), -1, READ_DOMAIN_IFO, ""},
      {"null reader", nullptr, 0, READ_DOMAIN_IFO, ""},
      {"title objects of title 0", image.get(), 0, READ_DOMAIN_TITLE_VOB, ""},
      {"missing on the image", image.get(), 5, READ_DOMAIN_IFO,
       "libkestrel:DVDOpenFileUDF:UDFFindFile /VIDEO_TS/VTS_05_0.IFO failed\n"},
      {"missing in the directory", directory.get(), 5, READ_DOMAIN_BUP,
       "libkestrel:DVDOpenFilePath:findDVDFile /VIDEO_TS/VTS_05_0.BUP failed\n"},
      {"missing video objects", directory.get(), 5, READ_DOMAIN_TITLE_VOB, ""},
  };
  for (const Case &c : cases) {
    CaptureStderr err;
    EXPECT_EQ(open_file_from_c(c.reader, c.title, c.domain), nullptr) << c.label;
    EXPECT_EQ(err.release(), c.messages) << c.label;
  }
  // A null handle is accepted by both calls: the size is -1 and the close does nothing that would
  // stop the test.
  EXPECT_EQ(DVDFileSize(nullptr), -1);
  DVDCloseFile(nullptr);
}

TEST(DiscFiles, StatFailuresSetTheErrorNumberOnlyWhereDocumented) {
  ReaderPtr image = open_disc(authored_disc("sample").image());
  file_stat_t stat{};
  struct Case {
    const char *label;
    disc_reader_t *reader;
    int32_t title;
    int domain;
    int error;  // errno afterwards, from 12345
    const char *messages;
  } cases[] = {
      {"domain 9", image.get(), 1, 9, EINVAL, "libkestrel: Invalid domain for file stat.\n"},
      {"domain -1", image.get(), 1, -1, EINVAL, "libkestrel: Invalid domain for file stat.\n"},
      {"null reader", nullptr, 1, READ_DOMAIN_IFO, EINVAL, ""},
      {"negative title", image.get(), -2, READ_DOMAIN_IFO, EINVAL, ""},
      {"title objects of title 0", image.get(), 0, READ_DOMAIN_TITLE_VOB, 12345, ""},
  };
  for (const Case &c : cases) {
    CaptureStderr err;
    // A value none of the expected errors uses, so an untouched errno can be recognised: title
    // objects of title 0 fail without setting it. It is set directly before the call and compared
    // before err.release(), so the capture's own work cannot disturb it.
    errno = 12345;
    EXPECT_EQ(stat_file_from_c(c.reader, c.title, c.domain, &stat), -1) << c.label;
    EXPECT_EQ(errno, c.error) << c.label;
    EXPECT_EQ(err.release(), c.messages) << c.label;
  }
}

// genisoimage -sort can record part 2 of a title before part 1: each part is
// read from its own extent, and a read that spans two parts that do not
// follow one another on the disc still delivers part 1's blocks, then part
// 2's.
TEST(DiscFiles, TitlePartsOutOfOrderOnAnImageReadExactly) {
  // The files are listed in the order they are to lie on the disc: part 2, part 3, then part 1.
  // The title must still number them by part: 0 to 9 for part 1, 10 to 16 for part 2 and 17 to 21
  // for part 3.
  BuiltDisc built({{"VIDEO_TS.IFO", numbered(DVD_BLOCK_LEN, 1), 0},
                   {"VTS_01_2.VOB", tagged_part(2, 7), 0},
                   {"VTS_01_3.VOB", tagged_part(3, 5), 0},
                   {"VTS_01_1.VOB", tagged_part(1, 10), 0}});
  ReaderPtr reader = open_disc(built.path);
  FilePtr title(DVDOpenFile(reader.get(), 1, READ_DOMAIN_TITLE_VOB));
  ASSERT_NE(title, nullptr);
  ASSERT_EQ(DVDFileSize(title.get()), 22);
  std::vector<uint8_t> blocks(22 * DVD_BLOCK_LEN);
  // Whole, and in pieces that start and end inside parts.
  ASSERT_EQ(KestrelBlocks(title.get(), 0, 22, blocks.data()), 22);
  // Pieces of 6 blocks: those at 0 and 3 stay within part 1, the one at 9 runs from the last block
  // of part 1 into part 2, and the one at 16 from the last block of part 2 through the end of part
  // 3.
  for (int32_t at : {0, 3, 9, 16}) {
    const auto count = std::min<int32_t>(6, 22 - at);
    std::vector<uint8_t> piece(static_cast<size_t>(count) * DVD_BLOCK_LEN);
    ASSERT_EQ(KestrelBlocks(title.get(), at, static_cast<size_t>(count), piece.data()), count);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(),
                           blocks.begin() + static_cast<std::ptrdiff_t>(at) * DVD_BLOCK_LEN));
  }
  // Checks the whole read against the tags. The pieces were compared with that read alone, so this
  // loop is what ties both to the right parts.
  for (int b = 0; b < 22; ++b) {
    const uint8_t *block = blocks.data() + static_cast<size_t>(b) * DVD_BLOCK_LEN;
    const int part = b < 10 ? 1 : b < 17 ? 2 : 3;
    const int within = b < 10 ? b : b < 17 ? b - 10 : b - 17;
    EXPECT_EQ(block[0], part) << b;
    EXPECT_EQ(block[1], within) << b;
  }
  // The byte interface goes the same way.
  std::vector<uint8_t> bytes(3 * DVD_BLOCK_LEN);
  // Starts 100 bytes into the last block of part 1 and ends 100 bytes into block 12, so one byte
  // read has a partial block at both ends and a jump between extents in the middle.
  ASSERT_EQ(DVDFileSeek(title.get(), 9 * DVD_BLOCK_LEN + 100), 9 * DVD_BLOCK_LEN + 100);
  ASSERT_EQ(KestrelBytes(title.get(), bytes.data(), 3 * DVD_BLOCK_LEN), 3 * DVD_BLOCK_LEN);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), blocks.begin() + 9 * DVD_BLOCK_LEN + 100));
}

// A directory part that claims more than 2^31 blocks (a sparse file of
// 4 TiB) cannot be addressed: the open fails rather than giving a negative
// size.
TEST(DiscFilesPath, APartBeyondTheBlocksAFileCanAddressIsRefused) {
  TempDir dir;
  build_tree(dir.path(), {{"VIDEO_TS/VTS_01_1.VOB", tagged_part(1, 10)},
                          {"VIDEO_TS/VTS_01_2.VOB", tagged_part(2, 10)}});
  const std::string part2 = dir / "VIDEO_TS/VTS_01_2.VOB";
  // Extends the file without writing data. 2^42 bytes are 2^31 blocks of 2048, and the added block
  // makes 2^31 + 1, more than an int32_t can count. A file system that refuses such a length skips
  // the test.
  if (::truncate(part2.c_str(), (off_t{1} << 42) + DVD_BLOCK_LEN) != 0)
    GTEST_SKIP() << "the file system takes no 4 TiB file";
  ReaderPtr reader = open_disc(dir.str());
  CaptureStderr err;
  // The whole title is refused, although part 1 on its own could be read; a title cut off after
  // part 1 would look complete.
  EXPECT_EQ(DVDOpenFile(reader.get(), 1, READ_DOMAIN_TITLE_VOB), nullptr);
  EXPECT_EQ(err.release(),
            "libkestrel: VTS_01_2.VOB is larger than a disc file can be (2^31 blocks).\n");
}

// A directory that exists but cannot be listed may hold the next part: the
// title is not handed out as if it ended before it.
TEST(DiscFilesPath, APartInADirectoryThatCannotBeListedFailsTheOpen) {
  TempDir dir;
  // Part 1 sits at the top level, where it can be found, and part 2 in the directory that is made
  // unlistable.
  build_tree(dir.path(),
             {{"VTS_01_1.VOB", tagged_part(1, 10)}, {"VIDEO_TS/VTS_01_2.VOB", tagged_part(2, 10)}});
  // The disc is opened and read inside the callback, since the directory is unlistable only while
  // it runs. Outcome and message travel back in one string and are compared outside.
  const std::string listed = with_unlistable_directory(dir / "VIDEO_TS", [&] {
    ReaderPtr reader = open_disc(dir.str());
    CaptureStderr err;
    FilePtr title(DVDOpenFile(reader.get(), 1, READ_DOMAIN_TITLE_VOB));
    return std::string(title ? "opened" : "refused") + "|" + err.release();
  });
  EXPECT_EQ(listed,
            "refused|libkestrel: Could not list the directory that may hold VTS_01_2.VOB.\n");
}

// A stream callback that calls into its own reader is refused, and one that
// moves the stream after its read (the caller's code may) does not make the
// next read return other blocks.
TEST(DiscFiles, StreamCallbacksThatCallBackOrMoveTheStream) {
  BuiltDisc built(
      {{"VIDEO_TS.IFO", numbered(DVD_BLOCK_LEN, 1), 0}, {"VTS_01_1.VOB", tagged_part(1, 40), 0}});
  const std::vector<uint8_t> image = read_file(built.path);
  struct Meddling {
    // The callbacks get a pointer to this object as their stream, so it and the image bytes are
    // declared before the reader and outlive it.
    MemoryStream memory;
    disc_reader_t *reader = nullptr;
    disc_file_t *file = nullptr;
    // Starts at 1, which is what a nested read that was let through would return. Finding -1 at
    // the end thus proves that the callback ran and was refused.
    int nested_result = 1;
    bool call_back = false;
  } m;
  m.memory.bytes = &image;
  stream_callbacks_t callbacks{
      [](void *s, uint64_t at) {
        return MemoryStream::seek(&static_cast<Meddling *>(s)->memory, at);
      },
      [](void *s, void *buffer, int size) {
        auto *self = static_cast<Meddling *>(s);
        const int n = MemoryStream::read(&self->memory, buffer, size);
        if (self->call_back && self->file != nullptr) {
          // Cleared before the nested call, so a call that did get through could not start another
          // one from within itself.
          self->call_back = false;
          unsigned char block[DVD_BLOCK_LEN];
          self->nested_result = KestrelBlocks(self->file, 0, 1, block);
        }
        // Done after each read. A reader that trusted the stream to stay where the last read
        // ended, and left out the seek, would get the start of the image here.
        self->memory.at = 0;  // the caller's code moves its stream
        return n;
      },
      [](void *s) { return MemoryStream::size(&static_cast<Meddling *>(s)->memory); }};
  ReaderPtr reader(open_reader_stream(&m, &callbacks));
  ASSERT_NE(reader, nullptr);
  FilePtr title(DVDOpenFile(reader.get(), 1, READ_DOMAIN_TITLE_VOB));
  ASSERT_NE(title, nullptr);
  // Set after the open, because the stream is already read while the reader and the title are
  // being opened; until then the callback finds null and makes no nested call.
  m.file = title.get();
  std::vector<uint8_t> block(DVD_BLOCK_LEN);
  // Reads in ascending order are the case where a seek could seem unnecessary, as each block
  // begins where the previous one ended.
  for (int b = 0; b < 40; ++b) {
    ASSERT_EQ(KestrelBlocks(title.get(), b, 1, block.data()), 1);
    EXPECT_EQ(block[1], b);
  }
  m.call_back = true;
  CaptureStderr err;
  // Refusing the nested call must not spoil the read that was under way: it still returns its one
  // block with the right contents.
  ASSERT_EQ(KestrelBlocks(title.get(), 5, 1, block.data()), 1);
  EXPECT_EQ(block[1], 5);
  EXPECT_EQ(m.nested_result, -1);
  EXPECT_EQ(err.release(),
            "libkestrel: A stream callback called into its own reader; the call is refused.\n");
}

// Where a file's bytes lie: on an image, at the extent isoinfo reported for
// it; in a directory, its own file, from 0.  Reading there gives the file.
TEST(FileLocation, NamesTheFileAndOffsetThatHoldTheBytes) {
  const DiscFacts &facts = authored_disc("sample");
  for (const bool image : {true, false}) {
    ReaderPtr reader = open_disc(image ? facts.image() : facts.directory());
    for (const FileFact &file : facts.files) {
      // VTS_02_1.VOB: title set 2, title video objects, part 1.
      int title = 0;
      read_domain_t domain = READ_DOMAIN_IFO;
      int part = 1;
      // Tests for the prefix at position 0. These names have no set number or part digit, so title
      // 0 and part 1 stay as they are.
      if (file.name.rfind("VIDEO_TS.", 0) == 0) {
        domain = file.name.ends_with("IFO")   ? READ_DOMAIN_IFO
                 : file.name.ends_with("BUP") ? READ_DOMAIN_BUP
                                              : READ_DOMAIN_MENU_VOB;
      } else {
        title = std::stoi(file.name.substr(4, 2));
        // Position 7 is the digit after the second underscore. For VTS_01_0.IFO this gives part 0,
        // while the test below asks for the same file with part 1: the part matters for title
        // objects and does not decide the others.
        part = file.name[7] - '0';
        domain = file.name.ends_with("IFO")   ? READ_DOMAIN_IFO
                 : file.name.ends_with("BUP") ? READ_DOMAIN_BUP
                 : part == 0                  ? READ_DOMAIN_MENU_VOB
                                              : READ_DOMAIN_TITLE_VOB;
      }
      char path[4096];
      int64_t offset = -1, size = -1;
      ASSERT_EQ(kestrel_file_location(reader.get(), title, domain, part, path, sizeof path, &offset,
                                      &size),
                0)
          << file.name;
      EXPECT_EQ(size, static_cast<int64_t>(file.size)) << file.name;
      if (image) {
        EXPECT_EQ(std::string(path), facts.image());
        // The extent is widened to 64 bits before it is multiplied, so that an offset far into an
        // image does not overflow.
        EXPECT_EQ(offset, int64_t{file.extent} * DVD_BLOCK_LEN) << file.name;
      } else {
        EXPECT_EQ(std::string(path), facts.video_ts() + "/" + file.name);
        EXPECT_EQ(offset, 0);
      }
      const std::vector<uint8_t> all = read_file(path);
      // Must hold before the iterators below are formed; an offset or size beyond the file would
      // put them outside the vector.
      ASSERT_LE(offset + size, static_cast<int64_t>(all.size()));
      EXPECT_TRUE(std::vector<uint8_t>(all.begin() + offset, all.begin() + offset + size) ==
                  read_file(facts.video_ts() + "/" + file.name))
          << file.name;
    }
  }
}

TEST(FileLocation, WhatNamesNoFileOrDoesNotFitGivesNothing) {
  const DiscFacts &facts = authored_disc("sample");
  ReaderPtr reader = open_disc(facts.image());
  // Marker values for the outputs. They are compared after the run of failing calls, which shows
  // that a failure writes neither a path nor an offset.
  char path[4096] = "untouched";
  int64_t offset = 7, size = 7;
  const auto where = [&](int title, read_domain_t domain, int part, std::size_t room) {
    return kestrel_file_location(reader.get(), title, domain, part, path, room, &offset, &size);
  };
  EXPECT_EQ(where(3, READ_DOMAIN_IFO, 1, sizeof path), -1);        // no title set 3
  EXPECT_EQ(where(1, READ_DOMAIN_TITLE_VOB, 2, sizeof path), -1);  // no part 2
  // Parts of title objects count from 1, so 0 is refused here and not taken to mean the menu file.
  EXPECT_EQ(where(1, READ_DOMAIN_TITLE_VOB, 0, sizeof path), -1);
  EXPECT_EQ(where(0, READ_DOMAIN_TITLE_VOB, 1, sizeof path), -1);
  EXPECT_EQ(where(100, READ_DOMAIN_IFO, 1, sizeof path), -1);
  EXPECT_EQ(where(1, static_cast<read_domain_t>(7), 1, sizeof path), -1);
  // `room` counts the terminating NUL: a path of 20 characters needs 21 bytes. Room for the
  // characters alone fails outright, and no truncated path is stored.
  EXPECT_EQ(where(1, READ_DOMAIN_IFO, 1, facts.image().size()), -1);  // no room for the NUL
  EXPECT_STREQ(path, "untouched");
  EXPECT_EQ(offset, 7);
  // Comes after the marker checks because it is the first call here that succeeds and so
  // overwrites them.
  EXPECT_EQ(where(1, READ_DOMAIN_IFO, 1, facts.image().size() + 1), 0);
  EXPECT_EQ(
      kestrel_file_location(nullptr, 1, READ_DOMAIN_IFO, 1, path, sizeof path, &offset, &size), -1);
  // A caller's stream has no path to give.
  const std::vector<uint8_t> bytes = read_file(facts.image());
  MemoryStream memory;
  memory.bytes = &bytes;
  stream_callbacks_t callbacks = memory.callbacks();
  // The same disc and the same request that worked from the image path, now from memory, so the
  // missing path is what makes it fail.
  ReaderPtr streamed(DVDOpenStream(&memory, &callbacks));
  EXPECT_EQ(kestrel_file_location(streamed.get(), 1, READ_DOMAIN_IFO, 1, path, sizeof path, &offset,
                                  &size),
            -1);
}

}  // namespace
}  // namespace kestrel
