// What the UDF reader learns about a disc, and the per-reader cache that keeps it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/disc_reader.h"
#include "kestrel/disc_reader.h"

namespace kestrel {

// Anchor volume descriptor pointer: where the two volume descriptor sequences lie.
struct udf_anchor_t {
  uint32_t main_location;
  uint32_t main_length;  // bytes
  uint32_t reserve_location;
  uint32_t reserve_length;
};

// The two identifiers of the primary volume descriptor, raw.
struct udf_primary_volume_t {
  uint8_t volume_identifier[32];  // d-string; byte 31 counts the bytes used
  uint8_t volume_set_identifier[128];
};

struct udf_partition_t {
  int32_t valid;
  char volume_desc[128];  // decoded logical volume identifier
  uint16_t flags;
  uint16_t number;
  uint8_t contents[32];
  uint32_t start;   // absolute block
  uint32_t length;  // blocks
};

// One extent: a block inside the partition and a length in bytes.
struct udf_ad_t {
  uint32_t location;
  uint32_t length;
  uint8_t flags;  // extent type, the top 2 bits of the extent length
  uint16_t partition;
};

// One entry of a listed directory: its name with ASCII letters in upper case
// (names are compared without regard to case) and its ICB.
struct udf_dir_entry_t {
  std::string name;
  udf_ad_t icb;
};

// The raw contents of one directory, keyed by its first absolute block.  A
// directory that read as empty is kept without data, so later scans of it fail
// at once instead of reading the disc again.
struct udf_dir_blocks_t {
  uint32_t block;
  bool has_data;
  std::vector<uint8_t> data;
  // The entries the data lists, parsed by the first scan and kept for the
  // others: a DVD's VIDEO_TS is looked into for every file a player opens.
  // They hold for a directory of `listed_size` bytes, the length its file
  // entry gave; a lookup that reaches the same blocks with another length
  // lists them again.
  bool listed = false;
  uint32_t listed_size = 0;
  std::vector<udf_dir_entry_t> entries;
  // Where each name (folded) is first listed, once `indexed`: the files of a
  // title set are looked up, stat'ed and opened one by one, each a scan of
  // the whole directory otherwise.
  bool indexed = false;
  std::unordered_map<std::string, std::size_t> first;
};

// A file entry mapped to its type and data extent, keyed by its absolute block.
// `file` spans all the file's extents when they follow one another on the
// disc; `contiguous` is false when they do not, and then no single extent
// describes the file.
struct udf_icb_map_t {
  uint32_t block;
  udf_ad_t file;
  uint8_t file_type;
  bool contiguous;
  // False for an ICB whose blocks read fine but hold no file entry: remembered
  // so that every later lookup through it fails at once.
  bool found = true;
};

enum udf_cache_kind_t {
  UDF_CACHE_PARTITION = 0,
  UDF_CACHE_ROOT_ICB = 1,
  UDF_CACHE_DIR_BLOCKS = 2,
  UDF_CACHE_ICB_MAP = 3,
  UDF_CACHE_ANCHOR = 4,
  UDF_CACHE_PRIMARY_VOLUME = 5,
  // No item: a flag that the volume's partition or file set was looked for
  // and is not on the disc (its blocks read, and held none).
  UDF_CACHE_NO_VOLUME = 6,
};

struct udf_cache_t {
  int32_t anchor_valid = 0;
  udf_anchor_t anchor{};
  int32_t primary_volume_valid = 0;
  udf_primary_volume_t primary_volume{};
  int32_t partition_valid = 0;
  udf_partition_t partition{};
  int32_t root_valid = 0;
  udf_ad_t root{};
  int32_t no_volume = 0;
  std::vector<udf_dir_blocks_t> dirs;
  std::vector<udf_icb_map_t> maps;
};

// Directory blocks items are handed out as a pointer to the cached bytes (null
// for a directory kept without data); the cache keeps ownership.
struct udf_dir_data_t {
  const uint8_t *data;
  std::size_t size;
};

// Looks an item up; returns 1 and fills *out when present, else 0.  For
// UDF_CACHE_DIR_BLOCKS *out is a udf_dir_data_t, for UDF_CACHE_ICB_MAP a
// udf_icb_map_t, for the single items a copy of the record.
int UDFCacheGet(disc_reader_t *reader, int kind, uint32_t key, void *out);

// Stores an item; returns 1 when stored, else 0.  For UDF_CACHE_DIR_BLOCKS *in
// is a udf_dir_blocks_t whose data is moved into the cache.
int UDFCacheSet(disc_reader_t *reader, int kind, uint32_t key, void *in);

// The directory item stored for `key`, for a scan that lists its entries in
// place; null when the cache does not hold one.
udf_dir_blocks_t *UDFCacheDirectory(disc_reader_t *reader, uint32_t key);

void UDFCacheFree(udf_cache_t *cache);

}  // namespace kestrel
