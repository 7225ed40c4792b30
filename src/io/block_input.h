// Block input: whole 2048-byte blocks from a source, through one small
// interface with an implementation per source: a file descriptor (an image
// file or a device) and a caller's stream (DVDOpenStream's callbacks).
//
// The lowest layer of the library.  It knows nothing of DVD structures: it
// positions on a block (64-bit byte offsets towards the source, so images
// beyond 4 GiB are addressed correctly) and reads whole blocks.  Everything
// above reaches the medium through the dvdinput_ operations only.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "kestrel/disc_reader.h"
#include "util/diagnostics.h"

struct block_input_t {
  virtual ~block_input_t() = default;
  // Positions on a block; returns the block now positioned at, or -1.
  virtual int32_t seek(int32_t block) = 0;
  // Reads whole blocks from the position; returns the number read (fewer at
  // the end of the source, 0 at its end) or a negative value.
  virtual int32_t read(void *buffer, int32_t blocks) = 0;
  // The size of the source in whole blocks, or -1.
  virtual int64_t size_blocks() = 0;
  // Lets go of the source: a descriptor is closed, a caller's stream is left
  // to the caller.  Returns the close result.
  virtual int close() { return 0; }
  // The descriptor of a file input, -1 for other sources.
  virtual int descriptor() const { return -1; }

  // Where the source stands, in bytes, when known (-1 when not): a read that
  // continues where the last one ended needs no seek.
  off_t position = -1;
  // Where the diagnostics of its reads go: its reader's.
  kestrel::log_sink_t log;
};

namespace kestrel {

// Opens a path read-only, or a caller's stream when the path is null.  A
// stream without both callbacks gives null silently.  Its diagnostics, and
// those of opening it, go to `log`.
block_input_t *dvdinput_open(const char *path, void *stream, stream_callbacks_t *callbacks,
                             const log_sink_t &log);

// Opens one file of a disc in directory mode.  The name comes from a directory
// listing, so it may be anything: it is opened without blocking (a FIFO in its
// place must not hang the caller) and refused, with a message, unless it is a
// regular file or a block device.
block_input_t *dvdinput_open_file(const char *path, const log_sink_t &log);

// Closes the source (a caller's stream is left to the caller) and releases the
// handle; returns the close result.
int dvdinput_close(block_input_t *input);

// Positions on a block; returns the block now positioned at, or -1.
int32_t dvdinput_seek(block_input_t *input, int32_t block);

// Reads whole blocks; returns the number read (fewer at the end of the source,
// 0 at its end) or a negative value on a read error or a negative count.
int32_t dvdinput_read(block_input_t *input, void *buffer, int32_t blocks);

// dvdinput_seek, skipped when the source already stands on the block: a read
// that continues where the previous one ended then costs no positioning, so
// streaming takes one call per request.  Same result as dvdinput_seek.
int32_t dvdinput_seek_if_needed(block_input_t *input, int32_t block);

// Size of the input in whole blocks (regular files, block devices, streams
// with a size callback), or -1.
int64_t dvdinput_size_blocks(block_input_t *input);

// Closes a handle owned by a std::unique_ptr.
struct block_input_closer {
  void operator()(block_input_t *input) const { dvdinput_close(input); }
};

}  // namespace kestrel
