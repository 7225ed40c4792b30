// Writers for the byte orders of the disc: little-endian UDF structures,
// big-endian information files and navigation packets, and big-endian bit
// fields (most significant bit first) for packed records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace kestrel::test {

using Bytes = std::vector<uint8_t>;

// A growable byte buffer with positioned writes; writing past the end grows it
// (with zeros), so a table can be built field by field at its offsets.
class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(std::size_t size) : bytes_(size) {}

  Bytes &bytes() { return bytes_; }
  const Bytes &bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

  ByteWriter &le16(std::size_t at, uint16_t v) { return le(at, v, 2); }
  ByteWriter &le32(std::size_t at, uint32_t v) { return le(at, v, 4); }
  ByteWriter &le64(std::size_t at, uint64_t v) { return le(at, v, 8); }
  ByteWriter &be16(std::size_t at, uint16_t v) { return be(at, v, 2); }
  ByteWriter &be32(std::size_t at, uint32_t v) { return be(at, v, 4); }
  ByteWriter &be64(std::size_t at, uint64_t v) { return be(at, v, 8); }
  ByteWriter &u8(std::size_t at, uint8_t v) {
    grow(at + 1);
    bytes_[at] = v;
    return *this;
  }
  ByteWriter &put(std::size_t at, const Bytes &data) {
    grow(at + data.size());
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
    return *this;
  }
  ByteWriter &text(std::size_t at, std::string_view s) {
    grow(at + s.size());
    std::copy(s.begin(), s.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
    return *this;
  }
  // A big-endian bit field: `width` bits of `value` starting `bit` bits after
  // the most significant bit of byte `at`.
  ByteWriter &bits(std::size_t at, unsigned bit, unsigned width, uint32_t value) {
    for (unsigned i = 0; i < width; ++i) {
      const std::size_t b = bit + i;
      const std::size_t byte = at + b / 8;
      const unsigned shift = 7 - static_cast<unsigned>(b % 8);
      grow(byte + 1);
      const bool set = (value >> (width - 1 - i)) & 1U;
      bytes_[byte] =
          static_cast<uint8_t>((bytes_[byte] & ~(1U << shift)) | (set ? 1U << shift : 0));
    }
    return *this;
  }
  void resize(std::size_t size) { bytes_.resize(size); }

 private:
  void grow(std::size_t size) {
    if (bytes_.size() < size) bytes_.resize(size);
  }
  ByteWriter &le(std::size_t at, uint64_t v, unsigned n) {
    grow(at + n);
    for (unsigned i = 0; i < n; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return *this;
  }
  ByteWriter &be(std::size_t at, uint64_t v, unsigned n) {
    grow(at + n);
    for (unsigned i = 0; i < n; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
    return *this;
  }

  Bytes bytes_;
};

}  // namespace kestrel::test
