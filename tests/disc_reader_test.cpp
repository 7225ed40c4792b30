// Opening a disc in each of its forms, the raw block read, the cache switch.
#include "io/disc_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/disc_reader.h"
#include "support/capture.h"
#include "support/handles.h"
#include "support/logged.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using test::CaptureStderr;
using test::open_reader;
using test::open_reader_stream;
using test::ReaderPtr;
using test::TempDir;

// Byte i holds i / DVD_BLOCK_LEN, so every byte of a block is that block's number and a test can
// tell from the content which block it got. The number is cut to eight bits and would repeat from
// block 256 on; the images here have at most 20 blocks.
std::vector<uint8_t> numbered_blocks(int count) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * DVD_BLOCK_LEN);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / DVD_BLOCK_LEN);
  return bytes;
}

TEST(DiscReader, AnImageFileOpensInImageMode) {
  TempDir dir;
  test::write_file(dir / "disc.iso", numbered_blocks(20));
  // The capture starts before the open, so the final check also proves that a successful open
  // prints nothing.
  CaptureStderr err;
  ReaderPtr reader(open_reader((dir / "disc.iso").c_str()));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->is_image, 1);
  EXPECT_NE(reader->input, nullptr);
  EXPECT_TRUE(reader->root_path.empty());
  // The cache is switched on from the start, yet its pointer is still null after a plain open.
  EXPECT_EQ(reader->udf_cache_level, 1);
  EXPECT_EQ(reader->udf_cache, nullptr);
  EXPECT_EQ(err.release(), "");
}

TEST(DiscReader, DirectoriesOpenInDirectoryModeWithThePathAsGiven) {
  TempDir dir;
  // The last component may be VIDEO_TS in any case; nothing is stripped.
  const std::string names[] = {"disc", "disc/VIDEO_TS", "disc/video_ts", "disc/Video_Ts"};
  for (const std::string &name : names) {
    // An existing directory is accepted here, so the names that differ only in case also work on a
    // file system that ignores case.
    fs::create_directories(dir.path() / name);
    const std::string path = dir / name;
    ReaderPtr reader(open_reader(path.c_str()));
    ASSERT_NE(reader, nullptr) << name;
    EXPECT_EQ(reader->is_image, 0);
    EXPECT_EQ(reader->input, nullptr);
    EXPECT_EQ(reader->root_path, path);
    EXPECT_EQ(reader->udf_cache_level, 1);
  }
}

TEST(DiscReader, OpeningADirectoryLeavesTheCurrentDirectoryAlone) {
  TempDir dir;
  fs::create_directories(dir.path() / "VIDEO_TS");
  // The working directory belongs to the whole process, so a change left behind by the open would
  // shift relative paths everywhere else.
  const fs::path before = fs::current_path();
  ReaderPtr reader(open_reader((dir / "VIDEO_TS").c_str()));
  EXPECT_NE(reader, nullptr);
  EXPECT_EQ(fs::current_path(), before);
}

TEST(DiscReader, OneTrailingBackslashIsDroppedUnlessItFollowsAColon) {
  TempDir dir;
  // On POSIX a backslash is an ordinary character in a name, so each of these is a single
  // directory. The open of "C:\dvd\" below can only succeed if the last backslash is dropped, and
  // that of "D:\" only if it is kept.
  fs::create_directory(dir.path() / "C:\\dvd");
  fs::create_directory(dir.path() / "D:\\");
  ReaderPtr dvd(open_reader((dir / "C:\\dvd\\").c_str()));
  ASSERT_NE(dvd, nullptr);
  EXPECT_EQ(dvd->root_path, dir / "C:\\dvd");
  ReaderPtr root(open_reader((dir / "D:\\").c_str()));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->root_path, dir / "D:\\");
}

TEST(DiscReader, AMissingDriveIsOpenedAsADevice) {
  TempDir dir;
  // The bare drive names are relative paths, so they are looked up in the temporary directory,
  // where no "D:" exists yet.
  test::ScopedCwd cwd(dir.path());
  CaptureStderr err;
  EXPECT_EQ(open_reader("D:"), nullptr);
  EXPECT_EQ(err.release(),
            "libkestrel: Could not open input: No such file or directory\n"
            "libkestrel: Can't open D: for reading\n");

  // A drive that exists as an image is read as one.
  test::write_file(dir / "F:", numbered_blocks(2));
  ReaderPtr drive(open_reader("F:"));
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->is_image, 1);
}

TEST(DiscReader, ADriveThatIsADirectoryFallsBackToDirectoryMode) {
  TempDir dir;
  fs::create_directory(dir.path() / "E:");
  test::ScopedCwd cwd(dir.path());
  CaptureStderr err;
  ReaderPtr reader(open_reader("E:/"));
  // The device attempt comes first and prints both its lines before the directory is tried, so
  // here a usable reader comes with error output. The trailing forward slash stays in the root
  // path.
  EXPECT_EQ(err.release(),
            "libkestrel: Could not open input: Is a directory\n"
            "libkestrel: Can't open E:/ for reading\n");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->is_image, 0);
  EXPECT_EQ(reader->root_path, "E:/");
}

TEST(DiscReader, FailuresPrintTheirMessagesInOrder) {
  TempDir dir;
  ::mkfifo((dir / "pipe").c_str(), 0644);
  // An absolute directory name of 260 characters or more cannot be held.
  fs::path deep = dir.path();
  while (deep.string().size() < 300) deep /= std::string(40, 'd');
  // Components of 40 characters keep each name short while the whole path passes the limit: a base
  // of 20 characters grows by 41 a turn and stops at 307.
  fs::create_directories(deep);

  // Only the missing path fails at stat and gets the extra lines with the reason. The pipe and the
  // deep directory exist, so they get the general message alone. A blocking open of a pipe would
  // wait for a writer, and none comes here.
  struct Case {
    const char *label;
    std::string path;
    std::string messages;
  } cases[] = {
      {"missing", dir / "missing.iso",
       "libkestrel: Can't stat " + (dir / "missing.iso") +
           "\nNo such file or directory\nlibkestrel: Could not open " + (dir / "missing.iso") +
           "\n"},
      {"pipe", dir / "pipe", "libkestrel: Could not open " + (dir / "pipe") + "\n"},
      {"deep directory", deep.string(), "libkestrel: Could not open " + deep.string() + "\n"},
  };
  for (const Case &c : cases) {
    CaptureStderr err;
    EXPECT_EQ(open_reader(c.path.c_str()), nullptr) << c.label;
    EXPECT_EQ(err.release(), c.messages) << c.label;
  }
}

TEST(DiscReader, NullPathsAndStreamsFailCleanly) {
  // Value initialization leaves the callback pointers null, which the last case relies on; the int
  // merely supplies a non-null stream address.
  stream_callbacks_t callbacks{};
  int stream = 0;
  struct Case {
    const char *label;
    // A lambda without captures converts to this pointer type, so the path case can share the
    // table with the stream cases.
    disc_reader_t *(*open)(void *, stream_callbacks_t *);
    void *stream;
    stream_callbacks_t *callbacks;
    const char *messages;
  } cases[] = {
      {"null path", [](void *, stream_callbacks_t *) { return open_reader(nullptr); }, nullptr,
       nullptr, "libkestrel: Could not open (null)\n"},
      {"stream without callbacks", open_reader_stream, &stream, nullptr,
       "libkestrel: Could not open (null)\n"},
      {"callbacks without stream", open_reader_stream, nullptr, &callbacks,
       "libkestrel: Could not open (null)\n"},
      {"callbacks without seek and read", open_reader_stream, &stream, &callbacks,
       "libkestrel: Could not open (null)\n"},
  };
  for (const Case &c : cases) {
    CaptureStderr err;
    EXPECT_EQ(c.open(c.stream, c.callbacks), nullptr) << c.label;
    EXPECT_EQ(err.release(), c.messages) << c.label;
  }
  // Closing null must simply return; reaching the end of the test is the check.
  DVDClose(nullptr);
}

TEST(DiscReader, RawReadsReturnWholeBlocksOfTheImage) {
  TempDir dir;
  const auto bytes = numbered_blocks(20);
  test::write_file(dir / "disc.iso", bytes);
  ReaderPtr reader(open_reader((dir / "disc.iso").c_str()));
  ASSERT_NE(reader, nullptr);

  // Room for two blocks, because the read at block 19 asks for two. The result counts blocks, not
  // bytes: the image ends with block 19, so that read gives 1.
  std::vector<uint8_t> block(2 * DVD_BLOCK_LEN);
  EXPECT_EQ(DVDRawRead(reader.get(), 16, 1, block.data()), 1);
  EXPECT_TRUE(
      std::equal(block.begin(), block.begin() + DVD_BLOCK_LEN, bytes.begin() + 16 * DVD_BLOCK_LEN));
  EXPECT_EQ(DVDRawRead(reader.get(), 19, 2, block.data()), 1);  // one block left
  EXPECT_EQ(DVDRawRead(reader.get(), 20, 1, block.data()), 0);  // at the end
}

TEST(DiscReader, RawReadsFailWithoutAnImage) {
  TempDir dir;
  ReaderPtr reader(open_reader(dir.str().c_str()));
  ASSERT_NE(reader, nullptr);
  std::vector<uint8_t> block(DVD_BLOCK_LEN);
  CaptureStderr err;
  // A directory reader has no input to read from, which is an error (-1) and not the 0 of a read
  // at the end of an image.
  EXPECT_EQ(DVDRawRead(reader.get(), 16, 1, block.data()), -1);
  EXPECT_EQ(err.release(), "libkestrel: Fatal error in block read.\n");
}

TEST(DiscReader, RawReadsOfUnreachableBlocksReportTheBlock) {
  TempDir dir;
  test::write_file(dir / "disc.iso", numbered_blocks(2));
  ReaderPtr reader(open_reader((dir / "disc.iso").c_str()));
  std::vector<uint8_t> block(DVD_BLOCK_LEN);
  // These are the first value past the signed 32-bit range and the highest unsigned one. Both fail
  // with -1, and the message must show them unsigned, as 2147483648 and 4294967295.
  for (uint32_t unreachable : {0x80000000u, 0xFFFFFFFFu}) {
    CaptureStderr err;
    EXPECT_EQ(DVDRawRead(reader.get(), unreachable, 1, block.data()), -1);
    EXPECT_EQ(err.release(),
              "libkestrel: Can't seek to block " + std::to_string(unreachable) + "\n");
  }
}

TEST(DiscReader, CacheLevelFollowsTheSignOfTheRequest) {
  TempDir dir;
  ReaderPtr reader(open_reader(dir.str().c_str()));
  ASSERT_NE(reader, nullptr);
  // The steps share one reader, so their order matters: 7 switches the cache on, -1 only reports
  // the 1, 0 switches it off, -5 reports the 0, and 1 switches it on again.
  const struct {
    int32_t request;
    int32_t result;
  } steps[] = {{7, 1}, {-1, 1}, {0, 0}, {-5, 0}, {1, 1}};
  for (const auto &step : steps)
    EXPECT_EQ(DVDUDFCacheLevel(reader.get(), step.request), step.result) << step.request;
}

}  // namespace
}  // namespace kestrel
