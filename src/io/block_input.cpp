#include "io/block_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>

#include "util/diagnostics.h"

namespace kestrel {
namespace {

// An image file or a device, through its descriptor.
class FileInput final : public block_input_t {
 public:
  explicit FileInput(int fd) : fd_(fd) {}
  ~FileInput() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FileInput(const FileInput &) = delete;
  FileInput &operator=(const FileInput &) = delete;

  int close() override {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }
  int descriptor() const override { return fd_; }

  int32_t seek(int32_t block) override {
    const off_t offset = static_cast<off_t>(block) * DVD_BLOCK_LEN;
    const off_t at = ::lseek(fd_, offset, SEEK_SET);
    position = at;
    if (at < 0) return -1;
    return static_cast<int32_t>(at / DVD_BLOCK_LEN);
  }

  int32_t read(void *buffer, int32_t blocks) override {
    const std::size_t wanted = static_cast<std::size_t>(blocks) * DVD_BLOCK_LEN;
    auto *bytes = static_cast<unsigned char *>(buffer);
    std::size_t got = 0;
    while (got < wanted) {
      const ssize_t n = ::read(fd_, bytes + got, wanted - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        position = -1;
        return static_cast<int32_t>(n);
      }
      if (n == 0) {
        // End of file inside the request: step back over the partial block so
        // the position stays block-aligned for the next read.
        const off_t back = static_cast<off_t>(got % DVD_BLOCK_LEN);
        const off_t at = ::lseek(fd_, -back, SEEK_CUR);
        position = at;
        if (at < 0 || at % DVD_BLOCK_LEN != 0)
          report(log, KESTREL_LOG_ERROR,
                 "libkestrel: lseek not multiple of 2048! Something is wrong!\n");
        return static_cast<int32_t>(got / DVD_BLOCK_LEN);
      }
      got += static_cast<std::size_t>(n);
      if (position >= 0) position += n;
    }
    return blocks;
  }

  int64_t size_blocks() override {
    // The end of a regular file or a block device; the descriptor is left
    // there, and the next read seeks back to its block.
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    position = end;
    return end < 0 ? -1 : static_cast<int64_t>(end / DVD_BLOCK_LEN);
  }

 private:
  int fd_;
};

// A disc image read through the caller's callbacks.  The stream belongs to
// the caller: it is never closed or freed here.
class StreamInput final : public block_input_t {
 public:
  StreamInput(void *stream, const stream_callbacks_t &callbacks)
      : stream_(stream), callbacks_(callbacks) {}

  int32_t seek(int32_t block) override {
    const uint64_t offset = static_cast<uint64_t>(block) * DVD_BLOCK_LEN;
    if (block < 0 || callbacks_.seek(stream_, offset) < 0) {
      position = -1;
      report(log, KESTREL_LOG_ERROR, "libkestrel: Stream seek to block %d failed\n", block);
      return -1;
    }
    position = static_cast<off_t>(offset);
    return block;
  }

  int32_t read(void *buffer, int32_t blocks) override {
    // The callback takes an int: requests go in pieces of whole blocks that
    // fit one, and a short read is asked again until the request is complete
    // or the stream ends.
    constexpr std::size_t kPiece = std::size_t{INT_MAX} / DVD_BLOCK_LEN * DVD_BLOCK_LEN;
    const std::size_t wanted = static_cast<std::size_t>(blocks) * DVD_BLOCK_LEN;
    auto *bytes = static_cast<unsigned char *>(buffer);
    std::size_t got = 0;
    // The callback is the caller's code, which may move the stream as it
    // likes: where the stream stands is known only until it runs, and the
    // next read positions it again.
    const off_t start = position;
    position = -1;
    while (got < wanted) {
      const auto ask = static_cast<int>(std::min(kPiece, wanted - got));
      const int n = callbacks_.read(stream_, bytes + got, ask);
      if (n < 0 || n > ask) {
        report(log, KESTREL_LOG_ERROR, "libkestrel: Stream read failed near block %lld\n",
               static_cast<long long>(block_at(start, got)));
        return -1;
      }
      if (n == 0) break;  // the end of the stream
      got += static_cast<std::size_t>(n);
    }
    // An end before the size the stream gave is a fault of the stream, not the
    // end of the image.
    if (got < wanted && start >= 0 && callbacks_.size != nullptr) {
      const int64_t size = callbacks_.size(stream_);
      const int64_t end = static_cast<int64_t>(start) + static_cast<int64_t>(got);
      if (end < size)
        report(log, KESTREL_LOG_ERROR,
               "libkestrel: Stream ended at byte %lld, before its size of %lld bytes\n",
               static_cast<long long>(end), static_cast<long long>(size));
    }
    // A partial block at the end is not delivered.
    return static_cast<int32_t>(got / DVD_BLOCK_LEN);
  }

  int64_t size_blocks() override {
    // Without a size the stream is taken to reach as far as block numbers
    // go: reads still stop where the stream ends, and what the tables may
    // allocate is still held to their budget.
    if (callbacks_.size == nullptr) return INT32_MAX;
    position = -1;
    const int64_t size = callbacks_.size(stream_);
    return size < 0 ? -1 : size / DVD_BLOCK_LEN;
  }

 private:
  static int64_t block_at(off_t start, std::size_t got) {
    return start < 0 ? -1 : (start + static_cast<off_t>(got)) / DVD_BLOCK_LEN;
  }

  void *stream_;
  stream_callbacks_t callbacks_;
};

// The input of a descriptor that has opened; on failure the descriptor is
// closed again.
block_input_t *file_input(int fd, const log_sink_t &log) {
  auto *input = new (std::nothrow) FileInput(fd);
  if (input == nullptr) {
    ::close(fd);
    report(log, KESTREL_LOG_ERROR, "libkestrel: Could not allocate memory.\n");
    return nullptr;
  }
  input->log = log;
  return input;
}

}  // namespace

block_input_t *dvdinput_open(const char *path, void *stream, stream_callbacks_t *callbacks,
                             const log_sink_t &log) {
  if (path == nullptr) {
    if (callbacks == nullptr || callbacks->seek == nullptr || callbacks->read == nullptr)
      return nullptr;
    auto *input = new (std::nothrow) StreamInput(stream, *callbacks);
    if (input == nullptr) {
      report(log, KESTREL_LOG_ERROR, "libkestrel: Could not allocate memory.\n");
      return nullptr;
    }
    input->log = log;
    return input;
  }

  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    // A directory opens read-only on POSIX systems but yields no blocks; it is
    // no disc image, so refuse it here as the open would on a drive.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      fd = -1;
      errno = EISDIR;
    }
  }
  if (fd < 0) {
    report_system_error(log, KESTREL_LOG_ERROR, "libkestrel: Could not open input");
    return nullptr;
  }
  return file_input(fd, log);
}

block_input_t *dvdinput_open_file(const char *path, const log_sink_t &log) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    report_system_error(log, KESTREL_LOG_ERROR, "libkestrel: Could not open input");
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    report_system_error(log, KESTREL_LOG_ERROR, "libkestrel: Could not open input");
    ::close(fd);
    return nullptr;
  }
  const bool readable = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
  // Reads of files and block devices never block; clearing the flag keeps
  // them from returning EAGAIN on any system that would honour it.
  const int flags = readable ? ::fcntl(fd, F_GETFL) : -1;
  if (!readable || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    ::close(fd);
    report(log, KESTREL_LOG_ERROR,
           "libkestrel: Could not open input: %s is not a regular file or a block device\n", path);
    return nullptr;
  }
  return file_input(fd, log);
}

int dvdinput_close(block_input_t *input) {
  if (input == nullptr) return 0;
  const int result = input->close();
  delete input;
  return result;
}

int32_t dvdinput_seek(block_input_t *input, int32_t block) { return input->seek(block); }

int32_t dvdinput_read(block_input_t *input, void *buffer, int32_t blocks) {
  // The byte count is formed in 64 bits, so no request can wrap; a negative
  // count is a caller error.
  if (blocks < 0) {
    errno = EINVAL;
    return -1;
  }
  if (blocks == 0) return 0;
  return input->read(buffer, blocks);
}

int64_t dvdinput_size_blocks(block_input_t *input) { return input->size_blocks(); }

int32_t dvdinput_seek_if_needed(block_input_t *input, int32_t block) {
  if (block >= 0 && input->position == static_cast<off_t>(block) * DVD_BLOCK_LEN) return block;
  return dvdinput_seek(input, block);
}

}  // namespace kestrel
