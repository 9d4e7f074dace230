#include "testing/room/bdx_frame_encoder.h"

#include <cstdlib>

#include <zlib.h>

namespace corvan {
namespace room {
namespace {

constexpr int kPreambleBits = 17;

void AppendWord(uint8_t first, uint8_t second, std::vector<uint8_t>* bits) {
  bits->push_back(1);  // every word is preceded by a sync bit
  AppendBits(first, bits);
  AppendBits(second, bits);
}

}  // namespace

int BdxFrameBitCount(int payload_length) { return 17 * ((payload_length + 1) / 2) + 69; }

uint32_t BdxPayloadCrc(const std::vector<uint8_t>& payload) {
  // zlib's CRC-32 is the standard one, and independent of the library's.
  return static_cast<uint32_t>(crc32(0L, payload.data(), static_cast<uInt>(payload.size())));
}

void AppendBits(uint8_t byte, std::vector<uint8_t>* bits) {
  for (int bit = 7; bit >= 0; --bit) bits->push_back((byte >> bit) & 1);
}

std::vector<uint8_t> EncodeBdxFrame(const std::vector<uint8_t>& payload) {
  if (payload.size() > 0xFFFF) std::abort();  // the length word cannot hold it: a test's mistake
  const uint16_t length = static_cast<uint16_t>(payload.size());
  std::vector<uint8_t> bits(kPreambleBits, 0);
  bits.reserve(BdxFrameBitCount(length));

  AppendWord(static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8), &bits);
  for (size_t k = 0; k < payload.size(); k += 2) {
    const uint8_t second = k + 1 < payload.size() ? payload[k + 1] : 0;
    AppendWord(payload[k], second, &bits);
  }
  const uint32_t crc = BdxPayloadCrc(payload);
  AppendWord(static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), &bits);
  AppendWord(static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24), &bits);
  bits.push_back(1);
  return bits;
}

}  // namespace room
}  // namespace corvan
