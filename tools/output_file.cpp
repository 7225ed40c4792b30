#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "http_source.h"
#include "tool.h"

namespace kestrel::tool {

namespace {

// The signal caught, or 0.  A handler may set a lock-free atomic, which
// every thread of a command that writes several files at once reads.
std::atomic<int> caught_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_signal(int signal) { caught_signal = signal; }

// The guards alive, outermost first; several threads may make inner ones.
std::atomic<int> guards{0};

// Every signal whose default action ends the process and that may come from
// outside or from the command itself (SIGPIPE from a closed pipe, SIGXFSZ
// past the file size limit): each must first remove the file in progress.
constexpr int kTerminating[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE,   SIGUSR1,
                                SIGUSR2, SIGALRM, SIGXFSZ, SIGVTALRM, SIGPROF};

std::string error_text() { return std::strerror(errno); }

}  // namespace

SignalGuard::SignalGuard() : outermost_(guards.fetch_add(1) == 0) {
  static_assert(std::size(kTerminating) == kSignals);
  if (!outermost_) return;
  caught_signal = 0;
  struct sigaction action {};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignals; ++i) sigaction(kTerminating[i], &action, &previous_[i]);
}

SignalGuard::~SignalGuard() {
  guards.fetch_sub(1);
  if (!outermost_) return;
  for (int i = 0; i < kSignals; ++i) sigaction(kTerminating[i], &previous_[i], nullptr);
}

int SignalGuard::caught() { return caught_signal; }

bool SignalGuard::nested() { return guards.load() > 1; }

void SignalGuard::die_of_it() {
  const int signal = caught_signal.load();
  std::fflush(stdout);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  std::_Exit(kFailure);  // when the signal is ignored or blocked
}

TempFile::TempFile(const std::filesystem::path &directory, const std::string &name, unsigned mode)
    : final_(directory / name), mode_(mode) {
  std::string pattern = (directory / (name + ".kestrel-XXXXXX")).string();
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) throw Failure("cannot create a file in " + directory.string() + ": " + error_text());
  path_ = pattern;
}

TempFile::TempFile(const std::filesystem::path &directory, const std::string &name, Part part)
    : final_(directory / name), keep_(true) {
  path_ = (directory / (name + kPartSuffix)).string();
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (part == Part::kResume ? 0 : O_TRUNC),
               0600);
  if (fd_ < 0) throw Failure("cannot create " + path_ + ": " + error_text());
}

void TempFile::commit() {
  // mkstemp makes the file private; the result gets the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const bool done = ::fchmod(fd_, static_cast<mode_t>(mode_) & ~mask) == 0 && close_fd() &&
                    ::rename(path_.c_str(), final_.c_str()) == 0;
  if (!done) throw Failure("cannot write " + final_.string() + ": " + error_text());
  path_.clear();
}

void TempFile::discard() {
  close_fd();
  if (!path_.empty() && !keep_) ::unlink(path_.c_str());
  path_.clear();
}

bool TempFile::close_fd() {
  if (fd_ < 0) return true;
  const int result = ::close(fd_);
  fd_ = -1;
  return result == 0;
}

void write_all(int fd, const unsigned char *data, std::size_t size, const std::string &name) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Failure("cannot write " + name + ": " + error_text());
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::filesystem::path output_target(const std::filesystem::path &path) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
  return error || target.filename().empty() ? path : target;
}

void refuse_non_file(const std::filesystem::path &path, const std::string &why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    throw Failure(path.string() + " is not a regular file; " + why);
}

void refuse_existing(const std::filesystem::path &path, bool force) {
  if (force) return;
  // Through a link, the file it names would be replaced: stat, not lstat.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    throw Failure(path.string() + " exists; --force replaces it");
}

void refuse_disc_output(const std::string &disc, const std::string &output) {
  namespace fs = std::filesystem;
  if (is_url(disc)) return;  // an image behind a URL is no file here
  struct stat out {};
  if (::stat(output.c_str(), &out) != 0) return;  // not there: it cannot be the disc
  const auto same = [&](const fs::path &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino;
  };
  if (same(disc)) throw Failure(output + " is the disc being read; it is not written over");
  const Failure refused(output + " is a file of the disc being read; it is not written over");
  if (!is_directory(disc)) return;
  // A directory disc's files are read from the directory itself or from
  // its VIDEO_TS folder, whatever its letter case.
  std::error_code error;
  for (fs::directory_iterator it(disc, error), end; !error && it != end; it.increment(error)) {
    if (same(it->path())) throw refused;
    std::string name = it->path().filename().string();
    for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name != "VIDEO_TS" || !it->is_directory(error)) continue;
    std::error_code inner;
    for (fs::directory_iterator f(it->path(), inner), e; !inner && f != e; f.increment(inner))
      if (same(f->path())) throw refused;
  }
}

}  // namespace kestrel::tool
