// The UDF layer: the file system of an image-mode disc.  It recognises the
// volume (anchor, volume descriptor sequences, partition, file set, root
// directory), resolves paths to a first block and a size with names compared
// regardless of letter case, and keeps everything it learns in the reader's
// UDF cache.  It reads the disc only through the raw block read of the input
// layer below.
//
// It uses the anchor at block 256, partition number 0, a logical block size
// of 2048 and the few descriptor fields it needs; it does not verify tag
// checksums, CRCs or locations, and does not follow volume descriptor
// pointers, partition maps, virtual or sparable partitions.  Everything it
// learns is kept in the reader's UDF cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kestrel/disc_reader.h"
#include "udf/udf_records.h"

namespace kestrel {

// ECMA-167 descriptor tag identifiers.
enum : uint16_t {
  kUdfTagPrimaryVolume = 1,
  kUdfTagAnchor = 2,
  kUdfTagPartition = 5,
  kUdfTagLogicalVolume = 6,
  kUdfTagTerminating = 8,
  kUdfTagFileSet = 256,
  kUdfTagFileIdentifier = 257,
  kUdfTagFileEntry = 261,
};

// File type of a directory in the ICB tag.
constexpr uint8_t kUdfFileTypeDirectory = 4;

// Reads count blocks at an absolute block, asking again until all have come;
// returns count, or the first result of the raw read that is 0 or negative.
int32_t UDFReadBlocks(disc_reader_t *reader, uint32_t block, int32_t count, uint8_t *data);

int UDFReadAnchor(disc_reader_t *reader, udf_anchor_t *anchor);
int UDFReadPrimaryVolume(disc_reader_t *reader, udf_primary_volume_t *volume);
// Finds partition number 0 and the root directory ICB.
int UDFLocateVolume(disc_reader_t *reader, udf_partition_t *partition, udf_ad_t *root);

// Decodes a d-string of `length` bytes (compression id first) into `target`,
// which must hold `length` bytes (at least 1).  Returns 1 when every character
// fitted in one byte.
int UDFDecodeDString(const uint8_t *source, std::size_t length, char *target);

// Maps a file entry (ICB) to its file type and data extent: its allocation
// descriptors joined into one run.  *contiguous (when asked for) is false when
// the extents do not follow one another, and then `file` covers only the run
// that starts the file.  Returns 1 when a file entry was found.
int UDFMapFileEntry(disc_reader_t *reader, const udf_ad_t &icb, const udf_partition_t &partition,
                    uint8_t *file_type, udf_ad_t *file, bool *contiguous = nullptr);

// What a path lookup found: the file (its absolute first block and its size in
// bytes), no such name, or a file that is there but cannot be read as one run
// of blocks (its file entry unreadable, its extents scattered, outside
// partition 0).
enum class UdfLookup { Found, Absent, Unusable };
UdfLookup UDFLookupFile(disc_reader_t *reader, const char *path, uint32_t *block, uint32_t *size);

// The largest decoded file identifier: 255 characters and a terminator.
constexpr std::size_t kUdfNameSize = 256;

// Parses the file identifier descriptor at `data`, of which `available` bytes
// belong to the directory and the buffer.  Returns its padded size, or 0 when
// its declared lengths run past `available` (then nothing is filled).
std::size_t UDFParseFileIdentifier(const uint8_t *data, std::size_t available,
                                   char name[kUdfNameSize], udf_ad_t *icb);

}  // namespace kestrel
