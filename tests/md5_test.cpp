// The MD5 digest against RFC 1321's test suite, however the input is split.
#include "util/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kestrel {
namespace {

// A piece of 0 feeds the whole message in one update; any other size feeds runs of that many
// bytes, the last one shorter if need be. Zero needs its own branch because a loop stepping by 0
// would never end.
std::string digest(const std::string &message, size_t piece) {
  md5_ctx_t ctx;
  md5_init(&ctx);
  if (piece == 0) {
    md5_update(&ctx, message.data(), message.size());
  } else {
    for (size_t at = 0; at < message.size(); at += piece)
      md5_update(&ctx, message.data() + at, std::min(piece, message.size() - at));
  }
  // An empty update after the data must leave the digest as it was.
  md5_update(&ctx, "", 0);
  md5_finish(&ctx);
  std::string hex;
  // Two hex digits and the terminating null.
  char byte[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", ctx.buffer[i]);
    hex += byte;
  }
  return hex;
}

TEST(Md5, ReproducesTheRfc1321SuiteWhateverTheSplit) {
  const struct {
    std::string message, digest;
  } suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // 63, 64 and 65 lie around MD5's 64-byte block, so updates end just short of a block, on its
  // edge or just past it.
  for (const auto &t : suite)
    for (size_t piece : {0, 1, 63, 64, 65})
      EXPECT_EQ(digest(t.message, piece), t.digest)
          << '"' << t.message << "\" in pieces of " << piece;
}

TEST(Md5, PaddingTakesAnExtraBlockWhenFewerThanNineBytesAreFree) {
  // 56 bytes leave no room for the length: the padding spills into a second block.
  EXPECT_EQ(digest(std::string(56, 'a'), 0), "3b0c8ac703f828b04c6c197006d17218");
  // 55 bytes, the 0x80 marker and the 8-byte length make exactly 64: one block is enough.
  EXPECT_EQ(digest(std::string(55, 'a'), 7), "ef1772b6dff9a122358552954ad0df65");
  // The data fills its block, so the padding takes a whole block of its own.
  EXPECT_EQ(digest(std::string(64, 'a'), 0), "014842d480b571495a4a0363793f7367");
  EXPECT_EQ(digest(std::string(1000, 'x'), 64), digest(std::string(1000, 'x'), 3));
}

}  // namespace
}  // namespace kestrel
