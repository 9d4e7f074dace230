/*
 * Computes MD5 digests incrementally. Md5Update keeps a partial block in the context and runs
 * Md5Transform on each full 64-byte block, while also counting the message length in bits across
 * two words. Md5Digest pads through Md5Update, appends the saved length and writes out the state
 * little-endian. A context needs Md5Init before its first update, and again after Md5Digest,
 * because the digest zeroes it.
 */
#include "corvanlib/platform/md5.h"

#include <cstring>

namespace corvan {
namespace {

// Additive constants for the compression steps, one per step and indexed by the step number 0 to
// 63.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Rotation amounts for each of the four rounds; each round cycles through its four values by step
// % 4.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n is always one of the kShift values, 4 to 23, so neither shift reaches 32.
uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Message words and digest bytes are little-endian whatever the host's byte order.
uint32_t LoadLittleEndian(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void StoreLittleEndian(uint32_t v, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void Md5Init(Md5Context* context) {
  context->state[0] = 0x67452301u;
  context->state[1] = 0xEFCDAB89u;
  context->state[2] = 0x98BADCFEu;
  context->state[3] = 0x10325476u;
  context->count[0] = context->count[1] = 0;
}

void Md5Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = LoadLittleEndian(block + 4 * i);
  // The 64 steps work on copies of the state, which only takes their sum at the end.
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int step = 0; step < 64; ++step) {
    const int round = step / 16;
    uint32_t f;
    int g;
    switch (round) {
      case 0: f = (b & c) | (~b & d); g = step; break;
      // g picks the message word: from step 16 on, round 1 visits words 1, 6, 11, 0 and so on.
      case 1: f = (d & b) | (~d & c); g = (5 * step + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * step + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * step) % 16; break;
    }
    const uint32_t next = b + RotateLeft(a + f + kSine[step] + m[g], kShift[round][step % 4]);
    // The registers shift one place each step, and the new value enters at b.
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void Md5Update(Md5Context* context, const void* bytes, uint32_t length) {
  const auto* input = static_cast<const uint8_t*>(bytes);
  // Bytes already waiting in the buffer are the bit count divided by 8, mod 64: after 70 bytes the
  // count is 560 bits and 6 bytes are buffered.
  uint32_t buffered = (context->count[0] >> 3) & 0x3F;
  const uint32_t low_bits = length << 3;
  context->count[0] += low_bits;
  // Carries into the high word when the low word wraps; length >> 29 adds the bits that length <<
  // 3 shifted out.
  if (context->count[0] < low_bits) ++context->count[1];
  context->count[1] += length >> 29;

  uint32_t used = 0;
  const uint32_t room = 64 - buffered;
  if (length >= room) {
    std::memcpy(context->buffer + buffered, input, room);
    Md5Transform(context->state, context->buffer);
    // Stops once fewer than 64 bytes remain. With 6 bytes buffered and a length of 200, room is 58
    // and blocks start at 58 and 122, so used ends at 186 and 14 bytes are kept for later.
    for (used = room; used + 63 < length; used += 64) {
      std::memcpy(context->buffer, input + used, 64);
      Md5Transform(context->state, context->buffer);
    }
    buffered = 0;
  }
  if (length > used) std::memcpy(context->buffer + buffered, input + used, length - used);
}

void Md5Digest(uint8_t digest[16], Md5Context* context) {
  uint8_t length_bytes[8];
  // The length is captured before padding, because the padding updates advance the count.
  StoreLittleEndian(context->count[0], length_bytes);
  StoreLittleEndian(context->count[1], length_bytes + 4);

  // 0x80 then zeros up to 56 mod 64; a tail of 56 bytes or more takes an extra block.
  static constexpr uint8_t kPadding[64] = {0x80};
  const uint32_t buffered = (context->count[0] >> 3) & 0x3F;
  // With 3 bytes buffered, 53 padding bytes reach 56; with 60 buffered, 60 padding bytes reach
  // 120, which is 56 plus 64.
  const uint32_t pad = buffered < 56 ? 56 - buffered : 120 - buffered;
  Md5Update(context, kPadding, pad);
  Md5Update(context, length_bytes, 8);

  for (int i = 0; i < 4; ++i) StoreLittleEndian(context->state[i], digest + 4 * i);
  // Clears the chaining state as well as the buffer and the count.
  std::memset(context, 0, sizeof(*context));
}

std::string Md5ToHex(const uint8_t digest[16]) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(32, '0');
  for (int i = 0; i < 16; ++i) {
    // The high nibble comes first, so 0x0A becomes "0a".
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return text;
}

}  // namespace corvan
