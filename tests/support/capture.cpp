#include "capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace kestrel::test {

CaptureFd::CaptureFd(int fd) : fd_(fd) {
  std::fflush(stdout);
  std::fflush(stderr);
  char name[] = "/tmp/kestrel-capture-XXXXXX";
  file_ = ::mkstemp(name);
  if (file_ < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(name);
  saved_ = ::dup(fd_);
  ::dup2(file_, fd_);
}

CaptureFd::~CaptureFd() { release(); }

std::string CaptureFd::release() {
  if (saved_ < 0) return {};
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_, fd_);
  ::close(saved_);
  saved_ = -1;
  std::string text;
  ::lseek(file_, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(file_, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  ::close(file_);
  file_ = -1;
  return text;
}

}  // namespace kestrel::test
