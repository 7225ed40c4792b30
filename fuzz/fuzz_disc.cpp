// Whole discs: the input changes bytes anywhere in a real authored disc image
// (ISO 9660 and UDF volumes, information files, video objects), and then the
// disc is walked as a player or a copier would: opened, labels read, every
// information file opened, every file of every title read, the identifier
// computed.
//
// The image is held in memory and read through the stream interface, which
// reads it as an image file is read, without a system call per block: the
// walk, not the file system, is what is being tried.
//
// The input is a list of changes: a 32-bit offset (taken modulo the image's
// size), a length byte, and that many bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "input.h"
#include "support/disc_walk.h"
#include "support/memory_stream.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace {

using namespace kestrel::test;
using kestrel::fuzz::Input;

struct Base {
  Base() : image(read_file(authored_disc("ntsc").image())) { segment.hash_contents = false; }
  std::vector<uint8_t> image;
  Segment segment{"ntsc", "", true, 1};
  // The walk's read buffer, allocated once for every input.
  std::vector<unsigned char> buffer;
};

Base &base() {
  static Base b;
  return b;
}

struct Change {
  std::size_t at;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> before;  // what the image held there
};

// The reader's diagnostics go to a logger, as an application's would: every
// message a mutated disc draws out arrives whole, at a known level, without
// the prefix or line break of standard error.
void check_message(void *, kestrel_log_level_t level, const char *message) {
  const std::size_t length = message == nullptr ? 0 : std::strlen(message);
  if (length == 0 || message[length - 1] == '\n' || std::strncmp(message, "libkestrel", 10) == 0 ||
      (level != KESTREL_LOG_ERROR && level != KESTREL_LOG_WARN))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Base &b = base();
  std::vector<uint8_t> &image = b.image;
  Input in(data, size);
  std::vector<Change> changes;
  while (!in.empty() && changes.size() < 64) {
    Change c;
    c.at = in.u32() % image.size();
    c.bytes.resize(std::min<std::size_t>(in.u8(), image.size() - c.at));
    for (uint8_t &byte : c.bytes) byte = in.u8();
    changes.push_back(std::move(c));
  }
  for (Change &c : changes) {
    const auto at = image.begin() + static_cast<std::ptrdiff_t>(c.at);
    c.before.assign(at, at + static_cast<std::ptrdiff_t>(c.bytes.size()));
    std::copy(c.bytes.begin(), c.bytes.end(), at);
  }
  MemoryStream stream;
  stream.bytes = &image;
  stream_callbacks_t callbacks = stream.callbacks();
  if (disc_reader_t *reader = kestrel_open_stream(&stream, &callbacks, check_message, nullptr)) {
    walk_reader(reader, b.segment, b.buffer);
    DVDClose(reader);
  }
  // Put the image back as it was, the last change first: changes may overlap.
  for (auto c = changes.rbegin(); c != changes.rend(); ++c)
    std::copy(c->before.begin(), c->before.end(),
              image.begin() + static_cast<std::ptrdiff_t>(c->at));
  return 0;
}
