// Fault injection for the library's system and allocation calls.
//
// The fault tests link a copy of the library in which every call to read,
// pread, lseek, opendir, readdir and the allocation functions is renamed to a
// shim here (see tests/CMakeLists.txt); the test's own calls are untouched.
// A shim counts the calls and fails the one a plan names: reads, seeks and
// directory listings with EIO, the C allocators with null, operator new with
// std::bad_alloc (null for nothrow).
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace kestrel::test::fault {

// A bad sector: reads of the file with this device and inode fail whenever
// they cover byte `offset`.
struct BadSector {
  dev_t device = 0;
  ino_t inode = 0;
  off_t offset = 0;
};

struct Plan {
  // The 1-based number of the call to fail; 0 fails none.
  uint64_t fail_call = 0;
  BadSector bad[2];
  int bad_count = 0;
};

// The bad sector at byte `offset` of the file at `path`.
BadSector bad_sector(const char *path, off_t offset);

// Starts counting from zero under a plan.
void arm(const Plan &plan);
// Stops failing; the count stays readable.
void disarm();
// Calls counted since arm().
uint64_t calls();
// Whether the planned call has been failed.
bool fired();
// Directories the library opened since arm().
uint64_t directories_opened();

}  // namespace kestrel::test::fault
