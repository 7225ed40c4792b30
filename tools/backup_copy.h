// The backup's reads and writes: a disc file's bytes read where the library
// says they lie (kestrel_file_location), the copy written in place, and the
// copy the kernel makes between the two without the bytes passing through
// this process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "backup_rescue.h"

namespace kestrel::tool {

// Blocks of a disc file that lies at byte `base` of the open file `fd` (an
// image, a device, or the disc file's own file) and holds `size` bytes.
class FileSource : public BlockSource {
 public:
  FileSource(int fd, off_t base, int64_t size) : fd_(fd), base_(base), size_(size) {}
  bool read(int64_t first, int64_t count, unsigned char *into) override;

 private:
  int fd_;
  off_t base_;
  int64_t size_;
};

class ReadCache;

// Blocks of a disc file on an image behind a URL, at byte `base` of it and
// `size` bytes long, read through the image's cache.  What cannot be
// fetched after the network's own tries is a failed read, as a scratch is
// on a drive: the rescue's passes and the map treat it alike.
class RemoteSource : public BlockSource {
 public:
  RemoteSource(ReadCache &cache, int64_t base, int64_t size)
      : cache_(cache), base_(base), size_(size) {}
  bool read(int64_t first, int64_t count, unsigned char *into) override;

 private:
  ReadCache &cache_;
  int64_t base_;
  int64_t size_;
};

// The copy of a disc file of `size` bytes, written in place in `fd`.
class FileSink : public BlockSink {
 public:
  FileSink(int fd, int64_t size, const char *name) : fd_(fd), size_(size), name_(name) {}
  void write(int64_t first, int64_t count, const unsigned char *data) override;

 private:
  int fd_;
  int64_t size_;
  const char *name_;  // for the failure's message
};

// What the kernel can and cannot do here, learnt once for all the files of a
// backup: the same two file systems refuse every file alike.
class KernelCopier {
 public:
  KernelCopier();
  ~KernelCopier();
  KernelCopier(const KernelCopier &) = delete;
  KernelCopier &operator=(const KernelCopier &) = delete;

  // Copies up to `bytes` from `in` at `in_at` to `out` at `out_at`: the bytes
  // copied, with `failed` set when a read failed after them.  Throws Failure
  // (naming `name`) when a write fails.
  int64_t copy(int in, off_t in_at, int out, off_t out_at, int64_t bytes, bool &failed,
               const char *name);

 private:
  bool open_pipe();
  void close_pipe();
  bool copy_range_refused_ = false;
  bool pipe_tried_ = false;
  int pipe_[2] = {-1, -1};
  std::size_t pipe_capacity_ = 0;
  struct FreeBytes {
    void operator()(unsigned char *bytes) const { std::free(bytes); }
  };
  std::unique_ptr<unsigned char, FreeBytes> buffer_;
};

// The kernel's copy of one disc file, as the rescue's forward pass asks for it.
class PartCopy : public FastCopy {
 public:
  PartCopy(KernelCopier &kernel, int in, off_t base, int out, int64_t size, const char *name)
      : kernel_(kernel), in_(in), base_(base), out_(out), size_(size), name_(name) {}
  int64_t copy(int64_t first, int64_t count, bool &failed) override;

 private:
  KernelCopier &kernel_;
  int in_;
  off_t base_;
  int out_;
  int64_t size_;
  const char *name_;
};

}  // namespace kestrel::tool
