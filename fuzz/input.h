// Reads a fuzzer's input as a stream of little numbers; past its end every
// number is 0, so any input is a complete recipe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel::fuzz {

class Input {
 public:
  Input(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
  uint32_t u32() { return u16() | static_cast<uint32_t>(u16()) << 16; }
  // The rest of the input.
  const uint8_t *rest() const { return data_ + (at_ < size_ ? at_ : size_); }
  std::size_t rest_size() const { return at_ < size_ ? size_ - at_ : 0; }

 private:
  const uint8_t *data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace kestrel::fuzz
