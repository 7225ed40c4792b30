// The file layer: one file of a disc, opened by title number and domain (its
// name made in disc_names.h), found on the UDF file system in image mode or by
// name in the directory tree in directory mode, and read by whole blocks or by
// bytes at a position.  It stands on the UDF and input layers; the
// information files above read through it alone.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "io/block_input.h"
#include "kestrel/disc_reader.h"
#include "util/diagnostics.h"

namespace kestrel {

// What the information-file reader keeps about the tables it reads from one
// file.  Tables are sized by counts on the disc, and a crafted file can make
// small tables claim huge ones (many records sharing the same bytes), so what
// they may allocate is held to a budget proportional to the file's size.
struct table_reading_t {
  bool budget_set = false;
  uint64_t budget_left = 0;
  // While ifoOpen reads a file's tables they share one budget; outside it,
  // each table read on its own gets a fresh one.
  bool in_open = false;
  bool over_budget = false;
  // The tables of all the files open on the reader would pass its ceiling.
  bool over_reader_budget = false;
  // A read or an allocation failed: the table is incomplete for a reason of
  // the medium or the machine, not of the disc's contents.
  bool failed = false;
  // How many of the tables' check diagnostics have been written.
  diagnostic_limit_t diagnostics;
};

}  // namespace kestrel

struct disc_file_t {
  disc_file_t() = default;
  disc_file_t(const disc_file_t &) = delete;
  disc_file_t &operator=(const disc_file_t &) = delete;
  // What the file's tables took from the reader's account goes back to it.
  ~disc_file_t();

  disc_reader_t *reader = nullptr;  // not owned
  // Image mode: the absolute block of the file's first block (of part 1 for
  // title video objects).
  uint32_t start_block = 0;
  // Image mode: each part's absolute first block.  Parts are recorded wherever
  // the authoring tool put them (genisoimage -sort can put part 2 before part
  // 1); a read runs on from one part into the next only where they follow one
  // another on the disc.
  std::array<uint32_t, 9> part_start{};
  // Byte position of the byte interface.
  int32_t position = 0;
  // Each part's size in whole blocks; in directory mode also its input.
  std::array<int32_t, 9> part_blocks{};
  std::array<std::unique_ptr<block_input_t, kestrel::block_input_closer>, 9> part_inputs;
  // Size of the file, all parts, in whole blocks.
  int32_t size_blocks = 0;
  // Directory mode: the bytes the part files really hold on their file
  // system, which a sparse file makes far fewer than its size (-1: unknown).
  int64_t stored_bytes = -1;
  // What this file's tables have taken from the reader's table account.
  uint64_t table_bytes_charged = 0;
  // Image mode, small information files: the whole file in memory.
  std::unique_ptr<uint8_t[]> cached_data;
  std::size_t cached_size = 0;
  // Information files: the state of their table reading.
  kestrel::table_reading_t tables;
};

namespace kestrel {

// Information files below this size are copied whole into memory at open.
constexpr uint32_t kMaxCachedFile = 128 * 1024;

// Composed directory-mode paths are limited to this many characters,
// terminator included; a longer one is not looked up.
constexpr std::size_t kMaxPathLength = 260;

// What a look for a name in a directory found: the name, no such name in a
// directory that was listed whole, or no answer, because a directory that is
// there could not be opened or read to its end (permissions, I/O errors).
enum class NameLookup { Found, Absent, Unlisted };

// Finds a disc file in the reader's directory: in the directory itself, then
// in its VIDEO_TS and video_ts subdirectories, comparing names without regard
// to letter case.  A subdirectory that does not exist is no failure.
NameLookup find_disc_file(disc_reader_t *reader, const char *name, std::string &full_path);

// find_disc_file as a yes or no: 1 with the full path when found.
int findDVDFile(disc_reader_t *reader, const char *name, std::string &full_path);

// Whether a file is on the disc by its path (/VIDEO_TS/NAME): its name is in
// the directory, whether or not the file can then be opened and read.
// Unlisted when a directory it could be in could not be listed.
NameLookup file_present(disc_reader_t *reader, const std::string &path);

// file_present for a title's information file (or backup).
NameLookup information_file_present(disc_reader_t *reader, int title, read_domain_t domain);

// The bytes of the file that can really be read: its recorded size, capped in
// image mode by the end of the image and in directory mode by what the part
// files hold on their file system.  A size the disc merely states (a UDF file
// entry claiming 4 GiB, a sparse file) sizes no allocation.
uint64_t DVDFileStoredBytes(disc_file_t *file);

// Image-mode block read; with may_use_copy a file's memory copy serves it.
int32_t DVDFileBlocksUDF(disc_file_t *file, uint32_t offset, int32_t count, unsigned char *data,
                         bool may_use_copy);
// The most bytes a byte read from the file's current position can deliver:
// up to the file's end in directory mode and from a memory copy, and up to
// the end of the disc image otherwise (image-mode reads run on past a
// recorded size that the file system understated).  Readers size their
// allocations by it, not by lengths a damaged table claims.  -1 when the
// image's size cannot be learnt.
int64_t DVDFileReadableBytes(disc_file_t *file);

// Directory-mode block read across the part files.
int32_t DVDFileBlocksPath(disc_file_t *file, uint32_t offset, int32_t count, unsigned char *data);

}  // namespace kestrel
