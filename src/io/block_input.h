// Block input: whole 2048-byte blocks from a file descriptor.
//
// The lowest layer of the library.  It knows nothing of DVD structures: it
// positions on a block (64-bit byte offsets towards the system, so images
// beyond 4 GiB are addressed correctly) and reads whole blocks.  Everything
// above reaches the medium through these four operations only.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "kestrel/disc_reader.h"

struct block_input_t {
  int fd;
  // Where the descriptor is positioned, when known (-1 when not): a read that
  // continues where the last one ended needs no seek.
  off_t position;
};

namespace kestrel {

// Opens a path read-only; a null path (every stream open) gives null silently.
block_input_t *dvdinput_open(const char *path, void *stream, stream_callbacks_t *callbacks);

// Opens one file of a disc in directory mode.  The name comes from a directory
// listing, so it may be anything: it is opened without blocking (a FIFO in its
// place must not hang the caller) and refused, with a message, unless it is a
// regular file or a block device.
block_input_t *dvdinput_open_file(const char *path);

// Closes the descriptor and releases the handle; returns the close result.
int dvdinput_close(block_input_t *input);

// Positions on a block; returns the block now positioned at, or -1.
int32_t dvdinput_seek(block_input_t *input, int32_t block);

// Reads whole blocks; returns the number read (fewer at the end of the file,
// 0 at its end) or a negative value on a read error or a negative count.
int32_t dvdinput_read(block_input_t *input, void *buffer, int32_t blocks);

// dvdinput_seek, skipped when the descriptor already stands on the block: a
// read that continues where the previous one ended then costs no system call
// for positioning, so streaming takes one call per request.  Same result as
// dvdinput_seek.
int32_t dvdinput_seek_if_needed(block_input_t *input, int32_t block);

// Size of the input in whole blocks (regular files and block devices), or -1.
int64_t dvdinput_size_blocks(block_input_t *input);

// Closes a handle owned by a std::unique_ptr.
struct block_input_closer {
  void operator()(block_input_t *input) const { dvdinput_close(input); }
};

}  // namespace kestrel
