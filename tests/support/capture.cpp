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
  // A capture that silently captured nothing would make every expectation of
  // silence pass: a failure here fails the test.
  saved_ = ::dup(fd_);
  if (saved_ < 0) {
    ::close(file_);
    throw std::runtime_error("dup failed: the output cannot be captured");
  }
  if (::dup2(file_, fd_) < 0) {
    ::close(saved_);
    ::close(file_);
    saved_ = -1;
    throw std::runtime_error("dup2 failed: the output cannot be captured");
  }
}

CaptureFd::~CaptureFd() { release(); }

std::string CaptureFd::release() {
  if (saved_ < 0) return {};
  std::fflush(stdout);
  std::fflush(stderr);
  const bool restored = ::dup2(saved_, fd_) >= 0;
  ::close(saved_);
  saved_ = -1;
  // Without its descriptor back the process would write on into the capture.
  if (!restored) std::abort();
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

std::string printed(const std::function<void(std::FILE *)> &print) {
  char *text = nullptr;
  std::size_t size = 0;
  std::FILE *out = ::open_memstream(&text, &size);
  if (out == nullptr) throw std::runtime_error("open_memstream failed");
  print(out);
  std::fclose(out);
  std::string result(text, size);
  std::free(text);
  return result;
}

}  // namespace kestrel::test
