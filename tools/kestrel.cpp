// kestrel: a command-line window on libkestrel.
//
//   kestrel open DISC     whether the disc opens, and in which mode
//   kestrel volume DISC   the UDF volume identifier and volume set identifier
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "disc_reader.h"
#include "kestrel/kestrel.h"

namespace {

struct reader_closer {
  void operator()(disc_reader_t *reader) const { DVDClose(reader); }
};
using reader_ptr = std::unique_ptr<disc_reader_t, reader_closer>;

int usage() {
  std::fprintf(stderr,
               "usage: kestrel COMMAND DISC [ARGS]\n"
               "commands:\n"
               "  open DISC    open the disc and report its mode\n"
               "  volume DISC  print the UDF volume and volume set identifiers\n");
  return 2;
}

int cmd_open(int argc, char **argv) {
  if (argc != 1) return usage();
  reader_ptr reader(DVDOpen(argv[0]));
  if (!reader) {
    std::printf("%s: could not open\n", argv[0]);
    return 1;
  }
  std::printf("%s: opened in %s mode\n", argv[0],
              reader->is_image ? "image" : "directory");
  return 0;
}

// Printable bytes as they are, others as \xNN.
void print_bytes(const uint8_t *bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (std::isprint(bytes[i]) && bytes[i] != '\\')
      std::putchar(bytes[i]);
    else
      std::printf("\\x%02x", bytes[i]);
  }
}

int cmd_volume(int argc, char **argv) {
  if (argc != 1) return usage();
  reader_ptr reader(DVDOpen(argv[0]));
  if (!reader) return 1;
  char volid[33] = {0};
  uint8_t volsetid[128];
  const int used = UDFGetVolumeIdentifier(reader.get(), volid, sizeof volid);
  if (used == 0 || UDFGetVolumeSetIdentifier(reader.get(), volsetid, sizeof volsetid) != 128) {
    std::fprintf(stderr, "%s: no UDF volume identifiers\n", argv[0]);
    return 1;
  }
  std::printf("volume identifier: ");
  print_bytes(reinterpret_cast<const uint8_t *>(volid), std::strlen(volid));
  std::printf("\nvolume set identifier: ");
  // A d-string: compression id 8 (one byte a character), the characters, and
  // the number of bytes used in the last byte.  Anything else is shown raw.
  const size_t dstring_used = volsetid[127];
  if (volsetid[0] == 8 && dstring_used >= 1 && dstring_used < 128)
    print_bytes(volsetid + 1, dstring_used - 1);
  else
    print_bytes(volsetid, sizeof volsetid);
  std::printf("\n");
  return 0;
}

struct command {
  const char *name;
  int (*run)(int argc, char **argv);
};

constexpr command kCommands[] = {
    {"open", cmd_open},
    {"volume", cmd_volume},
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage();
  for (const command &c : kCommands)
    if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2);
  return usage();
}
