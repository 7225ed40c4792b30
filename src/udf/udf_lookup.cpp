// UDF path lookup: from the root directory, component by component, through
// the file identifier descriptors of each directory (names compared without
// regard to ASCII letter case) to the file entry of the match, whose
// allocation descriptors give the file's extent.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "io/disc_reader.h"
#include "kestrel/udf.h"
#include "udf/udf_reader.h"
#include "util/byteorder.h"
#include "util/diagnostics.h"

namespace kestrel {
namespace {

using Block = std::array<uint8_t, DVD_BLOCK_LEN>;

// Paths longer than this are looked up as their first 2047 characters.
constexpr std::size_t kMaxPath = 2047;

// Blocks of an ICB extent in which its file entry is looked for.
constexpr uint32_t kIcbSearchBlocks = 4;

// Bytes of a file identifier descriptor before its implementation use area.
constexpr std::size_t kFidHeader = 38;

// Directories read in one go are read in runs of this many blocks, so the
// buffer grows with what the image really holds rather than with the length a
// damaged directory entry claims.
constexpr int32_t kDirectoryChunk = 64;

// A name with ASCII letters in upper case: names on a disc are compared
// without regard to case.
std::string folded(std::string_view name) {
  std::string upper(name);
  for (char &c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

udf_ad_t read_ad(const uint8_t *p, uint32_t size, const udf_partition_t &partition) {
  const uint32_t extent = le32(p);
  udf_ad_t ad{0, extent & 0x3FFFFFFF, static_cast<uint8_t>(extent >> 30), partition.number};
  switch (size) {
    case 8:  // short: the block follows; the partition is the one in use
      ad.location = le32(p + 4);
      break;
    case 16:  // long
      ad.location = le32(p + 4);
      ad.partition = le16(p + 8);
      break;
    case 20:  // extended
      ad.location = le32(p + 12);
      ad.partition = le16(p + 16);
      break;
    default:
      break;
  }
  return ad;
}

// A file's data may be recorded as several extents, in order: genisoimage,
// for one, splits a file of exactly 1 GiB into 1 GiB - 2048 bytes and one
// more block.  The extents that follow one another on the disc join into one
// run, which is how the rest of the library reads a file.  The list ends at the
// first extent of length 0 (ECMA-167 4/12).  A file whose extents do not join
// (a gap, a partial block before the end, a recorded extent after an
// unrecorded one, a continuation of the descriptor list, more than 4 GiB) is
// reported as not contiguous: read as one run, it would yield wrong bytes.
udf_ad_t join_extents(const std::vector<udf_ad_t> &extents, bool *contiguous) {
  *contiguous = true;
  if (extents.empty()) return udf_ad_t{0, 0, 0, 0};
  udf_ad_t run = extents.front();
  uint64_t length = run.length;
  for (std::size_t i = 1; i < extents.size(); ++i) {
    const udf_ad_t &next = extents[i];
    if (next.length == 0) break;
    constexpr uint8_t kRecorded = 0;
    const uint64_t run_blocks = length / DVD_BLOCK_LEN;
    const bool joins = length % DVD_BLOCK_LEN == 0 && run.flags == kRecorded &&
                       next.flags == kRecorded && next.partition == run.partition &&
                       uint64_t{run.location} + run_blocks == next.location &&
                       length + next.length <= UINT32_MAX;
    if (!joins) {
      *contiguous = false;
      break;
    }
    length += next.length;
  }
  run.length = static_cast<uint32_t>(length);
  return run;
}

// The names along a path, without empty ones, as views into it.
std::vector<std::string_view> components(const char *path) {
  const std::string_view whole(path, strnlen(path, kMaxPath));
  std::vector<std::string_view> parts;
  parts.reserve(4);  // /VIDEO_TS/NAME and a little more, in one allocation
  std::size_t start = 0;
  while (start <= whole.size()) {
    const std::size_t slash = whole.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? whole.size() : slash;
    if (end > start) parts.push_back(whole.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The directory at absolute block `dir` of `size` bytes, scanned two blocks at
// a time without the cache.  A descriptor that runs past the window or the
// directory ends the scan as if the name were absent.
bool scan_window(disc_reader_t *reader, uint32_t dir, uint32_t size, std::string_view name,
                 udf_ad_t *match) {
  const std::string wanted = folded(name);
  std::array<uint8_t, 2 * DVD_BLOCK_LEN> window;
  if (UDFReadBlocks(reader, dir, 2, window.data()) <= 0) return false;
  if (size == 0) return false;
  std::size_t p = 0;
  char found[kUdfNameSize];
  for (;;) {
    if (p + 2 > window.size() || le16(window.data() + p) != kUdfTagFileIdentifier) return false;
    if (size <= p) return false;
    // The descriptor must lie inside both the window and the directory.
    const std::size_t available = std::min<std::size_t>(window.size(), size) - p;
    const std::size_t step = UDFParseFileIdentifier(window.data() + p, available, found, match);
    if (step == 0) return false;
    p += step;
    if (folded(found) == wanted) return true;
    if (p >= size) return false;
    if (p > DVD_BLOCK_LEN) {
      dir += 1;
      size -= DVD_BLOCK_LEN;
      p -= DVD_BLOCK_LEN;
      if (UDFReadBlocks(reader, dir, 2, window.data()) <= 0) return false;
    }
  }
}

// Reads a whole directory for the cache: size div 2048 + 1 blocks.  Returns
// false on a read error; `item.has_data` is false when the blocks did not all
// arrive.
bool read_directory(disc_reader_t *reader, uint32_t dir, uint32_t size, udf_dir_blocks_t &item) {
  const uint64_t blocks = size / DVD_BLOCK_LEN + 1;
  item.has_data = false;
  item.data.clear();
  for (uint64_t done = 0; done < blocks;) {
    const auto run = static_cast<int32_t>(std::min<uint64_t>(kDirectoryChunk, blocks - done));
    item.data.resize(static_cast<std::size_t>(done + static_cast<uint64_t>(run)) * DVD_BLOCK_LEN);
    const int32_t got = UDFReadBlocks(reader, dir + static_cast<uint32_t>(done), run,
                                      item.data.data() + done * DVD_BLOCK_LEN);
    if (got < 0) return false;
    if (got == 0) {
      item.data.clear();
      item.data.shrink_to_fit();
      return true;
    }
    done += static_cast<uint64_t>(got);
  }
  item.has_data = true;
  return true;
}

// Lists the entries of a directory held whole in memory, in their order.  The
// list ends at the end of the directory, at a block that is not a file
// identifier, or at a descriptor that runs past the directory.
std::vector<udf_dir_entry_t> list_directory(const uint8_t *data, std::size_t held, uint32_t size) {
  std::vector<udf_dir_entry_t> entries;
  const std::size_t end = std::min<std::size_t>(held, size);
  if (data == nullptr || size == 0 || end < 2 || le16(data) != kUdfTagFileIdentifier)
    return entries;
  char name[kUdfNameSize];
  udf_ad_t icb;
  for (std::size_t p = 0; p < end && p + 2 <= end && le16(data + p) == kUdfTagFileIdentifier;) {
    const std::size_t step = UDFParseFileIdentifier(data + p, end - p, name, &icb);
    if (step == 0) break;
    p += step;
    entries.push_back({folded(name), icb});
  }
  return entries;
}

// Looks for `name` among a directory's entries.  With `premap` every entry's
// file entry is mapped on the way (the first scan of VIDEO_TS, so that the
// files a player opens next are found without reading) and a later match
// replaces an earlier one; otherwise the first match ends the scan.
bool scan_entries(disc_reader_t *reader, const std::vector<udf_dir_entry_t> &entries,
                  std::string_view name, bool premap, const udf_partition_t &partition,
                  udf_ad_t *match) {
  const std::string wanted = folded(name);
  bool found = false;
  for (const udf_dir_entry_t &entry : entries) {
    if (entry.name == wanted) {
      *match = entry.icb;
      found = true;
      if (!premap) return true;
    }
    if (premap) {
      uint8_t type;
      udf_ad_t file;
      if (!UDFMapFileEntry(reader, entry.icb, partition, &type, &file)) return false;
    }
  }
  return found;
}

// The directory at absolute block `dir` of `size` bytes, read whole and listed
// once, and kept in the cache.
bool scan_cached(disc_reader_t *reader, uint32_t dir, uint32_t size, std::string_view name,
                 bool video_ts, const udf_partition_t &partition, udf_ad_t *match) {
  bool premap = false;
  udf_dir_blocks_t *item = UDFCacheDirectory(reader, dir);
  if (item == nullptr) {
    udf_dir_blocks_t read{};
    if (!read_directory(reader, dir, size, read)) return false;
    premap = video_ts;
    if (UDFCacheSet(reader, UDF_CACHE_DIR_BLOCKS, dir, &read))
      item = UDFCacheDirectory(reader, dir);
    // The cache could not take it: it is listed from here and released on return.
    if (item == nullptr) {
      if (!read.has_data) return false;
      return scan_entries(reader, list_directory(read.data.data(), read.data.size(), size), name,
                          premap, partition, match);
    }
  }
  if (!item->has_data) return false;
  if (!item->listed || item->listed_size != size) {
    item->indexed = false;
    item->first.clear();
    item->entries = list_directory(item->data.data(), item->data.size(), size);
    item->listed = true;
    item->listed_size = size;
    try {
      for (std::size_t i = 0; i < item->entries.size(); ++i)
        item->first.try_emplace(item->entries[i].name, i);
      item->indexed = true;
    } catch (const std::bad_alloc &) {
      item->first.clear();  // scanned in full instead
    }
  }
  // The first scan maps every entry on the way; later ones find the name's
  // first entry, as a scan that stops there would.
  if (premap || !item->indexed)
    return scan_entries(reader, item->entries, name, premap, partition, match);
  const auto at = item->first.find(folded(name));
  if (at == item->first.end()) return false;
  *match = item->entries[at->second].icb;
  return true;
}

}  // namespace

std::size_t UDFParseFileIdentifier(const uint8_t *data, std::size_t available,
                                   char name[kUdfNameSize], udf_ad_t *icb) {
  if (available < kFidHeader) return 0;
  const std::size_t name_length = data[19];
  const std::size_t implementation_use = le16(data + 36);
  if (kFidHeader + implementation_use + name_length > available) return 0;
  const uint32_t extent = le32(data + 20);
  *icb = udf_ad_t{le32(data + 24), extent & 0x3FFFFFFF, static_cast<uint8_t>(extent >> 30),
                  le16(data + 28)};
  name[0] = '\0';
  // A name with characters beyond one byte can never match a DVD file name.
  if (name_length > 0 &&
      !UDFDecodeDString(data + kFidHeader + implementation_use, name_length, name))
    name[0] = '\0';
  return 4 * ((kFidHeader + implementation_use + name_length + 3) / 4);
}

int UDFMapFileEntry(disc_reader_t *reader, const udf_ad_t &icb, const udf_partition_t &partition,
                    uint8_t *file_type, udf_ad_t *file, bool *contiguous) {
  const uint32_t key = partition.start + icb.location;
  udf_icb_map_t map;
  if (UDFCacheGet(reader, UDF_CACHE_ICB_MAP, key, &map)) {
    if (!map.found) return 0;
    *file_type = map.file_type;
    *file = map.file;
    if (contiguous != nullptr) *contiguous = map.contiguous;
    return 1;
  }
  // An empty ICB extent holds no file entry.
  if (icb.length == 0) return 0;
  // The file entry opens its ICB (strategy 4, the one UDF uses, records one
  // entry); a few blocks are looked at, never the whole extent, whose length
  // comes from the disc and may claim a gigabyte.
  const uint32_t last =
      key + std::min<uint32_t>((icb.length - 1) / DVD_BLOCK_LEN, kIcbSearchBlocks - 1);
  Block block;
  for (uint32_t b = key;; ++b) {
    const int32_t got = UDFReadBlocks(reader, b, 1, block.data());
    if (got < 0) return 0;
    if (got > 0 && le16(block.data()) == kUdfTagFileEntry) break;
    if (got == 0 || b == last) {
      // Read, and no file entry there (or past the image's end): the answer
      // will not change, so it is remembered.  A read error is not.
      udf_icb_map_t absent{};
      absent.block = key;
      absent.found = false;
      UDFCacheSet(reader, UDF_CACHE_ICB_MAP, key, &absent);
      return 0;
    }
  }
  const uint8_t *fe = block.data();
  map.block = key;
  map.file_type = fe[27];
  map.file = udf_ad_t{0, le32(fe + 56), 0, partition.number};
  map.contiguous = true;

  // The allocation descriptors follow the extended attributes; they must lie
  // inside the entry's block.  Sums in 64 bits, so no length wraps around.
  const unsigned kind = le16(fe + 34) & 7U;
  const uint64_t start = 176 + uint64_t{le32(fe + 168)};
  const uint64_t end = start + le32(fe + 172);
  if (end <= DVD_BLOCK_LEN && end > start) {
    const uint64_t area = end - start;
    uint32_t size = 0;
    switch (kind) {
      case 0:
        size = 8;
        break;
      case 1:
        size = 16;
        break;
      case 2:
        size = 20;
        break;
      case 3:  // data inside the entry: the area is read once, if it has a descriptor's size
        if (area == 8 || area == 16 || area == 20) size = static_cast<uint32_t>(area);
        break;
      default:
        break;
    }
    if (size != 0) {
      std::vector<udf_ad_t> extents;
      for (uint64_t p = start; p < end && p + size <= DVD_BLOCK_LEN; p += size) {
        extents.push_back(read_ad(fe + p, size, partition));
        if (kind == 3) break;
      }
      map.file = join_extents(extents, &map.contiguous);
    }
  }
  UDFCacheSet(reader, UDF_CACHE_ICB_MAP, key, &map);
  *file_type = map.file_type;
  *file = map.file;
  if (contiguous != nullptr) *contiguous = map.contiguous;
  return 1;
}

UdfLookup UDFLookupFile(disc_reader_t *reader, const char *path, uint32_t *block, uint32_t *size) {
  *block = 0;
  *size = 0;
  // An empty string is no path at all ("/" is the one that names the root).
  if (path[0] == '\0') return UdfLookup::Absent;
  udf_partition_t partition;
  udf_ad_t root;
  if (!UDFLocateVolume(reader, &partition, &root)) return UdfLookup::Absent;
  uint8_t type = 0;
  udf_ad_t current;
  bool contiguous = true;
  if (!UDFMapFileEntry(reader, root, partition, &type, &current, &contiguous)) {
    return UdfLookup::Absent;
  }
  if (type != kUdfFileTypeDirectory) return UdfLookup::Absent;

  const std::vector<std::string_view> names = components(path);
  bool video_ts = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    // A directory read as one run from the wrong blocks would list garbage.
    if (!contiguous) return UdfLookup::Absent;
    const uint32_t dir = partition.start + current.location;
    udf_ad_t match;
    const bool found =
        reader->udf_cache_level > 0
            ? scan_cached(reader, dir, current.length, name, video_ts, partition, &match)
            : scan_window(reader, dir, current.length, name, &match);
    if (!found) return UdfLookup::Absent;
    // From here the file is there: whatever fails now makes it unusable.
    const bool last = i + 1 == names.size();
    if (!UDFMapFileEntry(reader, match, partition, &type, &current, &contiguous))
      return last ? UdfLookup::Unusable : UdfLookup::Absent;
    if (name == "VIDEO_TS") video_ts = true;
  }
  // The library reads a file as one run of blocks from its first block; a file
  // scattered over the disc cannot be read that way, so it is not offered.
  if (!contiguous) {
    report(reader->log, KESTREL_LOG_ERROR,
           "libkestrel: UDFFindFile: %s is recorded in extents that are not contiguous.\n", path);
    return UdfLookup::Unusable;
  }
  if (current.partition != 0) return UdfLookup::Unusable;
  *size = current.length;
  if (current.location == 0) return UdfLookup::Unusable;
  *block = partition.start + current.location;
  return UdfLookup::Found;
}

}  // namespace kestrel

extern "C" uint32_t UDFFindFile(disc_reader_t *reader, const char *filename, uint32_t *size) {
  uint32_t ignored = 0;
  if (size == nullptr) size = &ignored;
  *size = 0;
  if (reader == nullptr || filename == nullptr ||
      kestrel::called_from_logger(reader, "UDFFindFile"))
    return 0;
  try {
    uint32_t block = 0;
    kestrel::UDFLookupFile(reader, filename, &block, size);
    return block;
  } catch (...) {
    return 0;
  }
}
