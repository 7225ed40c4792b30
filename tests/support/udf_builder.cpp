/*
 * Builds UDF disc images in memory and writes them to a file. The block functions fill a
 * ByteWriter at fixed offsets and seal it with a descriptor tag, whose checksums need the body to
 * be final. UdfImage::build first assigns a block number to each structure and file, then writes
 * descriptors that refer to one another by those numbers. Structures inside the partition use
 * numbers relative to its start, and build adds partition_start when placing them. Dense blocks
 * share one buffer, while blocks from sparse_from_ on are held singly by block number.
 */
#include "udf_builder.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace kestrel::test {
namespace {

// CRC with polynomial 0x1021, a start value of zero and the top bit first. The single byte 0x01
// becomes 0x0100, reaches 0x8000 after seven shifts, and the eighth shifts that bit out and leaves
// 0x1021.
uint16_t crc_itu(const uint8_t *data, std::size_t size) {
  uint16_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// An entity identifier (regid): flags, 23 identifier bytes, 8 suffix bytes.
void regid(ByteWriter &w, std::size_t at, std::string_view id, uint16_t udf_revision = 0) {
  w.text(at + 1, id.substr(0, 23));
  // The suffix starts at 1 + 23 = 24, and the revision takes its first two bytes; zero leaves the
  // suffix unwritten.
  if (udf_revision) w.le16(at + 24, udf_revision);
}

// The OSTA compressed Unicode character set (a charspec).
void osta_charspec(ByteWriter &w, std::size_t at) {
  w.u8(at, 0);
  w.text(at + 1, "OSTA Compressed Unicode");
}

void long_ad(ByteWriter &w, std::size_t at, const UdfExtent &e) {
  // The top two bits carry the extent type and the lower 30 the length, so type 1 with length 2048
  // is stored as 0x40000800.
  w.le32(at, (uint32_t{e.type} << 30) | (e.length & 0x3FFFFFFF));
  w.le32(at + 4, e.location);
  w.le16(at + 8, e.partition);
}

// Padding comes before the tag because the CRC reads the whole descriptor, including trailing
// fields that were not written. descriptor_size counts the 16-byte tag, so 512 gives a CRC over
// 496 bytes.
Bytes finish(ByteWriter &w, uint16_t id, uint32_t location, std::size_t descriptor_size) {
  w.resize(kBlock);
  finish_tag(w.bytes().data(), id, location, static_cast<uint16_t>(descriptor_size - 16));
  return w.bytes();
}

}  // namespace

// The last byte of the field records how many bytes are used, compression byte included, which is
// why the text may fill only field_size - 1. "ABC" with compression 8 stores 4 there; empty text
// stores 0, although its compression byte is still written.
Bytes dstring_field(std::string_view text, std::size_t field_size, uint8_t compression) {
  Bytes chars = dchars(text, compression);
  if (chars.size() > field_size - 1) throw std::invalid_argument("d-string too long");
  Bytes field(field_size, 0);
  std::copy(chars.begin(), chars.end(), field.begin());
  field.back() = static_cast<uint8_t>(text.empty() ? 0 : chars.size());
  return field;
}

// The compression byte comes first. With 16, each character takes two bytes, high byte first and
// zero, so "AB" gives 16, 0, 'A', 0, 'B'.
Bytes dchars(std::string_view text, uint8_t compression) {
  Bytes out{compression};
  for (char c : text) {
    if (compression == 16) out.push_back(0);
    out.push_back(static_cast<uint8_t>(c));
  }
  return out;
}

// Fills the 16-byte tag in front of a finished body. The order matters: the CRC covers the bytes
// from 16 on, and the tag checksum covers the other tag bytes, CRC included, so it has to come
// last.
void finish_tag(uint8_t *d, uint16_t id, uint32_t location, uint16_t crc_length) {
  d[0] = static_cast<uint8_t>(id);
  d[1] = static_cast<uint8_t>(id >> 8);
  d[2] = 2;  // descriptor version
  d[3] = 0;
  d[6] = 1;  // serial number
  d[7] = 0;
  const uint16_t crc = crc_itu(d + 16, crc_length);
  d[8] = static_cast<uint8_t>(crc);
  d[9] = static_cast<uint8_t>(crc >> 8);
  d[10] = static_cast<uint8_t>(crc_length);
  d[11] = static_cast<uint8_t>(crc_length >> 8);
  d[12] = static_cast<uint8_t>(location);
  d[13] = static_cast<uint8_t>(location >> 8);
  d[14] = static_cast<uint8_t>(location >> 16);
  d[15] = static_cast<uint8_t>(location >> 24);
  uint8_t sum = 0;
  // Byte 4 is left out because it holds the sum itself.
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum = static_cast<uint8_t>(sum + d[i]);
  d[4] = sum;
}

// Stores the value little-endian and leaves the tag alone, so after a change from byte 16 on the
// stored CRC no longer matches until finish_tag runs again.
void poke16(uint8_t *block, std::size_t offset, uint16_t value) {
  block[offset] = static_cast<uint8_t>(value);
  block[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void poke32(uint8_t *block, std::size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) block[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

Bytes udf_anchor_block(uint32_t main_location, uint32_t main_length, uint32_t reserve_location,
                       uint32_t reserve_length, uint32_t location) {
  ByteWriter w;
  // Each extent is stored length first, the reverse of the parameter order.
  w.le32(16, main_length)
      .le32(20, main_location)
      .le32(24, reserve_length)
      .le32(28, reserve_location);
  return finish(w, kTagAnchor, location, 512);
}

// Both fields must arrive already padded: 32 bytes from 24 end at 56 and 128 bytes from 72 end at
// 200, where the next fields begin.
Bytes udf_primary_volume_block(const Bytes &volume_identifier_field, const Bytes &volume_set_field,
                               uint32_t location) {
  ByteWriter w;
  w.le32(16, 1);                       // volume descriptor sequence number
  w.put(24, volume_identifier_field);  // 32 bytes
  w.le16(56, 1).le16(58, 1).le16(60, 2).le16(62, 2).le32(64, 1).le32(68, 1);
  w.put(72, volume_set_field);  // 128 bytes
  osta_charspec(w, 200);
  osta_charspec(w, 264);
  regid(w, 388, "*KESTREL TEST BUILDER");
  return finish(w, kTagPrimaryVolume, location, 512);
}

Bytes udf_partition_block(uint16_t number, uint32_t start, uint32_t length, uint32_t location) {
  ByteWriter w;
  w.le32(16, 2);
  w.le16(20, 1);  // allocated
  // The partition map in the logical volume block names partition 0, so the number given here has
  // to be 0 for the two to agree.
  w.le16(22, number);
  regid(w, 24, "+NSR02");
  w.le32(184, 1);  // read-only access
  w.le32(188, start);
  w.le32(192, length);
  regid(w, 196, "*KESTREL TEST BUILDER");
  return finish(w, kTagPartition, location, 512);
}

Bytes udf_logical_volume_block(std::string_view identifier, uint32_t block_size,
                               uint32_t integrity_location, uint32_t location) {
  ByteWriter w;
  w.le32(16, 3);
  osta_charspec(w, 20);
  w.put(84, dstring_field(identifier, 128));
  w.le32(212, block_size);
  regid(w, 216, "*OSTA UDF Compliant", 0x0102);
  // One block at the partition's block 0, so build must keep the file set there.
  long_ad(w, 248, UdfExtent{0, kBlock, 0, 0});  // the file set descriptor
  w.le32(264, 6);                               // map table length
  w.le32(268, 1);                               // one partition map
  regid(w, 272, "*KESTREL TEST BUILDER");
  // Two blocks, because build puts a terminating descriptor right after the integrity descriptor.
  w.le32(432, 2 * kBlock).le32(436, integrity_location);
  // Type 1 partition map: volume sequence number 1, partition number 0.
  w.u8(440, 1).u8(441, 6).le16(442, 1).le16(444, 0);
  // The 6-byte partition map at 440 ends the descriptor, hence 446.
  return finish(w, kTagLogicalVolume, location, 446);
}

Bytes udf_terminating_block(uint32_t location) {
  ByteWriter w;
  return finish(w, kTagTerminating, location, 512);
}

Bytes udf_unallocated_space_block(uint32_t location) {
  ByteWriter w;
  w.le32(16, 4).le32(20, 0);
  // With no allocation descriptors listed, the descriptor ends after its count at byte 20.
  return finish(w, kTagUnallocatedSpace, location, 24);
}

Bytes udf_integrity_block(uint32_t partition_length, uint32_t files, uint32_t dirs,
                          uint32_t location) {
  ByteWriter w;
  w.le32(28, 1);                  // closed
  w.le64(40, 16 + files + dirs);  // next unique id
  w.le32(72, 1);                  // one partition
  w.le32(76, 46);                 // implementation use length
  w.le32(80, 0);                  // free space
  w.le32(84, partition_length);   // size
  regid(w, 88, "*KESTREL TEST BUILDER");
  w.le32(120, files).le32(124, dirs).le16(128, 0x0102).le16(130, 0x0102).le16(132, 0x0102);
  // The 46 bytes of implementation use start at 88 and end at 134, the size given here.
  return finish(w, kTagIntegrity, location, 134);
}

Bytes udf_file_set_block(const UdfExtent &root, uint32_t location) {
  ByteWriter w;
  w.le16(28, 3).le16(30, 3).le32(32, 1).le32(36, 1);
  osta_charspec(w, 48);
  w.put(112, dstring_field("KESTREL_TEST", 128));
  osta_charspec(w, 240);
  w.put(304, dstring_field("KESTREL_TEST", 32));
  long_ad(w, 400, root);
  regid(w, 416, "*OSTA UDF Compliant", 0x0102);
  return finish(w, kTagFileSet, location, 512);
}

// Builds the entry of a file or directory with its extents, or its contents, in the chosen
// descriptor form. information_length is written as given and not compared with ads or embedded.
Bytes udf_file_entry_block(uint8_t file_type, uint64_t information_length, AdKind kind,
                           const std::vector<UdfExtent> &ads, uint32_t location,
                           const Bytes &embedded, uint32_t extended_attributes) {
  ByteWriter w;
  // ICB tag: strategy 4, one entry, the file type and the descriptor kind.
  w.le16(20, 4).le16(24, 1).u8(27, file_type).le16(34, static_cast<uint16_t>(kind));
  w.le32(36, 0xFFFFFFFF).le32(40, 0xFFFFFFFF);  // uid, gid
  w.le32(44, 0x14A5);                           // read and execute for all
  w.le16(48, 1);                                // link count
  w.le64(56, information_length);
  // Blocks recorded, rounded up: with 2048-byte blocks, 2049 bytes count as 2.
  w.le64(64, (information_length + kBlock - 1) / kBlock);
  w.le32(108, 1);  // checkpoint
  regid(w, 128, "*KESTREL TEST BUILDER");
  w.le64(160, location + 16);  // unique id
  w.le32(168, extended_attributes);
  // The descriptors follow the extended attributes, whose space is skipped and left unfilled.
  std::size_t at = 176 + extended_attributes;
  const std::size_t start = at;
  switch (kind) {
    case AdKind::Short:
      for (const auto &e : ads) {
        // The 8-byte form has no partition field, so e.partition is dropped.
        w.le32(at, (uint32_t{e.type} << 30) | (e.length & 0x3FFFFFFF)).le32(at + 4, e.location);
        at += 8;
      }
      break;
    case AdKind::Long:
      for (const auto &e : ads) {
        long_ad(w, at, e);
        at += 16;
      }
      break;
    case AdKind::Extended:
      for (const auto &e : ads) {
        w.le32(at, (uint32_t{e.type} << 30) | (e.length & 0x3FFFFFFF));
        // The 20-byte form repeats the length as recorded and information length; only the first
        // copy carries the type bits.
        w.le32(at + 4, e.length).le32(at + 8, e.length).le32(at + 12, e.location);
        w.le16(at + 16, e.partition);
        at += 20;
      }
      break;
    case AdKind::Embedded:
      // The contents themselves take the place of the descriptors, and their size becomes the
      // descriptor length at 172.
      w.put(at, embedded);
      at += embedded.size();
      break;
  }
  const auto l_ad = static_cast<uint32_t>(at - start);
  w.le32(172, l_ad);
  // The length at 172 keeps the full amount, but the CRC must not read past the single block the
  // entry gets.
  const std::size_t size = std::min<std::size_t>(at, kBlock);
  w.resize(kBlock);
  finish_tag(w.bytes().data(), kTagFileEntry, location, static_cast<uint16_t>(size - 16));
  return w.bytes();
}

// Builds one directory record. The identifier length is stored in a single byte, so identifier may
// have at most 255 bytes.
Bytes udf_file_identifier(const Bytes &identifier, const UdfExtent &icb, uint8_t characteristics,
                          uint32_t location, uint16_t implementation_use) {
  ByteWriter w;
  w.le16(16, 1);  // file version number
  w.u8(18, characteristics);
  w.u8(19, static_cast<uint8_t>(identifier.size()));
  long_ad(w, 20, icb);
  w.le16(36, implementation_use);
  w.put(38 + implementation_use, identifier);
  // Records are padded to a multiple of four: a 9-byte identifier without implementation use gives
  // 47, rounded up to 48.
  const std::size_t size = (38 + implementation_use + identifier.size() + 3) / 4 * 4;
  w.resize(size);
  finish_tag(w.bytes().data(), kTagFileIdentifier, location, static_cast<uint16_t>(size - 16));
  return w.bytes();
}

uint32_t UdfImage::blocks() const {
  uint32_t count = static_cast<uint32_t>(bytes_.size() / kBlock);
  // The highest key of the ordered map is the last sparse block, and a count is one more than the
  // last number.
  if (!sparse_.empty()) count = std::max(count, sparse_.rbegin()->first + 1);
  return count;
}

// Returns the block's bytes, creating it when needed. Growing the dense buffer can move it, so a
// pointer from here must not be kept across a later call that may grow it.
uint8_t *UdfImage::block(uint32_t absolute) {
  // Zero in sparse_from_ means the image has no sparse part.
  if (sparse_from_ != 0 && absolute >= sparse_from_) {
    Bytes &b = sparse_[absolute];
    b.resize(kBlock);
    return b.data();
  }
  if ((static_cast<std::size_t>(absolute) + 1) * kBlock > bytes_.size())
    bytes_.resize((static_cast<std::size_t>(absolute) + 1) * kBlock);
  return bytes_.data() + static_cast<std::size_t>(absolute) * kBlock;
}

void UdfImage::put_block(uint32_t absolute, const Bytes &data) {
  uint8_t *b = block(absolute);
  // Clearing first removes what the block held before when data is shorter than a block; longer
  // data is cut at the block's end.
  std::fill(b, b + kBlock, 0);
  std::copy(data.begin(), data.begin() + std::min<std::size_t>(data.size(), kBlock), b);
}

void UdfImage::save(const std::string &path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes_.data()),
            static_cast<std::streamsize>(bytes_.size()));
  // Sparse blocks are written at their places; what lies between stays a hole.
  for (const auto &[absolute, data] : sparse_) {
    out.seekp(static_cast<std::streamoff>(absolute) * kBlock);
    out.write(reinterpret_cast<const char *>(data.data()),
              static_cast<std::streamsize>(data.size()));
  }
  // One check is enough, since a failed stream stays failed through the later writes.
  if (!out) throw std::runtime_error("cannot write " + path);
}

UdfImage UdfImage::build(const UdfOptions &options) {
  UdfImage image;
  UdfLayout &l = image.layout_;
  l.partition_start = options.partition_start;

  // Inside the partition: file set, its terminator, root entry and directory,
  // the directory's entry and contents, the files' entries, then their data.
  l.file_set = 0;
  // Block 1 is skipped for the terminating descriptor that follows the file set.
  l.root_fe = 2;
  l.root_dir = 3;
  l.video_ts_fe = 4;
  l.video_ts_dir = 5;
  // A record's size depends on its identifier and implementation use alone, so empty extents and
  // location 0 measure it before the real numbers are known.
  const auto parent_fid_size = udf_file_identifier({}, {}, 0x0A, 0).size();
  std::size_t dir_size = parent_fid_size;
  for (const UdfFile &f : options.files)
    dir_size += udf_file_identifier(dchars(f.name), {}, 0, 0).size();
  l.video_ts_dir_size = static_cast<uint32_t>(dir_size);
  // File entries start after the directory's last block: with 2048-byte blocks, a directory of
  // 2100 bytes takes blocks 5 and 6, and next becomes 7.
  uint32_t next = l.video_ts_dir + static_cast<uint32_t>((dir_size + kBlock - 1) / kBlock);
  for (const UdfFile &f : options.files)
    if (!f.directory_link) l.file_fe[f.name] = next++;
  // Dense files are placed in the first pass and sparse ones in the second. A single boundary
  // divides the two kinds of storage, so a dense file after it would end up in the sparse map.
  for (bool sparse : {false, true}) {
    const bool any = std::any_of(options.files.begin(), options.files.end(),
                                 [](const UdfFile &f) { return f.sparse; });
    if (sparse && any) image.sparse_from_ = l.partition_start + next;
    for (const UdfFile &f : options.files) {
      if (f.sparse != sparse || f.directory_link) continue;
      l.file_data[f.name] = next;
      const uint32_t size = f.data.empty() ? f.size : static_cast<uint32_t>(f.data.size());
      next += (size + kBlock - 1) / kBlock;
    }
  }
  l.partition_length = next;
  const uint32_t last = l.partition_start + l.partition_length;  // closing anchor

  // Volume recognition sequence.
  for (uint32_t i = 0; i < 3; ++i) {
    // The recognition sequence occupies blocks 16 to 18, counted from the start of the image and
    // not of the partition.
    uint8_t *b = image.block(16 + i);
    const char *ids[] = {"BEA01", "NSR02", "TEA01"};
    b[0] = 0;
    std::copy(ids[i], ids[i] + 5, b + 1);
    b[6] = 1;
  }
  // Main and reserve volume descriptor sequences, the same descriptors.
  const Bytes volume_id = dstring_field(options.volume_identifier, 32);
  const Bytes volume_set = dstring_field(options.volume_set_identifier, 128);
  for (uint32_t base : {l.main_vds, l.reserve_vds}) {
    // The distance d shifts each descriptor to its reserve position. Each copy is built anew
    // because its tag records its own location, which also changes the checksum.
    const uint32_t d = base - l.main_vds;
    image.put_block(l.primary_volume + d,
                    udf_primary_volume_block(volume_id, volume_set, l.primary_volume + d));
    image.put_block(l.partition + d,
                    udf_partition_block(0, l.partition_start, l.partition_length, l.partition + d));
    image.put_block(l.logical_volume + d,
                    udf_logical_volume_block(options.logical_volume_identifier, kBlock, l.integrity,
                                             l.logical_volume + d));
    image.put_block(l.unallocated + d, udf_unallocated_space_block(l.unallocated + d));
    image.put_block(l.terminating + d, udf_terminating_block(l.terminating + d));
  }
  image.put_block(l.integrity,
                  udf_integrity_block(l.partition_length,
                                      static_cast<uint32_t>(options.files.size()), 2, l.integrity));
  image.put_block(l.integrity + 1, udf_terminating_block(l.integrity + 1));
  const Bytes anchor =
      udf_anchor_block(l.main_vds, l.vds_length, l.reserve_vds, l.vds_length, l.anchor);
  image.put_block(l.anchor, anchor);

  // File set and root directory.
  const UdfExtent root_icb{l.root_fe, kBlock, 0, 0};
  const UdfExtent dir_icb{l.video_ts_fe, kBlock, 0, 0};
  image.put_block(l.partition_start + l.file_set, udf_file_set_block(root_icb, l.file_set));
  image.put_block(l.partition_start + 1, udf_terminating_block(1));
  {
    ByteWriter root;
    // The root has no directory above it, so its parent record points back to the root's own
    // entry.
    root.put(0, udf_file_identifier({}, root_icb, 0x0A, l.root_dir));
    root.put(root.size(),
             udf_file_identifier(dchars(options.directory), dir_icb, 0x02, l.root_dir));
    l.root_dir_size = static_cast<uint32_t>(root.size());
    image.put_block(l.partition_start + l.root_fe,
                    udf_file_entry_block(4, root.size(), AdKind::Short,
                                         {{l.root_dir, l.root_dir_size, 0, 0}}, l.root_fe));
    image.put_block(l.partition_start + l.root_dir, root.bytes());
  }
  // The directory and its files.
  {
    ByteWriter dir;
    dir.put(0, udf_file_identifier({}, root_icb, 0x0A, l.video_ts_dir));
    for (const UdfFile &f : options.files) {
      if (f.directory_link) {
        // A link reuses the entry of the directory itself, which is why it was given no entry or
        // data blocks above.
        dir.put(dir.size(), udf_file_identifier(dchars(f.name), dir_icb, 0x02, l.video_ts_dir));
        continue;
      }
      const UdfExtent icb{l.file_fe.at(f.name), kBlock, 0, 0};
      dir.put(dir.size(), udf_file_identifier(dchars(f.name), icb, 0, l.video_ts_dir));
    }
    image.put_block(
        l.partition_start + l.video_ts_fe,
        udf_file_entry_block(4, dir.size(), AdKind::Short,
                             {{l.video_ts_dir, l.video_ts_dir_size, 0, 0}}, l.video_ts_fe));
    // The records form one byte stream cut at block boundaries, so a record may begin in one block
    // and end in the next.
    for (std::size_t off = 0; off < dir.size(); off += kBlock) {
      const auto end = std::min(dir.size(), off + kBlock);
      image.put_block(l.partition_start + l.video_ts_dir + static_cast<uint32_t>(off / kBlock),
                      Bytes(dir.bytes().begin() + static_cast<std::ptrdiff_t>(off),
                            dir.bytes().begin() + static_cast<std::ptrdiff_t>(end)));
    }
  }
  for (const UdfFile &f : options.files) {
    if (f.directory_link) continue;
    const uint32_t size = f.data.empty() ? f.size : static_cast<uint32_t>(f.data.size());
    const uint32_t fe = l.file_fe.at(f.name), data = l.file_data.at(f.name);
    std::vector<UdfExtent> extents;
    // The empty() test gives an empty file one extent of length 0. With 2048-byte blocks and a
    // limit of 2048, 5000 bytes become extents of 2048, 2048 and 904 at data, data + 1 and data +
    // 2. The limit has to be a multiple of the block size, because the division drops a remainder.
    for (uint32_t done = 0; extents.empty() || done < size;) {
      const uint32_t length = f.extent_limit ? std::min(f.extent_limit, size - done) : size;
      extents.push_back({data + done / kBlock, length, 0, 0});
      done += length;
    }
    image.put_block(l.partition_start + fe,
                    udf_file_entry_block(5, size, AdKind::Short, extents, fe));
    if (f.sparse) {
      // Only marked blocks are stored, each numbered from the start of the file's data.
      for (const auto &[relative, bytes] : f.marks)
        image.put_block(l.partition_start + data + relative, bytes);
      continue;
    }
    // Touching the last block grows the buffer to hold the whole file before the copy takes its
    // pointer; otherwise the copy could run past the end.
    image.block(l.partition_start + data + (size ? (size - 1) / kBlock : 0));  // reserve the space
    std::copy(f.data.begin(), f.data.end(), image.partition_block(data));
  }
  // This block follows all file data, so when there are sparse files it is stored as a sparse
  // block too and gives the saved image its full length.
  image.put_block(last,
                  udf_anchor_block(l.main_vds, l.vds_length, l.reserve_vds, l.vds_length, last));
  return image;
}

}  // namespace kestrel::test
