// kestrel: a command-line window on libkestrel.
//
//   kestrel open DISC     whether the disc opens, and in which mode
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
               "  open DISC    open the disc and report its mode\n");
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

struct command {
  const char *name;
  int (*run)(int argc, char **argv);
};

constexpr command kCommands[] = {
    {"open", cmd_open},
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage();
  for (const command &c : kCommands)
    if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2);
  return usage();
}
