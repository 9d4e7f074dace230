/*
 * Computes the reflected CRC-32 a byte at a time from a 256-entry table built at compile time.
 */
#include "corvanlib/platform/crc32.h"

#include <array>

namespace corvan {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // Each entry is its index shifted right through eight rounds. The polynomial is XORed in
    // whenever the bit shifted out is 1.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

}  // namespace

uint32_t Crc32(uint32_t crc, const void* bytes, uint64_t length) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  // Inverting on entry and on exit lets an earlier result resume the running register. With length
  // 0, crc comes back unchanged.
  uint32_t reg = ~crc;
  for (uint64_t i = 0; i < length; ++i) reg = (reg >> 8) ^ kTable[(reg ^ p[i]) & 0xFFu];
  return ~reg;
}

}  // namespace corvan
