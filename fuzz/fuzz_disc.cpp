// Whole discs: the input changes bytes anywhere in a real authored disc image
// (ISO 9660 and UDF volumes, information files, video objects), and then the
// disc is walked as a player or a copier would: opened, labels read, every
// information file opened, every file of every title read, the identifier
// computed.
//
// The input is a list of changes: a 32-bit offset (taken modulo the image's
// size), a length byte, and that many bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "input.h"
#include "support/disc_walk.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace {

using namespace kestrel::test;
using kestrel::fuzz::Input;

struct Base {
  Base() : segment{"ntsc", dir / "disc.iso", true, 1} {
    image = read_file(authored_disc("ntsc").image());
    write_file(segment.path, image);
  }
  TempDir dir;
  Segment segment;
  std::vector<uint8_t> image;
  // The walk's read buffer, allocated once for every input.
  std::vector<unsigned char> buffer;
};

Base &base() {
  static Base b;
  return b;
}

struct Change {
  off_t at;
  std::vector<uint8_t> bytes;
};

void write_at(int fd, off_t at, const uint8_t *bytes, std::size_t size) {
  if (::pwrite(fd, bytes, size, at) != static_cast<ssize_t>(size)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Base &b = base();
  Input in(data, size);
  std::vector<Change> changes;
  while (!in.empty() && changes.size() < 64) {
    Change c;
    c.at = static_cast<off_t>(in.u32() % b.image.size());
    c.bytes.resize(std::min<std::size_t>(in.u8(), b.image.size() - static_cast<std::size_t>(c.at)));
    for (uint8_t &byte : c.bytes) byte = in.u8();
    changes.push_back(std::move(c));
  }
  const int fd = ::open(b.segment.path.c_str(), O_WRONLY);
  if (fd < 0) std::abort();
  for (const Change &c : changes) write_at(fd, c.at, c.bytes.data(), c.bytes.size());
  run_segment(b.segment, b.buffer);
  // Put the image back as it was.
  for (const Change &c : changes) write_at(fd, c.at, b.image.data() + c.at, c.bytes.size());
  ::close(fd);
  return 0;
}
