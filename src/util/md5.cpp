/*
 * Computes an MD5 digest incrementally over data supplied in pieces of any size. A context carries
 * the four state words, the number of whole blocks digested and up to one block of pending bytes
 * between calls. Call md5_init first, md5_update as often as needed, then md5_finish once, which
 * pads the message and leaves the 16 digest bytes at the start of the context's buffer. All three
 * share one block transform, and the block count must rise with each block of message data because
 * the final length is derived from it.
 */
#include "util/md5.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "util/byteorder.h"

namespace kestrel {
namespace {

// Shifts fix the byte order regardless of the host: 0x67452301 is stored as 01 23 45 67.
inline void store_le32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The four rounds of RFC 1321, section 3.4, written out step by step.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
  a += f(b, c, d) + (x) + (t);           \
  a = std::rotl(a, s) + b

// MD5_F is a bitwise choice, giving y where x has a 1 and z where it has a 0; MD5_G does the same
// with z choosing between x and y. The exclusive-or form needs no complement of the selector.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Mixes one 64-byte block into the state. Each step overwrites only its first named variable, and
// the arguments rotate from line to line, so four steps renew all four words without moving any
// values. Every step reads results of earlier ones, so their order cannot change.
void transform(uint32_t state[4], const uint8_t *block) {
  // The block's sixteen little-endian words, copied in one piece.
  uint32_t x[16];
  // memcpy lets block have any alignment, which matters because md5_update passes pointers into
  // the caller's data.
  std::memcpy(x, block, sizeof x);
  if constexpr (std::endian::native != std::endian::little)
    for (uint32_t &word : x) word = le32(reinterpret_cast<const uint8_t *>(&word));
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
  MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
  MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
  MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

  // The second round takes the words in steps of five modulo 16, starting at 1: 1, 6, 11, 0 and so
  // on.
  MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
  MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
  MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
  MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

  // Here the word index starts at 5 and advances by three modulo 16: 5, 8, 11, 14, 1.
  MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
  MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
  MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
  MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

  // The last round starts at word 0 and advances by seven modulo 16: 0, 7, 14, 5.
  MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
  MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
  MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
  MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

  // The block's result is added to the incoming state, not stored over it, which chains the blocks
  // together; the unsigned additions wrap modulo 2^32 as MD5 requires.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void md5_init(md5_ctx_t *ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->block_count = 0;
  ctx->buffered = 0;
}

// Tops up a pending partial block first, then digests whole blocks, then keeps the remainder. With
// 10 bytes pending and 200 arriving, 54 complete the block, two more blocks are taken directly and
// 18 bytes stay buffered. The digest therefore does not depend on how the data was split.
void md5_update(md5_ctx_t *ctx, const void *data, std::size_t length) {
  const auto *in = static_cast<const uint8_t *>(data);
  if (ctx->buffered == 64) {
    transform(ctx->state, ctx->buffer);
    ++ctx->block_count;
    ctx->buffered = 0;
  }
  if (ctx->buffered > 0) {
    const std::size_t take =
        std::min<std::size_t>(64 - static_cast<std::size_t>(ctx->buffered), length);
    std::memcpy(ctx->buffer + ctx->buffered, in, take);
    ctx->buffered += static_cast<int32_t>(take);
    in += take;
    length -= take;
    // The input ran out before the block filled, so the bytes wait for the next call.
    if (ctx->buffered < 64) return;
    transform(ctx->state, ctx->buffer);
    ++ctx->block_count;
    ctx->buffered = 0;
  }
  // Whole blocks straight from the caller's bytes.
  for (; length >= 64; in += 64, length -= 64) {
    transform(ctx->state, in);
    ++ctx->block_count;
  }
  // Fewer than 64 bytes remain and nothing is pending here, so they go to the start of the buffer.
  std::memcpy(ctx->buffer, in, length);
  ctx->buffered = static_cast<int32_t>(length);
}

void md5_finish(md5_ctx_t *ctx) {
  // The padding byte is written at index buffered, so a full block has to be digested first; index
  // 64 would lie past it.
  if (ctx->buffered == 64) {
    transform(ctx->state, ctx->buffer);
    ++ctx->block_count;
    ctx->buffered = 0;
  }
  // The length is taken before padding, which must not count towards it. Widening before the
  // multiplication keeps the product in 64 bits.
  const uint64_t bits =
      (uint64_t{ctx->block_count} * 64 + static_cast<uint64_t>(ctx->buffered)) * 8;
  auto used = static_cast<std::size_t>(ctx->buffered);
  ctx->buffer[used++] = 0x80;
  // The last 8 bytes of the final block hold the length. With 55 message bytes, used is 56 and one
  // block is enough; with 56, used is 57, so this block is zero-filled and digested and the length
  // goes into a second one.
  if (used > 56) {
    std::memset(ctx->buffer + used, 0, 64 - used);
    transform(ctx->state, ctx->buffer);
    used = 0;
  }
  std::memset(ctx->buffer + used, 0, 56 - used);
  // The bit count is stored lowest byte first: a 3-byte message gives 24, so byte 56 is 0x18 and
  // the other seven are zero.
  for (int i = 0; i < 8; ++i) ctx->buffer[56 + i] = static_cast<uint8_t>(bits >> (8 * i));
  transform(ctx->state, ctx->buffer);
  // The digest overwrites the first 16 bytes of the buffer, so this must follow the last
  // transform. The state words are not reset, so a new message needs md5_init again.
  for (int i = 0; i < 4; ++i) store_le32(ctx->buffer + 4 * i, ctx->state[i]);
  ctx->buffered = 0;
}

}  // namespace kestrel
