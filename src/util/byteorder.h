// Integers from disc bytes, with the byte order stated at every read: UDF
// structures are little-endian, information files and navigation packets
// big-endian.  Never cast a pointer into a disc buffer; assemble the bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kestrel {

// Each reads the bytes with one load and puts them in order with one swap
// where the host's order differs, which compilers turn into a single
// instruction (and sanitizers into one check instead of one per byte).
template <typename T>
inline T load_ordered(const uint8_t *p, std::endian order) {
  T value;
  std::memcpy(&value, p, sizeof value);
  if (order != std::endian::native) {
    if constexpr (sizeof(T) == 2) value = static_cast<T>(__builtin_bswap16(value));
    if constexpr (sizeof(T) == 4) value = __builtin_bswap32(value);
    if constexpr (sizeof(T) == 8) value = __builtin_bswap64(value);
  }
  return value;
}

inline uint16_t le16(const uint8_t *p) { return load_ordered<uint16_t>(p, std::endian::little); }
inline uint32_t le32(const uint8_t *p) { return load_ordered<uint32_t>(p, std::endian::little); }
inline uint64_t le64(const uint8_t *p) { return load_ordered<uint64_t>(p, std::endian::little); }

inline uint16_t be16(const uint8_t *p) { return load_ordered<uint16_t>(p, std::endian::big); }
inline uint32_t be32(const uint8_t *p) { return load_ordered<uint32_t>(p, std::endian::big); }
inline uint64_t be64(const uint8_t *p) { return load_ordered<uint64_t>(p, std::endian::big); }

// Converts, in place, big-endian numbers that were read straight from the
// disc into memory (an array of sectors, offsets or entries).
inline void be32_in_place(uint32_t *values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    uint8_t stored[4];
    std::memcpy(stored, &values[i], 4);
    values[i] = be32(stored);
  }
}

// Reads big-endian fields one after another from a byte buffer, the way an
// information-file table lists them.  Reading past the end yields zeros and
// never leaves the buffer.
class BeCursor {
 public:
  BeCursor(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}

  uint8_t u8() { return take(1) ? data_[at_ - 1] : 0; }
  uint16_t u16() { return take(2) ? be16(data_ + at_ - 2) : 0; }
  uint32_t u32() { return take(4) ? be32(data_ + at_ - 4) : 0; }
  uint64_t u64() { return take(8) ? be64(data_ + at_ - 8) : 0; }
  // Bytes as stored (text, reserved fields, packed records still to decode).
  void raw(void *out, std::size_t n) {
    if (take(n))
      std::memcpy(out, data_ + at_ - n, n);
    else
      std::memset(out, 0, n);
  }
  void skip(std::size_t n) { take(n); }
  std::size_t offset() const { return at_; }

 private:
  bool take(std::size_t n) {
    if (n > size_ - at_) {
      at_ = size_;
      return false;
    }
    at_ += n;
    return true;
  }
  const uint8_t *data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace kestrel
