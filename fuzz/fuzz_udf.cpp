// UDF volumes from arbitrary bytes: the input overwrites the volume
// structures of a sound image (from block 16 on), which is then searched.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "kestrel/kestrel.h"
#include "support/temp_dir.h"
#include "support/udf_builder.h"

namespace {

using namespace kestrel::test;

struct Base {
  Base() {
    UdfOptions options;
    options.files = {{"VIDEO_TS.IFO", Bytes(4096, 1), 0}, {"VTS_01_1.VOB", Bytes(2048, 2), 0}};
    image = UdfImage::build(options).bytes();
    path = dir / "disc.iso";
  }
  TempDir dir;
  Bytes image;
  std::string path;
};

Base &base() {
  static Base b;
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Base &b = base();
  Bytes image = b.image;
  // The input, in pieces of 512 bytes, replaces the start of the blocks that
  // hold the volume's structures: the main sequence, the anchor, and the file
  // set, entries and directories at the start of the partition.
  constexpr uint32_t kTargets[] = {32,  33,  34,  36,  256, 257, 259, 260,
                                   261, 262, 263, 264, 265, 266, 267, 268};
  constexpr size_t kPiece = 512;
  for (size_t i = 0; i < std::size(kTargets) && i * kPiece < size; ++i) {
    const size_t n = std::min(kPiece, size - i * kPiece);
    std::copy(data + i * kPiece, data + i * kPiece + n,
              image.begin() + static_cast<long>(kTargets[i]) * 2048);
  }
  write_file(b.path, image);
  disc_reader_t *reader = DVDOpen(b.path.c_str());
  for (int level : {1, 0}) {
    DVDUDFCacheLevel(reader, level);
    uint32_t found = 0;
    UDFFindFile(reader, "/VIDEO_TS/VIDEO_TS.IFO", &found);
    UDFFindFile(reader, "/VIDEO_TS/VTS_01_1.VOB", &found);
    char label[33];
    uint8_t set[128];
    UDFGetVolumeIdentifier(reader, label, sizeof label);
    UDFGetVolumeSetIdentifier(reader, set, sizeof set);
  }
  DVDClose(reader);
  return 0;
}
