// Captures what the code under test writes to standard output or standard
// error, at the file-descriptor level (so printf, perror and fprintf alike).
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace kestrel::test {

class CaptureFd {
 public:
  explicit CaptureFd(int fd);
  ~CaptureFd();
  CaptureFd(const CaptureFd &) = delete;
  CaptureFd &operator=(const CaptureFd &) = delete;

  // Stops capturing and returns everything written since construction.
  std::string release();

 private:
  int fd_;
  int saved_ = -1;
  int file_ = -1;
};

struct CaptureStderr : CaptureFd {
  CaptureStderr() : CaptureFd(2) {}
};
struct CaptureStdout : CaptureFd {
  CaptureStdout() : CaptureFd(1) {}
};

// What a printer writes to a stream of its own (a memory stream), for the
// printers that take a FILE *.
std::string printed(const std::function<void(std::FILE *)> &print);

}  // namespace kestrel::test
