/*
 * Wrappers that count the calls routed to them, make a chosen one fail, and otherwise pass
 * straight to the real function. Each asks one shared counter whether its turn has come; the two
 * read wrappers then also compare the byte range with the plan's bad sectors. A test arms a plan,
 * runs its work, disarms, and then reads the counters.
 */
#include "fault_shim.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

namespace kestrel::test::fault {
namespace {

// The fault tests run one thread; the plan is theirs alone.
struct State {
  Plan plan;
  bool armed = false;
  uint64_t calls = 0;
  bool fired = false;
  uint64_t directories = 0;
};

State &state() {
  static State s;
  return s;
}

// Counts one call; true when it is the one to fail.
bool fail_this_call() {
  State &s = state();
  if (!s.armed) return false;
  ++s.calls;
  // The count is raised first, so a fail_call of 3 fails the third call and lets the fourth
  // through. With 0 the calls are still counted, which gives a sweep its total.
  if (s.plan.fail_call != 0 && s.calls == s.plan.fail_call) {
    s.fired = true;
    return true;
  }
  return false;
}

bool on_bad_sector(int fd, off_t from, std::size_t size) {
  const State &s = state();
  if (!s.armed || s.plan.bad_count == 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  for (int i = 0; i < s.plan.bad_count; ++i) {
    const BadSector &b = s.plan.bad[i];
    // The range is half-open: 2048 bytes read from 2048 cover offset 4095 but not 4096.
    if (st.st_ino == b.inode && st.st_dev == b.device && from <= b.offset &&
        b.offset < from + static_cast<off_t>(size))
      return true;
  }
  return false;
}

}  // namespace

BadSector bad_sector(const char *path, off_t offset) {
  struct stat st {};
  if (::stat(path, &st) != 0) std::abort();  // the test names files that exist
  return {st.st_dev, st.st_ino, offset};
}

// Replacing the whole state also clears the counters and the fired flag of the previous run.
void arm(const Plan &plan) { state() = State{plan, true, 0, false, 0}; }
void disarm() { state().armed = false; }
uint64_t calls() { return state().calls; }
bool fired() { return state().fired; }
uint64_t directories_opened() { return state().directories; }

}  // namespace kestrel::test::fault

using namespace kestrel::test::fault;

extern "C" {

ssize_t kestrel_fault_read(int fd, void *buffer, size_t size) {
  // The real lseek finds the position without moving it or adding to the count.
  if (fail_this_call() || on_bad_sector(fd, ::lseek(fd, 0, SEEK_CUR), size)) {
    errno = EIO;
    return -1;
  }
  return ::read(fd, buffer, size);
}

ssize_t kestrel_fault_pread(int fd, void *buffer, size_t size, off_t offset) {
  if (fail_this_call() || on_bad_sector(fd, offset, size)) {
    errno = EIO;
    return -1;
  }
  return ::pread(fd, buffer, size, offset);
}

off_t kestrel_fault_lseek(int fd, off_t offset, int whence) {
  if (fail_this_call()) {
    errno = EIO;
    return -1;
  }
  return ::lseek(fd, offset, whence);
}

// A directory that cannot be opened or read to its end, as on a disc whose
// file system fails: EIO, never the ENOENT of a directory that is not there.
DIR *kestrel_fault_opendir(const char *path) {
  // Counted before the outcome is known, so attempts that fail are included.
  if (state().armed) ++state().directories;
  if (fail_this_call()) {
    errno = EIO;
    return nullptr;
  }
  return ::opendir(path);
}

struct dirent *kestrel_fault_readdir(DIR *dir) {
  // Null also marks the end of a listing; errno is what tells the two apart.
  if (fail_this_call()) {
    errno = EIO;
    return nullptr;
  }
  return ::readdir(dir);
}

void *kestrel_fault_malloc(size_t size) { return fail_this_call() ? nullptr : std::malloc(size); }

void *kestrel_fault_calloc(size_t count, size_t size) {
  return fail_this_call() ? nullptr : std::calloc(count, size);
}

void *kestrel_fault_realloc(void *p, size_t size) {
  // On an injected failure the old block stays allocated and still belongs to the caller.
  return fail_this_call() ? nullptr : std::realloc(p, size);
}

void *kestrel_fault_new(size_t size) {
  if (fail_this_call()) throw std::bad_alloc();
  return ::operator new(size);
}

void *kestrel_fault_new_array(size_t size) {
  if (fail_this_call()) throw std::bad_alloc();
  return ::operator new[](size);
}

void *kestrel_fault_new_nothrow(size_t size, const std::nothrow_t &tag) noexcept {
  return fail_this_call() ? nullptr : ::operator new(size, tag);
}

void *kestrel_fault_new_array_nothrow(size_t size, const std::nothrow_t &tag) noexcept {
  return fail_this_call() ? nullptr : ::operator new[](size, tag);
}

}  // extern "C"
