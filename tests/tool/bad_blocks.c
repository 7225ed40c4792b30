/*
 * A failing disc for the tool's tests, loaded with LD_PRELOAD.  Reads of one
 * file inside a range of blocks fail, as a scratched disc's do, or raise a
 * signal, as a user's Ctrl-C would in the middle of a copy.
 *
 *   KESTREL_BAD_FILE     the file's name (the last component of its path), or
 *                        several names separated by commas
 *   KESTREL_BAD_DIR      if set, a directory: only files under it fail (a
 *                        copy of the disc elsewhere, whose files have the
 *                        same names, reads)
 *   KESTREL_BAD_BLOCKS   FIRST-LAST, blocks of 2048 bytes from the file's start,
 *                        or several such ranges separated by commas
 *   KESTREL_BAD_SIGNAL   if set, a signal number: raised at the first read of
 *                        the range, which then reads normally
 *   KESTREL_BAD_COUNT    if set, a file: each failing read appends one byte to
 *                        it, so that its size counts them
 *   KESTREL_BAD_DELAY_MS if set, each failing read first waits this long, as
 *                        a drive retrying does
 *   KESTREL_SIGNAL_AFTER_FAILS  if set, N: the N-th failing read raises SIGINT
 *                        (and still fails), as a user's Ctrl-C during a rescue
 *   KESTREL_INTERRUPT_AFTER  if set, N: reads from the files (read, pread,
 *                        copy_file_range and splice alike) stop at N bytes
 *                        in all, and
 *                        SIGINT is raised there, as a user's Ctrl-C would be
 *   KESTREL_READ_LOG     if set, a file: each read from the files appends
 *                        "OFFSET SIZE" to it, what it delivered
 *   KESTREL_REFUSE       copy_file_range, splice, or both separated by a
 *                        comma: these calls from the files are refused
 *                        without reading, copy_file_range with EXDEV (as
 *                        when the output is on another kind of file system)
 *                        and splice with EINVAL (a file system without it)
 *
 * A read that starts before a range stops short at it; one that starts
 * inside one fails with EIO; pread alike, at its offset.  A copy_file_range
 * or a splice from the file that meets the range stops short at it or fails
 * with EIO in the same way, as the drive's read under it would.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef ssize_t (*read_fn)(int, void *, size_t);

static int is_bad_file(int fd, const char *names) {
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = 0;
  const char *dir = getenv("KESTREL_BAD_DIR");
  if (dir) {
    const size_t dir_length = strlen(dir);
    if (strncmp(path, dir, dir_length) != 0 || path[dir_length] != '/') return 0;
  }
  const char *base = strrchr(path, '/');
  base = base ? base + 1 : path;
  const size_t length = strlen(base);
  for (const char *name = names; *name;) {
    const char *end = strchr(name, ',');
    const size_t size = end ? (size_t)(end - name) : strlen(name);
    if (size == length && strncmp(name, base, size) == 0) return 1;
    if (!end) break;
    name = end + 1;
  }
  return 0;
}

static long long transferred = 0;

/* How much of a read of `size` bytes from the files may go on: all of it, or
 * what is left before KESTREL_INTERRUPT_AFTER, where SIGINT is raised. */
static size_t allowed(size_t size) {
  const char *after = getenv("KESTREL_INTERRUPT_AFTER");
  if (!after) return size;
  const long long limit = atoll(after);
  if (transferred + (long long)size < limit) return size;
  const size_t left = transferred < limit ? (size_t)(limit - transferred) : 0;
  raise(SIGINT);
  return left;
}

/* Notes what a read from the files delivered. */
static ssize_t delivered(ssize_t n, long long at) {
  if (n > 0) {
    transferred += n;
    const char *log = getenv("KESTREL_READ_LOG");
    FILE *f = log ? fopen(log, "a") : NULL;
    if (f) {
      fprintf(f, "%lld %lld\n", at, (long long)n);
      fclose(f);
    }
  }
  return n;
}

static long long failures = 0;

/* A failing read: counted, delayed, then EIO. */
static ssize_t fail(void) {
  const char *signal_after = getenv("KESTREL_SIGNAL_AFTER_FAILS");
  if (signal_after && ++failures == atoll(signal_after)) raise(SIGINT);
  const char *count = getenv("KESTREL_BAD_COUNT");
  if (count) {
    FILE *f = fopen(count, "a");
    if (f) {
      fputc('x', f);
      fclose(f);
    }
  }
  const char *delay = getenv("KESTREL_BAD_DELAY_MS");
  if (delay) usleep((useconds_t)atoi(delay) * 1000u);
  errno = EIO;
  return -1;
}

/* The bad ranges' answer to a read of `size` bytes at `at` from a listed
 * file: what `real` reads, cut short at the first range it meets, a signal,
 * or a failure. */
static ssize_t bad_read(int fd, void *buffer, size_t size, off_t at, read_fn real) {
  const char *ranges = getenv("KESTREL_BAD_BLOCKS");
  const long long end = (long long)at + (long long)size;
  long long cut = end; /* where the first bad range the read meets starts */
  for (const char *range = ranges; range && *range;) {
    long long first = 0, last = -1;
    if (sscanf(range, "%lld-%lld", &first, &last) == 2 && at >= 0) {
      const long long bad_start = first * 2048, bad_end = (last + 1) * 2048;
      if (at < bad_end && end > bad_start && bad_start < cut) cut = bad_start < at ? at : bad_start;
    }
    range = strchr(range, ',');
    if (range) ++range;
  }
  if (cut == end) return real(fd, buffer, size);
  const char *signal_number = getenv("KESTREL_BAD_SIGNAL");
  if (signal_number) {
    raise(atoi(signal_number));
    return real(fd, buffer, size);
  }
  if (cut > at) return real(fd, buffer, (size_t)(cut - at));
  return fail();
}

ssize_t read(int fd, void *buffer, size_t size) {
  read_fn real = (read_fn)dlsym(RTLD_NEXT, "read");
  const char *name = getenv("KESTREL_BAD_FILE");
  if (!name || !is_bad_file(fd, name)) return real(fd, buffer, size);
  const off_t at = lseek(fd, 0, SEEK_CUR);
  size = allowed(size);
  if (size == 0) return 0;
  return delivered(bad_read(fd, buffer, size, at, real), at);
}

/* pread and copy_file_range go through read's logic at their offset: the
 * file is positioned there for it, and put back. */
static ssize_t positioned_read(int fd, void *buffer, size_t size, off_t at) {
  read_fn real = (read_fn)dlsym(RTLD_NEXT, "read");
  const off_t saved = lseek(fd, 0, SEEK_CUR);
  lseek(fd, at, SEEK_SET);
  const ssize_t n = bad_read(fd, buffer, size, at, real);
  const int error = errno;
  lseek(fd, saved, SEEK_SET);
  errno = error;
  return n;
}

typedef ssize_t (*pread_fn)(int, void *, size_t, off_t);

ssize_t pread(int fd, void *buffer, size_t size, off_t at) {
  pread_fn real = (pread_fn)dlsym(RTLD_NEXT, "pread");
  const char *name = getenv("KESTREL_BAD_FILE");
  if (!name || !is_bad_file(fd, name)) return real(fd, buffer, size, at);
  size = allowed(size);
  if (size == 0) return 0;
  return delivered(positioned_read(fd, buffer, size, at), at);
}

ssize_t pread64(int fd, void *buffer, size_t size, off_t at) { return pread(fd, buffer, size, at); }

/* Whether KESTREL_REFUSE lists `call`; if so, errno is set as its refusal. */
static int refuses(const char *call, int error) {
  const char *list = getenv("KESTREL_REFUSE");
  const size_t length = strlen(call);
  for (const char *at = list; at && (at = strstr(at, call)) != NULL; at += length)
    if ((at == list || at[-1] == ',') && (at[length] == ',' || at[length] == 0)) {
      errno = error;
      return 1;
    }
  return 0;
}

typedef ssize_t (*copy_fn)(int, off64_t *, int, off64_t *, size_t, unsigned int);

/* A kernel copy from a listed file is read into memory and written, so that
 * the bad range, the interruption and the log apply to it as to a read. */
ssize_t copy_file_range(int in, off64_t *in_offset, int out, off64_t *out_offset, size_t size,
                        unsigned int flags) {
  copy_fn real = (copy_fn)dlsym(RTLD_NEXT, "copy_file_range");
  const char *name = getenv("KESTREL_BAD_FILE");
  if (!name || !is_bad_file(in, name)) return real(in, in_offset, out, out_offset, size, flags);
  if (refuses("copy_file_range", EXDEV)) return -1;
  const off_t at = in_offset ? *in_offset : lseek(in, 0, SEEK_CUR);
  size = allowed(size);
  if (size == 0) return 0;
  if (size > (size_t)1 << 20) size = (size_t)1 << 20;
  static char buffer[1 << 20];
  const ssize_t n = delivered(positioned_read(in, buffer, size, at), at);
  if (n <= 0) return n;
  if (out_offset ? pwrite(out, buffer, (size_t)n, *out_offset) != n
                 : write(out, buffer, (size_t)n) != n)
    return -1;
  if (out_offset) *out_offset += n;
  if (in_offset)
    *in_offset += n;
  else
    lseek(in, at + n, SEEK_SET);
  return n;
}

typedef ssize_t (*splice_fn)(int, off64_t *, int, off64_t *, size_t, unsigned int);

/* A splice from a listed file into a pipe is read into memory and written
 * into the pipe, no more than the pipe holds, so that the bad range, the
 * interruption and the log apply to it as to a read. */
ssize_t splice(int in, off64_t *in_offset, int out, off64_t *out_offset, size_t size,
               unsigned int flags) {
  splice_fn real = (splice_fn)dlsym(RTLD_NEXT, "splice");
  const char *name = getenv("KESTREL_BAD_FILE");
  if (!name || !in_offset || out_offset != NULL || !is_bad_file(in, name))
    return real(in, in_offset, out, out_offset, size, flags);
  const int capacity = fcntl(out, F_GETPIPE_SZ);
  if (capacity <= 0) return real(in, in_offset, out, out_offset, size, flags);
  if (refuses("splice", EINVAL)) return -1;
  static char buffer[1 << 20];
  if (size > (size_t)capacity) size = (size_t)capacity;
  if (size > sizeof buffer) size = sizeof buffer;
  const off_t at = *in_offset;
  size = allowed(size);
  if (size == 0) return 0;
  const ssize_t n = delivered(positioned_read(in, buffer, size, at), at);
  if (n <= 0) return n;
  if (write(out, buffer, (size_t)n) != n) return -1;
  *in_offset += n;
  return n;
}
