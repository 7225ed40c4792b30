// Integers from disc bytes, with the byte order stated at every read: UDF
// structures are little-endian, information files and navigation packets
// big-endian.  Never cast a pointer into a disc buffer; assemble the bytes.
#pragma once

#include <cstdint>

namespace kestrel {

inline uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t *p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint64_t le64(const uint8_t *p) { return uint64_t{le32(p)} | (uint64_t{le32(p + 4)} << 32); }

inline uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t be32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint64_t be64(const uint8_t *p) { return (uint64_t{be32(p)} << 32) | be32(p + 4); }

}  // namespace kestrel
