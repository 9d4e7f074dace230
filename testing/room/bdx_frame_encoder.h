#pragma once

#include <cstdint>
#include <vector>

namespace corvan {
namespace room {

// A base station's BDX frame as it goes out, one bit per sync: 17 zero bits, then 16-bit words
// each preceded by a sync bit of 1 (the payload length, the payload padded to an even length,
// the CRC-32 of the payload least significant byte first), then a final sync bit. Each word
// carries its first byte first, each byte most significant bit first; the length word's first
// byte is its low byte. Bits are bytes holding 0 or 1.

// Number of bits in the frame of a payload of `payload_length` bytes: 17 * ceil(L/2) + 69.
int BdxFrameBitCount(int payload_length);

// The CRC the frame carries: the standard CRC-32 of the payload bytes (padding excluded).
uint32_t BdxPayloadCrc(const std::vector<uint8_t>& payload);

// The frame of `payload`, whose size (at most 65535) becomes the length word.
std::vector<uint8_t> EncodeBdxFrame(const std::vector<uint8_t>& payload);

// Appends `byte`'s 8 bits to `bits`, most significant first.
void AppendBits(uint8_t byte, std::vector<uint8_t>* bits);

}  // namespace room
}  // namespace corvan
