// Blocks from a file descriptor: positioning, whole-block reads, end of file.
#include "io/block_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "support/capture.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::CaptureStderr;
using test::TempDir;

// Lets a unique_ptr close the input, also when a failed ASSERT returns early from a test.
// unique_ptr skips the deleter for a null pointer.
struct InputCloser {
  void operator()(block_input_t *input) const { dvdinput_close(input); }
};
using InputPtr = std::unique_ptr<block_input_t, InputCloser>;

// i * 7 alone repeats every 256 bytes, which would make all 2048-byte blocks identical. Adding the
// block number tells them apart: block 0 starts with 0, block 1 with 1, so a read from the wrong
// block shows up.
std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 2048);
  return bytes;
}

// Seeking by 0 from the current place reports the descriptor's offset without moving it.
off_t position(block_input_t *input) { return ::lseek(input->descriptor(), 0, SEEK_CUR); }

TEST(BlockInput, NullPathGivesNothingAndSaysNothing) {
  CaptureStderr err;
  EXPECT_EQ(dvdinput_open(nullptr, nullptr, nullptr, kStandardError), nullptr);
  EXPECT_EQ(err.release(), "");
}

// Both failures must give a null input and exactly one line, ending in the system's own text for
// the error. A directory is refused at opening, not at the first read.
TEST(BlockInput, UnopenablePathsAreReportedThroughTheErrorPrinter) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {dir / "missing.iso", "libkestrel: Could not open input: No such file or directory\n"},
      {dir.str(), "libkestrel: Could not open input: Is a directory\n"},
  };
  for (const Case &c : cases) {
    CaptureStderr err;
    EXPECT_EQ(dvdinput_open(c.path.c_str(), nullptr, nullptr, kStandardError), nullptr) << c.path;
    EXPECT_EQ(err.release(), c.message);
  }
}

TEST(BlockInput, ReadsWholeBlocksAfterASeek) {
  TempDir dir;
  const auto bytes = pattern(4 * DVD_BLOCK_LEN);
  test::write_file(dir / "disc.iso", bytes);
  InputPtr input(dvdinput_open((dir / "disc.iso").c_str(), nullptr, nullptr, kStandardError));
  ASSERT_NE(input, nullptr);

  EXPECT_EQ(dvdinput_seek(input.get(), 0), 0);
  // A successful seek returns the block number it was given, not a byte offset.
  EXPECT_EQ(dvdinput_seek(input.get(), 1), 1);
  std::vector<uint8_t> got(2 * DVD_BLOCK_LEN);
  EXPECT_EQ(dvdinput_read(input.get(), got.data(), 2), 2);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + DVD_BLOCK_LEN));
  // Seeking to block 1 and reading two blocks leaves the offset at the start of block 3.
  EXPECT_EQ(position(input.get()), 3 * DVD_BLOCK_LEN);

  // A read continues where the previous one stopped.
  EXPECT_EQ(dvdinput_read(input.get(), got.data(), 1), 1);
  // Only the first block of the buffer is compared; the second still holds data from the earlier
  // read.
  EXPECT_TRUE(
      std::equal(got.begin(), got.begin() + DVD_BLOCK_LEN, bytes.begin() + 3 * DVD_BLOCK_LEN));
}

TEST(BlockInput, ReadingZeroBlocksTouchesNothing) {
  TempDir dir;
  test::write_file(dir / "disc.iso", pattern(2 * DVD_BLOCK_LEN));
  InputPtr input(dvdinput_open((dir / "disc.iso").c_str(), nullptr, nullptr, kStandardError));
  ASSERT_EQ(dvdinput_seek(input.get(), 1), 1);
  // With a count of 0 the buffer may be null, and the offset stays at block 1.
  EXPECT_EQ(dvdinput_read(input.get(), nullptr, 0), 0);
  EXPECT_EQ(position(input.get()), DVD_BLOCK_LEN);
}

TEST(BlockInput, APartialLastBlockIsSteppedOverSilently) {
  TempDir dir;
  test::write_file(dir / "disc.iso", pattern(2 * DVD_BLOCK_LEN + 904));
  InputPtr input(dvdinput_open((dir / "disc.iso").c_str(), nullptr, nullptr, kStandardError));
  std::vector<uint8_t> got(3 * DVD_BLOCK_LEN);
  CaptureStderr err;
  ASSERT_EQ(dvdinput_seek(input.get(), 0), 0);
  // The file holds two blocks and 904 bytes, so asking for three returns 2. The offset must then
  // be 4096, the end of the last whole block, and not 5000, the end of the file.
  EXPECT_EQ(dvdinput_read(input.get(), got.data(), 3), 2);
  EXPECT_EQ(position(input.get()), 2 * DVD_BLOCK_LEN);
  // At the end, past the end: the seek succeeds and the read finds nothing.
  EXPECT_EQ(dvdinput_read(input.get(), got.data(), 1), 0);
  EXPECT_EQ(dvdinput_seek(input.get(), 100), 100);
  EXPECT_EQ(dvdinput_read(input.get(), got.data(), 1), 0);
  EXPECT_EQ(err.release(), "");
}

TEST(BlockInput, ReadErrorsAreReturnedUnchanged) {
  TempDir dir;
  test::write_file(dir / "disc.iso", pattern(DVD_BLOCK_LEN));
  InputPtr input(dvdinput_open((dir / "disc.iso").c_str(), nullptr, nullptr, kStandardError));
  // Swap in a descriptor that cannot be read.
  const int writer = ::open((dir / "other").c_str(), O_WRONLY | O_CREAT, 0644);
  ::dup2(writer, input->descriptor());
  ::close(writer);
  // dup2 has put a write-only file behind the same descriptor number, so the input still uses its
  // old number but reads now fail. The checks ask only for a negative result, for a count of 1 and
  // for -1.
  std::vector<uint8_t> got(DVD_BLOCK_LEN);
  EXPECT_LT(dvdinput_read(input.get(), got.data(), 1), 0);
  EXPECT_LT(dvdinput_read(input.get(), got.data(), -1), 0);
}

TEST(BlockInput, BlocksBeyondFourGibibytesAreAddressedIn64Bits) {
  TempDir dir;
  const std::string image = dir / "large.iso";
  // Block 2097157 starts at byte 4294977536. Cut to 32 bits, that would be 10240, the start of
  // block 5, where the sparse file reads as zeros, so the marker would not be found.
  const int32_t block = (1 << 21) + 5;  // byte offset 4 GiB + 10 KiB
  // One block more than the index makes the marked block the last whole one. The cast comes before
  // the multiplication because the product does not fit in 32 bits.
  test::write_sparse_file(image, (static_cast<uint64_t>(block) + 1) * DVD_BLOCK_LEN);
  const std::vector<uint8_t> marker = {'K', 'E', 'S', 'T'};
  test::write_at(image, static_cast<uint64_t>(block) * DVD_BLOCK_LEN, marker);

  InputPtr input(dvdinput_open(image.c_str(), nullptr, nullptr, kStandardError));
  ASSERT_EQ(dvdinput_seek(input.get(), block), block);
  std::vector<uint8_t> got(DVD_BLOCK_LEN);
  ASSERT_EQ(dvdinput_read(input.get(), got.data(), 1), 1);
  EXPECT_TRUE(std::equal(marker.begin(), marker.end(), got.begin()));
}

}  // namespace
}  // namespace kestrel
