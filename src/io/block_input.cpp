#include "io/block_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "util/diagnostics.h"

namespace kestrel {

block_input_t *dvdinput_open(const char *path, void * /*stream*/,
                             stream_callbacks_t * /*callbacks*/) {
  // This input serves paths only; a caller's stream needs an input of its own.
  if (path == nullptr) return nullptr;

  auto *input = new (std::nothrow) block_input_t{-1, -1};
  if (input == nullptr) {
    report("libkestrel: Could not allocate memory.\n");
    return nullptr;
  }

  input->fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (input->fd >= 0) {
    // A directory opens read-only on POSIX systems but yields no blocks; it is
    // no disc image, so refuse it here as the open would on a drive.
    struct stat st {};
    if (::fstat(input->fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(input->fd);
      input->fd = -1;
      errno = EISDIR;
    }
  }
  if (input->fd < 0) {
    report_system_error("libkestrel: Could not open input");
    delete input;
    return nullptr;
  }
  return input;
}

block_input_t *dvdinput_open_file(const char *path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    report_system_error("libkestrel: Could not open input");
    return nullptr;
  }
  struct stat st {};
  const bool readable = ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
  // Reads of files and block devices never block; clearing the flag keeps
  // them from returning EAGAIN on any system that would honour it.
  const int flags = readable ? ::fcntl(fd, F_GETFL) : -1;
  if (!readable || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    ::close(fd);
    report("libkestrel: Could not open input: %s is not a regular file or a block device\n", path);
    return nullptr;
  }
  auto *input = new (std::nothrow) block_input_t{fd, -1};
  if (input == nullptr) {
    ::close(fd);
    report("libkestrel: Could not allocate memory.\n");
  }
  return input;
}

int dvdinput_close(block_input_t *input) {
  if (input == nullptr) return 0;
  int result = ::close(input->fd);
  delete input;
  return result;
}

int32_t dvdinput_seek(block_input_t *input, int32_t block) {
  const off_t offset = static_cast<off_t>(block) * DVD_BLOCK_LEN;
  const off_t position = ::lseek(input->fd, offset, SEEK_SET);
  input->position = position;
  if (position < 0) return -1;
  return static_cast<int32_t>(position / DVD_BLOCK_LEN);
}

int32_t dvdinput_read(block_input_t *input, void *buffer, int32_t blocks) {
  // The byte count is formed in 64 bits, so no request can wrap; a negative
  // count is a caller error.
  if (blocks < 0) {
    errno = EINVAL;
    return -1;
  }
  const std::size_t wanted = static_cast<std::size_t>(blocks) * DVD_BLOCK_LEN;
  if (wanted == 0) return blocks;

  auto *bytes = static_cast<unsigned char *>(buffer);
  std::size_t got = 0;
  while (got < wanted) {
    const ssize_t n = ::read(input->fd, bytes + got, wanted - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      input->position = -1;
      return static_cast<int32_t>(n);
    }
    if (n == 0) {
      // End of file inside the request: step back over the partial block so
      // the position stays block-aligned for the next read.
      const off_t back = static_cast<off_t>(got % DVD_BLOCK_LEN);
      const off_t position = ::lseek(input->fd, -back, SEEK_CUR);
      input->position = position;
      if (position < 0 || position % DVD_BLOCK_LEN != 0)
        report("libkestrel: lseek not multiple of 2048! Something is wrong!\n");
      return static_cast<int32_t>(got / DVD_BLOCK_LEN);
    }
    got += static_cast<std::size_t>(n);
    if (input->position >= 0) input->position += n;
  }
  return blocks;
}

int64_t dvdinput_size_blocks(block_input_t *input) {
  // The end of a regular file or a block device; the descriptor is left
  // there, and the next read seeks back to its block.
  const off_t end = ::lseek(input->fd, 0, SEEK_END);
  input->position = end;
  return end < 0 ? -1 : static_cast<int64_t>(end / DVD_BLOCK_LEN);
}

int32_t dvdinput_seek_if_needed(block_input_t *input, int32_t block) {
  if (block >= 0 && input->position == static_cast<off_t>(block) * DVD_BLOCK_LEN) return block;
  return dvdinput_seek(input, block);
}

}  // namespace kestrel
