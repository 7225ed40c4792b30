// Writes filled buffers on a thread of its own, so that reading the disc and
// writing the copy overlap: each costs a copy of every byte, and with the two
// on different cores a backup runs as fast as the slower of them.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrel::tool {

class Writer {
 public:
  // Half a megabyte: still in the cache when the writer copies it out, which
  // measured faster than larger buffers.
  static constexpr size_t kBufferSize = size_t{1} << 19;
  static constexpr size_t kBuffers = 4;

  Writer();
  ~Writer();
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;

  // The next buffer to fill, once the thread has written what it held.
  unsigned char *buffer();
  // Queues the first `size` bytes of the buffer buffer() returned, to be
  // written at the descriptor's current position.
  void submit(int fd, size_t size);
  // Waits until everything queued is written; returns the first write error
  // (an errno value) since the last drain, or 0.
  int drain();

 private:
  struct FreeBytes {
    void operator()(unsigned char *bytes) const { std::free(bytes); }
  };
  struct Slot {
    // Page-aligned: the kernel copies into and out of it at full speed
    // only when source and destination agree in their low address bits.
    std::unique_ptr<unsigned char, FreeBytes> bytes;
    int fd = -1;
    size_t size = 0;
  };
  void run();

  std::array<Slot, kBuffers> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t queued_ = 0, written_ = 0;
  int error_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kestrel::tool
