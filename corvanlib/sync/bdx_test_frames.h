#pragma once

// Test-only: BDX frames built by hand from the frame layout (17 zero bits, a sync bit, then
// each 16-bit word followed by a sync bit), for the decoder's tests and bench.

#include <cstdint>
#include <vector>

#include "corvanlib/platform/crc32.h"

namespace corvan {
namespace bdx_test {

inline void AppendBits(std::vector<uint8_t>* bits, uint8_t byte) {
  for (int i = 7; i >= 0; --i) bits->push_back((byte >> i) & 1);
}

// The whole frame for payload, CRC words included; length_override replaces the length word.
inline std::vector<uint8_t> FrameBits(const std::vector<uint8_t>& payload,
                                      int length_override = -1) {
  const uint16_t length =
      static_cast<uint16_t>(length_override >= 0 ? length_override : payload.size());
  const uint32_t crc = Crc32(0, payload.data(), payload.size());
  std::vector<uint8_t> words = {static_cast<uint8_t>(length & 0xFF),
                                static_cast<uint8_t>(length >> 8)};
  words.insert(words.end(), payload.begin(), payload.end());
  if (payload.size() % 2 != 0) words.push_back(0);
  for (int i = 0; i < 4; ++i) words.push_back(static_cast<uint8_t>(crc >> (8 * i)));

  std::vector<uint8_t> bits(17, 0);
  bits.push_back(1);
  for (size_t i = 0; i < words.size(); i += 2) {
    AppendBits(&bits, words[i]);
    AppendBits(&bits, words[i + 1]);
    bits.push_back(1);
  }
  return bits;
}

// Frame bit position of payload byte k's most significant bit.
inline int PayloadBitPosition(int k) { return 35 + 17 * (k / 2) + 8 * (k % 2); }

// A payload of the given length with little-endian fields written in place.
class Payload {
 public:
  explicit Payload(size_t length) : bytes_(length, 0) {}
  Payload& Put8(size_t offset, uint8_t value) {
    bytes_.at(offset) = value;
    return *this;
  }
  Payload& Put16(size_t offset, uint16_t value) {
    Put8(offset, static_cast<uint8_t>(value));
    return Put8(offset + 1, static_cast<uint8_t>(value >> 8));
  }
  Payload& Put32(size_t offset, uint32_t value) {
    Put16(offset, static_cast<uint16_t>(value));
    return Put16(offset + 2, static_cast<uint16_t>(value >> 16));
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// A ring-sized copy of bits turned left by shift positions.
inline std::vector<uint8_t> Rotated(const std::vector<uint8_t>& bits, size_t shift) {
  std::vector<uint8_t> out(bits.size());
  for (size_t i = 0; i < bits.size(); ++i) out[i] = bits[(i + shift) % bits.size()];
  return out;
}

}  // namespace bdx_test
}  // namespace corvan
