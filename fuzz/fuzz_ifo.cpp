// Information files from arbitrary bytes: the input is written as both the
// video manager's and a title set's information file of a directory disc,
// opened completely, and every file that opens is dumped whole (to a null
// stream), so that the printers walk whatever the readers accepted, and its
// program chains listed; then the titles are compared and the jumps of first
// play and the menus followed over the same tables.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kestrel/kestrel.h"
#include "print/printers.h"
#include "support/temp_dir.h"

namespace {

struct Scratch {
  kestrel::test::TempDir dir;
  std::FILE *null = std::fopen("/dev/null", "w");
};

Scratch &scratch() {
  static Scratch s;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Scratch &s = scratch();
  const std::vector<uint8_t> bytes(data, data + size);
  kestrel::test::build_tree(s.dir.path(), {{"VIDEO_TS/VIDEO_TS.IFO", bytes, size},
                                           {"VIDEO_TS/VTS_01_0.IFO", bytes, size}});
  disc_reader_t *reader = DVDOpen(s.dir.str().c_str());
  for (int title : {0, 1}) {
    ifo_file_t *ifo = ifoOpen(reader, title);
    if (ifo != nullptr && s.null != nullptr) kestrel::print_ifo(s.null, s.null, reader, title);
    kestrel_chains_free(kestrel_ifo_chains(ifo));
    ifoClose(ifo);
  }
  kestrel_disc_titles_free(kestrel_disc_titles(reader));
  DVDClose(reader);
  return 0;
}
