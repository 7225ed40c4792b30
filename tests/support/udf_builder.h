// Builds UDF disc images in memory for tests: a sound UDF 1.02 volume by
// default (recognised by udfinfo), and every descriptor as a separate block
// writer so a test can change one structure and see what the reader makes of
// it.  All numbers little-endian, as ECMA-167 lays them out.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes.h"

namespace kestrel::test {

constexpr uint32_t kBlock = 2048;

// ECMA-167 tag identifiers.
enum UdfTag : uint16_t {
  kTagPrimaryVolume = 1,
  kTagAnchor = 2,
  kTagImplementationUse = 4,
  kTagPartition = 5,
  kTagLogicalVolume = 6,
  kTagUnallocatedSpace = 7,
  kTagTerminating = 8,
  kTagIntegrity = 9,
  kTagFileSet = 256,
  kTagFileIdentifier = 257,
  kTagFileEntry = 261,
};

// Kinds of allocation descriptors in a file entry (ICB tag flags, bits 0-2).
enum class AdKind : uint16_t { Short = 0, Long = 1, Extended = 2, Embedded = 3 };

// An extent inside a partition.
struct UdfExtent {
  uint32_t location = 0;   // block inside the partition
  uint32_t length = 0;     // bytes (low 30 bits of the extent length)
  uint16_t partition = 0;  // partition reference (long and extended forms)
  uint8_t type = 0;        // extent type, the top 2 bits
};

// A fixed-size d-string field: compression id, characters, zero padding, and
// the number of bytes used in the last byte of the field.
Bytes dstring_field(std::string_view text, std::size_t field_size, uint8_t compression = 8);
// D-characters of a file identifier: the compression id, then the characters
// (one byte each for 8, two bytes each, most significant first, for 16).
Bytes dchars(std::string_view text, uint8_t compression = 8);

// Fills in the tag (identifier, version, location, checksum and CRC over
// crc_length bytes after the tag) of the descriptor at the start of `block`.
void finish_tag(uint8_t *descriptor, uint16_t id, uint32_t location, uint16_t crc_length);

Bytes udf_anchor_block(uint32_t main_location, uint32_t main_length, uint32_t reserve_location,
                       uint32_t reserve_length, uint32_t location);
Bytes udf_primary_volume_block(const Bytes &volume_identifier_field, const Bytes &volume_set_field,
                               uint32_t location);
Bytes udf_partition_block(uint16_t number, uint32_t start, uint32_t length, uint32_t location);
Bytes udf_logical_volume_block(std::string_view identifier, uint32_t block_size,
                               uint32_t integrity_location, uint32_t location);
Bytes udf_terminating_block(uint32_t location);
Bytes udf_unallocated_space_block(uint32_t location);
Bytes udf_integrity_block(uint32_t partition_length, uint32_t files, uint32_t dirs,
                          uint32_t location);
Bytes udf_file_set_block(const UdfExtent &root, uint32_t location);
// A file entry: type 4 for directories, 5 for files.  `ads` are written in the
// given kind; for AdKind::Embedded `embedded` is the allocation descriptor area.
Bytes udf_file_entry_block(uint8_t file_type, uint64_t information_length, AdKind kind,
                           const std::vector<UdfExtent> &ads, uint32_t location,
                           const Bytes &embedded = {}, uint32_t extended_attributes = 0);
// One file identifier descriptor, padded to a multiple of 4 bytes.
Bytes udf_file_identifier(const Bytes &identifier, const UdfExtent &icb, uint8_t characteristics,
                          uint32_t location, uint16_t implementation_use = 0);

// A file of the default image's VIDEO_TS directory.
struct UdfFile {
  UdfFile() = default;
  UdfFile(std::string file_name, Bytes file_data, uint32_t file_size)
      : name(std::move(file_name)), data(std::move(file_data)), size(file_size) {}

  std::string name;
  Bytes data;  // when empty, `size` zero bytes
  uint32_t size = 0;
  // The longest extent the data is recorded in (0: one extent).  The extents
  // follow one another on the image, as genisoimage records a file of 1 GiB:
  // kGenisoimageExtent bytes, then the rest.
  uint32_t extent_limit = 0;
  // A sparse file's data is not held in memory: it is a hole in the saved
  // image (zeros) but for the blocks in `marks` (file-relative block → bytes).
  // Sparse files are laid out after all the others.
  bool sparse = false;
  std::map<uint32_t, Bytes> marks;
  // Not a file: a name for the directory itself, so that paths through it
  // may be as deep as one likes (VIDEO_TS/VIDEO_TS/...).
  bool directory_link = false;
};

// The largest extent genisoimage writes: 1 GiB less one block.
constexpr uint32_t kGenisoimageExtent = (1u << 30) - kBlock;

// Where the default image put its structures (absolute blocks unless noted).
struct UdfLayout {
  uint32_t main_vds = 32, reserve_vds = 48, vds_length = 16 * kBlock;
  uint32_t primary_volume = 32, partition = 33, logical_volume = 34, unallocated = 35,
           terminating = 36;  // in the main sequence; the reserve one is 16 blocks on
  uint32_t integrity = 64;
  uint32_t anchor = 256;
  uint32_t partition_start = 0, partition_length = 0;
  uint32_t file_set = 0;  // partition-relative from here on
  uint32_t root_fe = 0, root_dir = 0, root_dir_size = 0;
  uint32_t video_ts_fe = 0, video_ts_dir = 0, video_ts_dir_size = 0;
  std::map<std::string, uint32_t> file_fe;
  std::map<std::string, uint32_t> file_data;
};

struct UdfOptions {
  std::string volume_identifier = "KESTREL_TEST";
  std::string volume_set_identifier = "KESTREL BUILDER SET";
  std::string logical_volume_identifier = "KESTREL_TEST";
  std::string directory = "VIDEO_TS";
  uint32_t partition_start = 257;
  std::vector<UdfFile> files;
};

class UdfImage {
 public:
  // A sound UDF volume holding `options.directory` with the files.
  static UdfImage build(const UdfOptions &options);

  // The image's leading blocks, held in memory (all of it unless it has sparse
  // files; those lie beyond).
  Bytes &bytes() { return bytes_; }
  const UdfLayout &layout() const { return layout_; }
  uint32_t blocks() const;
  uint8_t *block(uint32_t absolute);
  uint8_t *partition_block(uint32_t relative) { return block(layout_.partition_start + relative); }
  // Replaces a whole block (the image grows if needed).
  void put_block(uint32_t absolute, const Bytes &block);
  void save(const std::string &path) const;

 private:
  Bytes bytes_;
  UdfLayout layout_;
  // Blocks from sparse_from_ on are kept one by one; the rest are holes.
  uint32_t sparse_from_ = 0;
  std::map<uint32_t, Bytes> sparse_;
};

// A little-endian 16/32-bit patch inside a block, for damaging one field.
void poke16(uint8_t *block, std::size_t offset, uint16_t value);
void poke32(uint8_t *block, std::size_t offset, uint32_t value);

}  // namespace kestrel::test
