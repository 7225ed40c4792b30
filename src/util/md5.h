// MD5 message digest (RFC 1321), streaming: start, feed any number of byte
// runs, finish into 16 bytes.  Used for the disc identifier.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel {

struct md5_ctx_t {
  uint32_t state[4];     // chaining values A, B, C, D
  uint32_t block_count;  // 64-byte blocks already transformed
  uint8_t buffer[64];    // bytes waiting for a whole block; the digest after finishing
  int32_t buffered;      // bytes in buffer, 0 to 64
};

void md5_init(md5_ctx_t *ctx);
void md5_update(md5_ctx_t *ctx, const void *data, std::size_t length);
// Pads and transforms the rest; the digest is then in the first 16 bytes of
// ctx->buffer.
void md5_finish(md5_ctx_t *ctx);

}  // namespace kestrel
