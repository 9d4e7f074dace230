#pragma once

#include <cstdint>
#include <string>

namespace corvan {

// RFC 1321 MD5, used for the identity text of a device's sensor block. The operations work in
// place on the caller's context.
struct Md5Context {
  uint32_t state[4];
  uint32_t count[2];  // message length in bits, low word first
  uint8_t buffer[64];
};

void Md5Init(Md5Context* context);
void Md5Update(Md5Context* context, const void* bytes, uint32_t length);
// The compression function over one 64-byte block.
void Md5Transform(uint32_t state[4], const uint8_t block[64]);
// Pads, writes the 16-byte digest and zeroes the context.
void Md5Digest(uint8_t digest[16], Md5Context* context);
// 32 lower-case hex digits.
std::string Md5ToHex(const uint8_t digest[16]);

}  // namespace corvan
