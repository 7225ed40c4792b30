#include "backup_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "read_cache.h"
#include "tool.h"

namespace kestrel::tool {

namespace {

constexpr int64_t kBlock = 2048;
// The pieces the plain fallback reads and writes at once.
constexpr std::size_t kPlainPiece = std::size_t{1} << 20;

// Whether a kernel copy's error says the call is not possible here (between
// these file systems, or on this system), rather than that a read failed.
bool refused(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

Failure write_failure(const char *name) {
  return Failure(std::string("cannot write ") + name + ": " + std::strerror(errno));
}

// Writes all of `size` bytes at `at`, or throws.
void write_at(int fd, const unsigned char *data, std::size_t size, off_t at, const char *name) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      throw write_failure(name);
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

bool FileSource::read(int64_t first, int64_t count, unsigned char *into) {
  const int64_t from = first * kBlock;
  const int64_t bytes = std::min(count * kBlock, size_ - from);
  if (bytes <= 0) return false;
  for (int64_t done = 0; done < bytes;) {
    const ssize_t n = ::pread(fd_, into + done, static_cast<std::size_t>(bytes - done),
                              base_ + static_cast<off_t>(from + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // a failed read, or a file shorter than the disc says
    done += n;
  }
  std::memset(into + bytes, 0, static_cast<std::size_t>(count * kBlock - bytes));
  return true;
}

bool RemoteSource::read(int64_t first, int64_t count, unsigned char *into) {
  const int64_t from = first * kBlock;
  const int64_t bytes = std::min(count * kBlock, size_ - from);
  if (bytes <= 0) return false;
  try {
    if (cache_.read(base_ + from, into, bytes) != bytes) return false;
  } catch (const Failure &) {
    return false;
  }
  std::memset(into + bytes, 0, static_cast<std::size_t>(count * kBlock - bytes));
  return true;
}

void FileSink::write(int64_t first, int64_t count, const unsigned char *data) {
  const int64_t from = first * kBlock;
  const int64_t bytes = std::min(count * kBlock, size_ - from);
  if (bytes > 0)
    write_at(fd_, data, static_cast<std::size_t>(bytes), static_cast<off_t>(from), name_);
}

KernelCopier::KernelCopier() = default;

KernelCopier::~KernelCopier() { close_pipe(); }

// A pipe through which the kernel moves a stretch of one file to another, the
// bytes staying in the kernel.  1 MiB holds enough to make each move worth
// its two calls and still fits the processor's cache.  It is made on first
// use, once: a system that refuses it is not asked again.
bool KernelCopier::open_pipe() {
  if (!pipe_tried_) {
    pipe_tried_ = true;
    if (::pipe2(pipe_, O_CLOEXEC) != 0) {
      pipe_[0] = pipe_[1] = -1;
      return false;
    }
    ::fcntl(pipe_[1], F_SETPIPE_SZ, 1 << 20);  // a smaller pipe still works
    const int capacity = ::fcntl(pipe_[1], F_GETPIPE_SZ);
    pipe_capacity_ = capacity > 0 ? static_cast<std::size_t>(capacity) : 4096;
  }
  return pipe_[0] >= 0;
}

void KernelCopier::close_pipe() {
  for (int &end : pipe_)
    if (end >= 0) ::close(end), end = -1;
}

// Where the source stands at the same place in a page as the output does,
// copy_file_range copies (and a file system that shares extents shares
// them).  A file at an odd 2048-byte block of an image cannot be shared, and
// copy_file_range moves it through a small pipe of its own at near half
// speed; moving it through our own pipe of 1 MiB instead costs no more than
// the aligned copy.  copy_file_range is refused between two kinds of file
// system (an output on tmpfs or a USB stick's FAT, say): the pipe copies
// then.  Where no pipe can be had, or the file system refuses to splice,
// reads and writes through one buffer do it.  A refusal is no failed read:
// only a failure ends the copy with `failed`.
int64_t KernelCopier::copy(int in, off_t in_at, int out, off_t out_at, int64_t bytes, bool &failed,
                           const char *name) {
  failed = false;
  const long page = ::sysconf(_SC_PAGESIZE);
  const bool aligned = page > 0 && (in_at - out_at) % page == 0;
  int64_t done = 0;
  while (done < bytes) {
    const auto left = static_cast<std::size_t>(bytes - done);
    ssize_t n = -1;
    if (aligned && !copy_range_refused_) {
      loff_t from = in_at + done, to = out_at + done;
      n = ::copy_file_range(in, &from, out, &to, left, 0);
      if (n < 0 && refused(errno)) {
        copy_range_refused_ = true;
        continue;
      }
    } else if (open_pipe()) {
      loff_t from = in_at + done;
      n = ::splice(in, &from, pipe_[1], nullptr, std::min(left, pipe_capacity_), SPLICE_F_MOVE);
      if (n < 0 && refused(errno)) {
        close_pipe();
        continue;
      }
      // Out of the pipe into the copy, all of it.
      for (ssize_t drained = 0; n > 0 && drained < n;) {
        loff_t to = out_at + done + drained;
        const ssize_t m = ::splice(pipe_[0], nullptr, out, &to,
                                   static_cast<std::size_t>(n - drained), SPLICE_F_MOVE);
        if (m < 0 && errno == EINTR) continue;
        if (m <= 0) {
          if (m == 0) errno = EIO;
          throw write_failure(name);
        }
        drained += m;
      }
    } else {
      if (!buffer_)
        buffer_.reset(static_cast<unsigned char *>(std::aligned_alloc(1 << 12, kPlainPiece)));
      if (!buffer_) return done;  // the rescue's reads copy the rest
      n = ::pread(in, buffer_.get(), std::min(kPlainPiece, left), in_at + done);
      if (n > 0) write_at(out, buffer_.get(), static_cast<std::size_t>(n), out_at + done, name);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t PartCopy::copy(int64_t first, int64_t count, bool &failed) {
  const int64_t from = first * kBlock;
  const int64_t bytes = std::min(count * kBlock, size_ - from);
  if (bytes <= 0) {
    failed = false;
    return 0;
  }
  const int64_t done = kernel_.copy(in_, base_ + from, out_, from, bytes, failed, name_);
  // Whole blocks; the file's short last one when it is all there.
  return done == bytes ? count : done / kBlock;
}

}  // namespace kestrel::tool
