/*
 * Checks the MD5 code against known digests, feeding each message through Md5Update in chunks of
 * several sizes so that buffering across 64-byte boundaries is exercised. Further tests cover
 * tails around the 56-byte padding limit, the zeroing of the context and hex output that keeps
 * leading zeros.
 */
#include "corvanlib/platform/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace corvan {
namespace md5_test {

// Feeds the text in chunk-sized updates, the last one possibly shorter; the empty text makes no
// update call at all.
std::string Md5Hex(const std::string& text, size_t chunk) {
  Md5Context context;
  Md5Init(&context);
  for (size_t at = 0; at < text.size(); at += chunk) {
    // The 26 letters in chunks of 7 go in as updates of 7, 7, 7 and 5.
    const size_t n = std::min(chunk, text.size() - at);
    Md5Update(&context, text.data() + at, static_cast<uint32_t>(n));
  }
  uint8_t digest[16];
  Md5Digest(digest, &context);
  return Md5ToHex(digest);
}

TEST(Md5, ReproducesTheRfc1321TestSuite) {
  struct Case {
    std::string text;
    const char* hex;
  };
  const Case kCases[] = {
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
  // One call, byte at a time, and blocks that straddle the 64-byte boundary must all agree.
  for (size_t chunk : {size_t{1000}, size_t{1}, size_t{7}, size_t{64}}) {
    // A chunk of 1000 passes each text in one call, and a chunk of 64 ends every update exactly on
    // a block boundary.
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.text + " chunk " + std::to_string(chunk));
      EXPECT_EQ(Md5Hex(c.text, chunk), c.hex);
    }
  }
}

TEST(Md5, TailsNearTheLengthFieldTakeAnExtraBlock) {
  // 55 bytes fit one padded block; 56 and 63 need a second.
  EXPECT_EQ(Md5Hex(std::string(55, 'a'), 1000), "ef1772b6dff9a122358552954ad0df65");
  // 56 bytes leave no room for the 8-byte length in the first block, so the padding runs to 120
  // bytes.
  EXPECT_EQ(Md5Hex(std::string(56, 'a'), 1000), "3b0c8ac703f828b04c6c197006d17218");
  // 64 bytes fill one whole block inside Md5Update; the padding and the length then form a second
  // block on their own.
  EXPECT_EQ(Md5Hex(std::string(64, 'a'), 1000), "014842d480b571495a4a0363793f7367");
}

TEST(Md5, DigestZeroesTheContext) {
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, "abc", 3);
  uint8_t digest[16];
  Md5Digest(digest, &context);
  // The value-initialised context serves as the all-zero reference.
  const Md5Context zero{};
  EXPECT_EQ(std::memcmp(&context, &zero, sizeof(context)), 0);
}

TEST(Md5, HexKeepsLeadingZeros) {
  // The remaining bytes are zero-initialised, so each of them prints as "00".
  uint8_t digest[16] = {0x0A, 0x00, 0xFF};
  EXPECT_EQ(Md5ToHex(digest), "0a00ff00000000000000000000000000");
}

}  // namespace md5_test
}  // namespace corvan
