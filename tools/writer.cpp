/*
 * A ring of buffers carries bytes from one caller to a writing thread. The caller fills what
 * buffer() returns, passes it on with submit(), and calls drain() before closing the descriptor.
 * The counters queued_ and written_ only grow, under one mutex, and pick slots modulo kBuffers.
 */
#include "writer.h"

#include <unistd.h>

#include <cerrno>
#include <new>

namespace kestrel::tool {

Writer::Writer() {
  for (Slot &slot : slots_) {
    slot.bytes.reset(static_cast<unsigned char *>(std::aligned_alloc(4096, kBufferSize)));
    if (!slot.bytes) throw std::bad_alloc();
  }
  thread_ = std::thread([this] { run(); });
}

Writer::~Writer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

unsigned char *Writer::buffer() {
  std::unique_lock lock(mutex_);
  // With queued_ 4 and written_ 0 this waits; once written_ is 1, slot 4 % 4 = 0 is free again.
  changed_.wait(lock, [this] { return queued_ - written_ < kBuffers; });
  return slots_[queued_ % kBuffers].bytes.get();
}

void Writer::submit(int fd, size_t size) {
  {
    std::lock_guard lock(mutex_);
    Slot &slot = slots_[queued_ % kBuffers];
    slot.fd = fd;
    slot.size = size;
    ++queued_;
  }
  changed_.notify_all();
}

int Writer::drain() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return written_ == queued_; });
  const int error = error_;
  error_ = 0;
  return error;
}

void Writer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return written_ < queued_ || stopping_; });
    // Stopping alone does not end the loop: what is still queued is written first.
    if (written_ == queued_) return;
    Slot &slot = slots_[written_ % kBuffers];
    const bool failed = error_ != 0;
    // Unlocked, the slot stays this thread's, since buffer() cannot return it until written_ moves
    // on.
    lock.unlock();
    // After a failure the rest of the file is dropped: drain() reports it.
    int error = 0;
    for (size_t done = 0; !failed && done < slot.size && error == 0;) {
      const ssize_t n = ::write(slot.fd, slot.bytes.get() + done, slot.size - done);
      if (n > 0)
        done += static_cast<size_t>(n);
      else if (n < 0 && errno != EINTR)
        error = errno;
      else if (n == 0)
        error = EIO;
    }
    lock.lock();
    if (error != 0 && error_ == 0) error_ = error;
    ++written_;
    changed_.notify_all();
  }
}

}  // namespace kestrel::tool
