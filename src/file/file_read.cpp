// Reading open files: whole blocks at a block offset, or bytes at a position.
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "file/file_handle.h"
#include "io/disc_reader.h"
#include "util/diagnostics.h"

disc_file_t::~disc_file_t() {
  if (reader != nullptr) reader->table_bytes -= std::min(reader->table_bytes, table_bytes_charged);
}

namespace kestrel {

namespace {

// The parts of an image-mode file that follow one another on the disc read as
// one run.  For the run that holds `offset`: its first block on the disc and
// the blocks it has from `offset` on.  The last run has no end: blocks past a
// file's recorded end are read from whatever follows on the disc, since a file
// system that understated a file's size must not hide its tail.
struct Run {
  uint32_t block = 0;
  uint64_t left = 0;  // UINT64_MAX for the last run
};

Run run_at(const disc_file_t *file, uint32_t offset) {
  const auto &blocks = file->part_blocks;
  const auto &start = file->part_start;
  uint64_t base = 0;  // the file block where the run of part p starts
  std::size_t p = 0;
  for (;;) {
    uint64_t run = static_cast<uint64_t>(std::max(blocks[p], 0));
    std::size_t q = p + 1;
    while (q < blocks.size() && blocks[q] > 0 && uint64_t{start[p]} + run == start[q])
      run += static_cast<uint64_t>(blocks[q++]);
    const bool last = q == blocks.size() || blocks[q] <= 0;
    if (last || offset < base + run) {
      // Blocks beyond 2^32 cannot be reached; the raw read refuses them.
      const uint64_t block = uint64_t{start[p]} + (offset - base);
      return Run{static_cast<uint32_t>(std::min<uint64_t>(block, UINT32_MAX)),
                 last ? UINT64_MAX : base + run - offset};
    }
    base += run;
    p = q;
  }
}

}  // namespace

int32_t DVDFileBlocksUDF(disc_file_t *file, uint32_t offset, int32_t count, unsigned char *data,
                         bool may_use_copy) {
  if (file->cached_data && may_use_copy) {
    const uint64_t end = uint64_t{offset} + static_cast<uint64_t>(count);
    if (end > static_cast<uint64_t>(file->size_blocks) || end * DVD_BLOCK_LEN > file->cached_size)
      return 0;
    std::memcpy(data, file->cached_data.get() + uint64_t{offset} * DVD_BLOCK_LEN,
                static_cast<std::size_t>(count) * DVD_BLOCK_LEN);
    return count;
  }
  int32_t done = 0;
  while (done < count) {
    const Run run = run_at(file, offset + static_cast<uint32_t>(done));
    const auto here =
        static_cast<int32_t>(std::min<uint64_t>(run.left, static_cast<uint64_t>(count - done)));
    const int32_t got =
        DVDRawRead(file->reader, run.block, here, data + std::size_t(done) * DVD_BLOCK_LEN);
    if (got < 0) return done > 0 ? done : got;
    done += got;
    if (got < here) break;
  }
  return done;
}

int32_t DVDFileBlocksPath(disc_file_t *file, uint32_t offset, int32_t count, unsigned char *data) {
  // Find the part that holds the offset.
  std::size_t part = 0;
  uint32_t size = 0;
  for (;; ++part) {
    if (part == file->part_blocks.size()) return 0;
    size = static_cast<uint32_t>(file->part_blocks[part]);
    if (size == 0) return 0;  // beyond the last part
    if (offset < size) break;
    offset -= size;
  }
  block_input_t *input = file->part_inputs[part].get();
  // A part whose file could not be opened has a size but nothing to read.
  if (input == nullptr) return -1;

  // Positions a part's input; on failure the message and the result to return.
  auto positioned = [file](block_input_t *in, uint32_t block, int32_t *failure) {
    const int32_t at = dvdinput_seek_if_needed(in, static_cast<int32_t>(block));
    if (at == static_cast<int32_t>(block)) return true;
    report(file->reader->log, KESTREL_LOG_ERROR, "libkestrel: Can't seek to block %u\n", block);
    *failure = at <= 0 ? at : 0;
    return false;
  };
  int32_t failure = 0;
  if (!positioned(input, offset, &failure)) return failure;
  if (uint64_t{offset} + static_cast<uint64_t>(count) <= size)
    return dvdinput_read(input, data, count);

  // The read crosses into the next part: at most one boundary per call.
  const auto here = static_cast<int32_t>(size - offset);
  const int32_t first = dvdinput_read(input, data, here);
  // A part that gave less than it holds (it shrank since it was opened) ends
  // the read there: the blocks after the gap are not the ones asked for.
  if (first < here) return first;
  if (part + 1 == file->part_inputs.size() || !file->part_inputs[part + 1]) return first;
  block_input_t *next = file->part_inputs[part + 1].get();
  const int32_t at = dvdinput_seek_if_needed(next, 0);
  if (at != 0) {
    report(file->reader->log, KESTREL_LOG_ERROR, "libkestrel: Can't seek to block %d\n", 0);
    return at < 0 ? at : 0;
  }
  const int32_t second =
      dvdinput_read(next, data + static_cast<std::size_t>(here) * DVD_BLOCK_LEN, count - here);
  if (second < 0) return second;
  return first + second;
}

namespace {

// The bytes from the file's start to the end of the image: the recorded
// parts, with the last one running on to the image's end.  -1 when the
// image's size cannot be learnt.
int64_t bytes_to_image_end(const disc_file_t *file) {
  const int64_t image = DVDImageBlocks(file->reader);
  if (image < 0) return -1;
  std::size_t last = 0;
  int64_t before = 0;
  for (std::size_t p = 1; p < file->part_blocks.size() && file->part_blocks[p] > 0; ++p) {
    before += std::max(file->part_blocks[last], 0);
    last = p;
  }
  return (before + std::max<int64_t>(0, image - int64_t{file->part_start[last]})) * DVD_BLOCK_LEN;
}

}  // namespace

int64_t DVDFileReadableBytes(disc_file_t *file) {
  int64_t end = int64_t{file->size_blocks} * DVD_BLOCK_LEN;
  if (file->reader->is_image && !file->cached_data) {
    end = bytes_to_image_end(file);
    if (end < 0) return -1;
  }
  return std::max<int64_t>(0, end - file->position);
}

uint64_t DVDFileStoredBytes(disc_file_t *file) {
  int64_t held = int64_t{std::max(file->size_blocks, 0)} * DVD_BLOCK_LEN;
  if (file->reader->is_image) {
    if (!file->cached_data) {
      const int64_t image = bytes_to_image_end(file);
      if (image >= 0) held = std::min(held, image);
    }
  } else if (file->stored_bytes >= 0) {
    held = std::min(held, file->stored_bytes);
  }
  return static_cast<uint64_t>(held);
}

namespace {

// The block read the byte interface uses: the memory copy may serve it.
int32_t read_file_blocks(disc_file_t *file, uint32_t offset, int32_t count, unsigned char *data) {
  return file->reader->is_image ? DVDFileBlocksUDF(file, offset, count, data, true)
                                : DVDFileBlocksPath(file, offset, count, data);
}

int32_t seek_to(disc_file_t *file, int32_t position) {
  // The bound is formed in 64 bits: title video objects of 2 GiB and more
  // accept every position the 32-bit byte interface can express.
  if (position > int64_t{file->size_blocks} * DVD_BLOCK_LEN) return -1;
  file->position = position;
  return position;
}

int32_t seek_force(disc_file_t *file, int32_t position, int32_t forced_blocks) {
  if (position <= 0) return -1;
  if (file->reader->is_image) {
    if (forced_blocks < 0) forced_blocks = (position - 1) / DVD_BLOCK_LEN + 1;
    if (forced_blocks > file->size_blocks) {
      // The file system understated the file: believe the tables instead, and
      // drop the memory copy, which no longer covers the whole file.
      file->size_blocks = forced_blocks;
      file->cached_data.reset();
      file->cached_size = 0;
      report(file->reader->log, KESTREL_LOG_WARN,
             "libkestrel: Ignored size of file indicated in UDF.\n");
    }
  }
  return seek_to(file, position);
}

// Bytes [position, position + size) come from k whole blocks.  Whole blocks go
// straight into the caller's buffer; only a partial first or last block passes
// through a one-block bounce buffer, so a read costs no allocation at all.
int32_t read_bytes(disc_file_t *file, unsigned char *out, int32_t size) {
  const auto position = static_cast<uint32_t>(file->position);
  if (int64_t{position} + size > INT32_MAX) return -1;  // beyond the byte interface's reach
  const uint32_t first_block = position / DVD_BLOCK_LEN;
  const uint32_t skip = position % DVD_BLOCK_LEN;
  std::array<unsigned char, DVD_BLOCK_LEN> bounce;
  const auto wanted = static_cast<std::size_t>(size);
  std::size_t done = 0;
  uint32_t block = first_block;

  // A short read of any piece fails the whole request as a short read of all
  // k blocks would: its count when nothing or an error came, 0 otherwise.
  auto failed = [](int32_t got) { return got <= 0 ? got : 0; };

  if (skip != 0 || wanted < DVD_BLOCK_LEN) {
    if (skip != 0 || wanted != 0) {
      const int32_t got = read_file_blocks(file, block, 1, bounce.data());
      if (got != 1) return failed(got);
      done = std::min<std::size_t>(DVD_BLOCK_LEN - skip, wanted);
      std::memcpy(out, bounce.data() + skip, done);
      ++block;
    }
  }
  const std::size_t whole = (wanted - done) / DVD_BLOCK_LEN;
  if (whole > 0) {
    const auto count = static_cast<int32_t>(whole);
    const int32_t got = read_file_blocks(file, block, count, out + done);
    if (got != count) return failed(got);
    done += whole * DVD_BLOCK_LEN;
    block += static_cast<uint32_t>(whole);
  }
  if (done < wanted) {
    const int32_t got = read_file_blocks(file, block, 1, bounce.data());
    if (got != 1) return failed(got);
    std::memcpy(out + done, bounce.data(), wanted - done);
  }
  // Moving the position also enlarges an image file whose recorded size the
  // read went past; a read of nothing at position 0 leaves it at 0.
  seek_force(file, file->position + size, -1);
  return size;
}

}  // namespace
}  // namespace kestrel

using namespace kestrel;

extern "C" {

int32_t KestrelBlocks(disc_file_t *file, int32_t offset, size_t block_count, unsigned char *data) {
  if (file == nullptr || data == nullptr || offset < 0) return -1;
  if (block_count > INT32_MAX || called_from_logger(file->reader, "KestrelBlocks")) return -1;
  const auto count = static_cast<int32_t>(block_count);
  // Block reads always come from the disc, even for a file with a memory copy.
  if (file->reader->is_image)
    return DVDFileBlocksUDF(file, static_cast<uint32_t>(offset), count, data, false);
  return DVDFileBlocksPath(file, static_cast<uint32_t>(offset), count, data);
}

int32_t DVDFileSeek(disc_file_t *file, int32_t offset) {
  if (file == nullptr || offset < 0 || called_from_logger(file->reader, "DVDFileSeek")) return -1;
  return seek_to(file, offset);
}

int32_t DVDFileSeekForce(disc_file_t *file, int32_t offset, int32_t force_size) {
  if (file == nullptr || called_from_logger(file->reader, "DVDFileSeekForce")) return -1;
  return seek_force(file, offset, force_size);
}

int32_t KestrelBytes(disc_file_t *file, void *data, int32_t size) {
  if (file == nullptr || data == nullptr || size < 0 ||
      called_from_logger(file->reader, "KestrelBytes"))
    return -1;
  return read_bytes(file, static_cast<unsigned char *>(data), size);
}

}  // extern "C"
