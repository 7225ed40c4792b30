// Information files from arbitrary bytes: the input is written as both the
// video manager's and a title set's information file of a directory disc,
// and opened completely.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kestrel/kestrel.h"
#include "support/temp_dir.h"

namespace {

kestrel::test::TempDir &scratch() {
  static kestrel::test::TempDir dir;
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kestrel::test::TempDir &dir = scratch();
  const std::vector<uint8_t> bytes(data, data + size);
  kestrel::test::build_tree(
      dir.path(), {{"VIDEO_TS/VIDEO_TS.IFO", bytes, size}, {"VIDEO_TS/VTS_01_0.IFO", bytes, size}});
  disc_reader_t *reader = DVDOpen(dir.str().c_str());
  for (int title : {0, 1}) ifoClose(ifoOpen(reader, title));
  DVDClose(reader);
  return 0;
}
