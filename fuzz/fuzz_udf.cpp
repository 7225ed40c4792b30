// UDF volumes from arbitrary bytes, in two ways chosen by the first byte.
//
// Raw: the input overwrites the volume structures of a sound image (the main
// sequence, the anchor, the start of the partition), which is then searched.
//
// Structured: the input is a recipe for the test image builder (which files,
// their sizes, how many extents each is recorded in, a name that loops back
// to the directory so paths go deep, where the partition starts), followed by
// changes to the built image: file entries rewritten with arbitrary extents,
// partition lengths up to 4 GiB blocks, directory lengths, single bytes.
// Byte-level mutation alone never builds multi-extent files or deep paths.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "input.h"
#include "kestrel/kestrel.h"
#include "support/temp_dir.h"
#include "support/udf_builder.h"

namespace {

using namespace kestrel::test;
using kestrel::fuzz::Input;

struct Scratch {
  TempDir dir;
  std::string path = dir / "disc.iso";
};

Scratch &scratch() {
  static Scratch s;
  return s;
}

Bytes raw_image(Input &in) {
  UdfOptions options;
  options.files = {{"VIDEO_TS.IFO", Bytes(4096, 1), 0}, {"VTS_01_1.VOB", Bytes(2048, 2), 0}};
  Bytes image = UdfImage::build(options).bytes();
  // The input, in pieces of 512 bytes, replaces the start of the blocks that
  // hold the volume's structures: the main sequence, the anchor, and the file
  // set, entries and directories at the start of the partition.
  constexpr uint32_t kTargets[] = {32,  33,  34,  36,  256, 257, 259, 260,
                                   261, 262, 263, 264, 265, 266, 267, 268};
  constexpr std::size_t kPiece = 512;
  const uint8_t *data = in.rest();
  const std::size_t size = in.rest_size();
  for (std::size_t i = 0; i < std::size(kTargets) && i * kPiece < size; ++i) {
    const std::size_t n = std::min(kPiece, size - i * kPiece);
    std::copy(data + i * kPiece, data + i * kPiece + n,
              image.begin() + static_cast<long>(kTargets[i]) * 2048);
  }
  return image;
}

constexpr const char *kNames[] = {"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VIDEO_TS.VOB", "VTS_01_0.IFO",
                                  "VTS_01_0.BUP", "VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_3.VOB",
                                  "VTS_02_0.IFO", "VIDEO_TS"};

UdfImage structured_image(Input &in) {
  UdfOptions options;
  options.partition_start = 257 + in.u8();
  if (in.u8() & 1) options.directory = "video_ts";
  std::set<std::string> names;
  for (int n = 1 + in.u8() % 8; n > 0; --n) {
    const std::string name = kNames[in.u8() % std::size(kNames)];
    if (!names.insert(name).second) continue;
    UdfFile f(name, {}, in.u16() % (16 * kBlock));
    f.directory_link = name == "VIDEO_TS";
    f.extent_limit = (in.u8() % 4) * kBlock;
    options.files.push_back(f);
  }
  UdfImage image = UdfImage::build(options);
  const UdfLayout &l = image.layout();
  while (!in.empty()) {
    switch (in.u8() % 5) {
      case 0: {  // a file entry rewritten with arbitrary extents
        if (l.file_fe.empty()) break;
        auto fe = l.file_fe.begin();
        std::advance(fe, in.u8() % l.file_fe.size());
        const auto kind = static_cast<AdKind>(in.u8() % 4);
        std::vector<UdfExtent> ads(in.u8() % 5);
        for (UdfExtent &ad : ads)
          ad = {l.file_data.at(fe->first) + in.u8() - 128u, in.u32() & 0x3FFFFFFF, 0,
                static_cast<uint8_t>(in.u8() % 4)};
        Bytes embedded(in.u8() % 32, in.u8());
        image.put_block(l.partition_start + fe->second,
                        udf_file_entry_block(5, in.u32(), kind, ads, fe->second, embedded));
        break;
      }
      case 1: {  // the partition's length, in both sequences
        const uint32_t length = in.u32();
        poke32(image.block(l.partition), 192, length);
        poke32(image.block(l.partition + 16), 192, length);
        break;
      }
      case 2:  // the directory's length
        poke32(image.partition_block(l.video_ts_fe), 56, in.u32());
        break;
      case 3: {  // one byte anywhere in the first blocks
        const uint32_t block = in.u16() % image.blocks();
        image.block(block)[in.u16() % kBlock] = in.u8();
        break;
      }
      default:  // the root's length
        poke32(image.partition_block(l.root_fe), 56, in.u32());
        break;
    }
  }
  return image;
}

void search(const std::string &path) {
  disc_reader_t *reader = DVDOpen(path.c_str());
  if (reader == nullptr) return;
  for (int level : {1, 0}) {
    DVDUDFCacheLevel(reader, level);
    uint32_t found = 0;
    for (const char *name : kNames)
      UDFFindFile(reader, (std::string("/VIDEO_TS/") + name).c_str(), &found);
    UDFFindFile(reader, "/VIDEO_TS/VIDEO_TS/VIDEO_TS/VIDEO_TS/VTS_01_1.VOB", &found);
    char label[33];
    uint8_t set[128];
    UDFGetVolumeIdentifier(reader, label, sizeof label);
    UDFGetVolumeSetIdentifier(reader, set, sizeof set);
  }
  for (int title : {0, 1}) {
    for (int domain = READ_DOMAIN_IFO; domain <= READ_DOMAIN_TITLE_VOB; ++domain) {
      file_stat_t stat;
      DVDFileStat(reader, title, static_cast<read_domain_t>(domain), &stat);
      disc_file_t *file = DVDOpenFile(reader, title, static_cast<read_domain_t>(domain));
      if (file == nullptr) continue;
      std::vector<unsigned char> blocks(4 * DVD_BLOCK_LEN);
      KestrelBlocks(file, 0, 4, blocks.data());
      KestrelBlocks(file, DVDFileSize(file) - 1, 2, blocks.data());
      DVDFileSeek(file, 3000);
      KestrelBytes(file, blocks.data(), 3000);
      DVDCloseFile(file);
    }
  }
  DVDClose(reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Scratch &s = scratch();
  Input in(data, size);
  if (in.u8() & 1)
    structured_image(in).save(s.path);
  else
    write_file(s.path, raw_image(in));
  search(s.path);
  return 0;
}
