// The per-reader UDF cache: the anchor, primary volume, partition and root
// directory, every directory read in full and every mapped file entry.  It is
// created on the first store and lives until DVDClose; the cache level hides it
// without releasing anything.
#include <cstring>
#include <new>
#include <utility>

#include "io/disc_reader.h"
#include "udf/udf_records.h"

namespace kestrel {

namespace {

template <typename Item>
Item *find_item(std::vector<Item> &list, uint32_t key) {
  for (auto &item : list)
    if (item.block == key) return &item;
  return nullptr;
}

// Overwrites the item with the key or appends a new one.  When the list cannot
// grow it is emptied, as a half-kept list would be no better than none.
template <typename Item>
int store_item(std::vector<Item> &list, uint32_t key, Item &&item) {
  item.block = key;
  if (Item *existing = find_item(list, key)) {
    *existing = std::move(item);
    return 1;
  }
  try {
    list.push_back(std::move(item));
  } catch (const std::bad_alloc &) {
    std::vector<Item>().swap(list);
    return 0;
  }
  return 1;
}

}  // namespace

int UDFCacheGet(disc_reader_t *reader, int kind, uint32_t key, void *out) {
  if (reader->udf_cache_level <= 0 || !reader->udf_cache) return 0;
  udf_cache_t &c = *reader->udf_cache;
  switch (kind) {
    case UDF_CACHE_ANCHOR:
      if (!c.anchor_valid) return 0;
      *static_cast<udf_anchor_t *>(out) = c.anchor;
      return 1;
    case UDF_CACHE_PRIMARY_VOLUME:
      if (!c.primary_volume_valid) return 0;
      *static_cast<udf_primary_volume_t *>(out) = c.primary_volume;
      return 1;
    case UDF_CACHE_PARTITION:
      if (!c.partition_valid) return 0;
      *static_cast<udf_partition_t *>(out) = c.partition;
      return 1;
    case UDF_CACHE_ROOT_ICB:
      if (!c.root_valid) return 0;
      *static_cast<udf_ad_t *>(out) = c.root;
      return 1;
    case UDF_CACHE_NO_VOLUME:
      return c.no_volume;
    case UDF_CACHE_DIR_BLOCKS: {
      const udf_dir_blocks_t *dir = find_item(c.dirs, key);
      if (dir == nullptr) return 0;
      auto *result = static_cast<udf_dir_data_t *>(out);
      result->data = dir->has_data ? dir->data.data() : nullptr;
      result->size = dir->has_data ? dir->data.size() : 0;
      return 1;
    }
    case UDF_CACHE_ICB_MAP: {
      const udf_icb_map_t *map = find_item(c.maps, key);
      if (map == nullptr) return 0;
      *static_cast<udf_icb_map_t *>(out) = *map;
      return 1;
    }
    default:
      return 0;
  }
}

int UDFCacheSet(disc_reader_t *reader, int kind, uint32_t key, void *in) {
  if (reader->udf_cache_level <= 0) return 0;
  if (!reader->udf_cache) {
    reader->udf_cache.reset(new (std::nothrow) udf_cache_t());
    if (!reader->udf_cache) return 0;
  }
  udf_cache_t &c = *reader->udf_cache;
  switch (kind) {
    case UDF_CACHE_ANCHOR:
      c.anchor = *static_cast<const udf_anchor_t *>(in);
      c.anchor_valid = 1;
      return 1;
    case UDF_CACHE_PRIMARY_VOLUME:
      c.primary_volume = *static_cast<const udf_primary_volume_t *>(in);
      c.primary_volume_valid = 1;
      return 1;
    case UDF_CACHE_PARTITION:
      c.partition = *static_cast<const udf_partition_t *>(in);
      c.partition_valid = 1;
      return 1;
    case UDF_CACHE_ROOT_ICB:
      c.root = *static_cast<const udf_ad_t *>(in);
      c.root_valid = 1;
      return 1;
    case UDF_CACHE_NO_VOLUME:
      c.no_volume = 1;
      return 1;
    case UDF_CACHE_DIR_BLOCKS:
      return store_item(c.dirs, key, std::move(*static_cast<udf_dir_blocks_t *>(in)));
    case UDF_CACHE_ICB_MAP:
      return store_item(c.maps, key, udf_icb_map_t(*static_cast<const udf_icb_map_t *>(in)));
    default:
      return 0;
  }
}

udf_dir_blocks_t *UDFCacheDirectory(disc_reader_t *reader, uint32_t key) {
  if (reader->udf_cache_level <= 0 || !reader->udf_cache) return nullptr;
  return find_item(reader->udf_cache->dirs, key);
}

void UDFCacheFree(udf_cache_t *cache) { delete cache; }

void udf_cache_deleter::operator()(udf_cache_t *cache) const { UDFCacheFree(cache); }

}  // namespace kestrel
