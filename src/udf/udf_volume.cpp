// UDF volume recognition: the anchor volume descriptor pointer at block 256,
// the main and reserve volume descriptor sequences it points to, partition 0
// and the logical volume in them, the file set descriptor at the start of the
// partition and, in it, the root directory ICB (ECMA-167 parts 3 and 4).
#include <algorithm>
#include <array>
#include <cstring>

#include "io/disc_reader.h"
#include "kestrel/udf.h"
#include "udf/udf_reader.h"
#include "util/byteorder.h"

namespace kestrel {
namespace {

using Block = std::array<uint8_t, DVD_BLOCK_LEN>;

// The block where every UDF volume keeps its anchor.  ECMA-167 records
// further copies at the volume's last block and 256 blocks before it.
constexpr uint32_t kAnchorBlock = 256;

uint16_t tag_of(const Block &b) { return le16(b.data()); }

// A long allocation descriptor (ECMA-167 4/14.14.2).
udf_ad_t long_ad(const uint8_t *p) {
  const uint32_t extent = le32(p);
  return udf_ad_t{le32(p + 4), extent & 0x3FFFFFFF, static_cast<uint8_t>(extent >> 30),
                  le16(p + 8)};
}

enum class Scan { kGoOn, kStop };

// Visits the blocks of a volume descriptor sequence of `length` bytes from
// `location`, in order, until `visit` says stop, the sequence ends or the
// image does.  An empty extent holds no blocks.  Returns false on a read error.
//
// A volume records its descriptors twice, in the main sequence and in the
// reserve one, so that a damaged sequence does not lose the volume: the
// callers scan the reserve sequence when the main one cannot be read to
// what they need, as when it lacks a descriptor.
template <typename Visit>
bool scan_sequence(disc_reader_t *reader, uint32_t location, uint32_t length, Visit visit) {
  if (length == 0) return true;
  const uint32_t last = location + (length - 1) / DVD_BLOCK_LEN;
  if (last < location) return true;  // the extent wraps past block 2^32: nothing to read
  Block block;
  for (uint32_t b = location;; ++b) {
    const int32_t got = UDFReadBlocks(reader, b, 1, block.data());
    if (got < 0) return false;
    // Past the end of the image nothing more can be found.
    if (got == 0) return true;
    if (visit(block) == Scan::kStop) return true;
    if (b == last) return true;
  }
}

}  // namespace

int32_t UDFReadBlocks(disc_reader_t *reader, uint32_t block, int32_t count, uint8_t *data) {
  int32_t done = 0;
  while (done < count) {
    const int32_t got = DVDRawRead(reader, block + static_cast<uint32_t>(done), count - done,
                                   data + static_cast<std::size_t>(done) * DVD_BLOCK_LEN);
    if (got <= 0) return got;
    done += got;
  }
  return count;
}

int UDFReadAnchor(disc_reader_t *reader, udf_anchor_t *anchor) {
  if (UDFCacheGet(reader, UDF_CACHE_ANCHOR, 0, anchor)) return 1;
  Block block;
  const auto anchor_at = [&](uint32_t location) {
    return UDFReadBlocks(reader, location, 1, block.data()) > 0 && tag_of(block) == kUdfTagAnchor;
  };
  // Block 256 first.  Where it cannot be read, or holds no anchor (a rescued
  // image has zeros where a block never read), the copies at the end of the
  // volume serve, when its size is known.
  if (!anchor_at(kAnchorBlock)) {
    const int64_t blocks = DVDImageBlocks(reader);
    if (blocks <= kAnchorBlock + 1 || blocks > int64_t{UINT32_MAX}) return 0;
    const auto last = static_cast<uint32_t>(blocks - 1);
    if (!anchor_at(last) && !(last - kAnchorBlock > kAnchorBlock && anchor_at(last - kAnchorBlock)))
      return 0;
  }
  anchor->main_length = le32(block.data() + 16);
  anchor->main_location = le32(block.data() + 20);
  anchor->reserve_length = le32(block.data() + 24);
  anchor->reserve_location = le32(block.data() + 28);
  UDFCacheSet(reader, UDF_CACHE_ANCHOR, 0, anchor);
  return 1;
}

int UDFReadPrimaryVolume(disc_reader_t *reader, udf_primary_volume_t *volume) {
  if (UDFCacheGet(reader, UDF_CACHE_PRIMARY_VOLUME, 0, volume)) return 1;
  udf_anchor_t anchor;
  if (!UDFReadAnchor(reader, &anchor)) return 0;

  bool found = false;
  auto visit = [&](const Block &block) {
    switch (tag_of(block)) {
      case kUdfTagPrimaryVolume:
        std::memcpy(volume->volume_identifier, block.data() + 24, 32);
        std::memcpy(volume->volume_set_identifier, block.data() + 72, 128);
        found = true;
        return Scan::kStop;
      case kUdfTagTerminating:
        return Scan::kStop;
      default:
        return Scan::kGoOn;
    }
  };
  // A main sequence that cannot be read, or lacks the descriptor: the reserve.
  scan_sequence(reader, anchor.main_location, anchor.main_length, visit);
  if (!found) scan_sequence(reader, anchor.reserve_location, anchor.reserve_length, visit);
  if (!found) return 0;
  UDFCacheSet(reader, UDF_CACHE_PRIMARY_VOLUME, 0, volume);
  return 1;
}

int UDFLocateVolume(disc_reader_t *reader, udf_partition_t *partition, udf_ad_t *root) {
  if (UDFCacheGet(reader, UDF_CACHE_PARTITION, 0, partition) &&
      UDFCacheGet(reader, UDF_CACHE_ROOT_ICB, 0, root))
    return 1;
  // A volume whose blocks were read and hold no partition 0 or no file set
  // will not grow one: every later lookup fails at once, instead of reading
  // the sequences and the partition again, block by block.
  if (UDFCacheGet(reader, UDF_CACHE_NO_VOLUME, 0, nullptr)) return 0;
  const auto absent = [reader] {
    UDFCacheSet(reader, UDF_CACHE_NO_VOLUME, 0, nullptr);
    return 0;
  };
  udf_anchor_t anchor;
  if (!UDFReadAnchor(reader, &anchor)) return 0;

  // Partition 0 and a logical volume with 2048-byte blocks, from the main
  // sequence and, if not both were there, the reserve one.
  *partition = udf_partition_t{};
  bool logical_volume = false;
  auto visit = [&](const Block &block) {
    const uint8_t *d = block.data();
    switch (tag_of(block)) {
      case kUdfTagPartition:
        if (!partition->valid) {
          partition->flags = le16(d + 20);
          partition->number = le16(d + 22);
          std::memcpy(partition->contents, d + 24, 32);
          partition->start = le32(d + 188);
          partition->length = le32(d + 192);
          partition->valid = partition->number == 0;
        }
        break;
      case kUdfTagLogicalVolume:
        if (!logical_volume) {
          UDFDecodeDString(d + 84, 128, partition->volume_desc);
          logical_volume = le32(d + 212) == DVD_BLOCK_LEN;
        }
        break;
      case kUdfTagTerminating:
        return Scan::kStop;
      default:
        break;
    }
    return partition->valid && logical_volume ? Scan::kStop : Scan::kGoOn;
  };
  // What the main sequence gave carries over into the reserve one, which is
  // scanned when the main one could not be read to both, or lacks them.
  const bool main_read = scan_sequence(reader, anchor.main_location, anchor.main_length, visit);
  bool reserve_read = true;
  if (!(partition->valid && logical_volume))
    reserve_read = scan_sequence(reader, anchor.reserve_location, anchor.reserve_length, visit);
  // Absent only when the sequences were read and hold no partition 0; a read
  // error may go away, and is not remembered.
  if (!partition->valid) return main_read && reserve_read ? absent() : 0;
  UDFCacheSet(reader, UDF_CACHE_PARTITION, 0, partition);

  // The file set descriptor lies at or after the start of the partition.
  const uint64_t end = uint64_t{partition->start} + partition->length;
  Block block;
  for (uint64_t b = partition->start;; ++b) {
    const int32_t got = UDFReadBlocks(reader, static_cast<uint32_t>(b), 1, block.data());
    if (got < 0) return 0;
    if (got > 0 && tag_of(block) == kUdfTagFileSet) {
      *root = long_ad(block.data() + 400);
      if (root->partition != 0) return absent();
      UDFCacheSet(reader, UDF_CACHE_ROOT_ICB, 0, root);
      return 1;
    }
    if (b + 1 >= end) return absent();
    // Past the end of the image there is no file set to find.
    if (got == 0) return absent();
    if (tag_of(block) == kUdfTagTerminating) return absent();
  }
}

int UDFDecodeDString(const uint8_t *source, std::size_t length, char *target) {
  if (length == 0 || (source[0] != 8 && source[0] != 16)) {
    target[0] = '\0';
    return 1;
  }
  std::size_t out = 0;
  unsigned high = 0;
  if (source[0] == 8) {
    for (std::size_t i = 1; i < length; ++i) target[out++] = static_cast<char>(source[i]);
  } else {
    // Two bytes per character, most significant first; a lone last byte is a
    // most significant byte without its partner.  A character beyond one byte
    // (above U+00FF) has no one-byte form: it becomes '?', never its low byte
    // alone, which would be another character (U+263A is not ':').
    for (std::size_t i = 1; i < length; i += 2) {
      high |= source[i];
      if (i + 1 < length) target[out++] = source[i] != 0 ? '?' : static_cast<char>(source[i + 1]);
    }
  }
  target[out] = '\0';
  return high == 0;
}

}  // namespace kestrel

using namespace kestrel;

extern "C" {

int UDFGetVolumeIdentifier(disc_reader_t *reader, char *volid, unsigned int volid_size) {
  if (reader == nullptr || called_from_logger(reader, "UDFGetVolumeIdentifier")) return 0;
  udf_primary_volume_t volume;
  if (!UDFReadPrimaryVolume(reader, &volume)) return 0;
  // Byte 31 of the field counts the bytes used, compression id included.
  const unsigned used = std::min<unsigned>(volume.volume_identifier[31], 31);
  // With no room at all there is nothing to write, not even a terminator.
  if (volid != nullptr && volid_size > 0)
    UDFDecodeDString(volume.volume_identifier, std::min(used, volid_size), volid);
  return static_cast<int>(used);
}

int UDFGetVolumeSetIdentifier(disc_reader_t *reader, uint8_t *volsetid,
                              unsigned int volsetid_size) {
  if (reader == nullptr || called_from_logger(reader, "UDFGetVolumeSetIdentifier")) return 0;
  udf_primary_volume_t volume;
  if (!UDFReadPrimaryVolume(reader, &volume)) return 0;
  if (volsetid != nullptr)
    std::memcpy(volsetid, volume.volume_set_identifier, std::min(volsetid_size, 128U));
  return 128;
}

}  // extern "C"
