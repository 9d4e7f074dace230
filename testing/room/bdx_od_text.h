#pragma once

// The "od" text of a base's BDX frame, as a base's serial port dumps it: "%OD", the bit count
// and the bits packed most significant first, in hexadecimal ("/preloadcalibration" reads it).

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace corvan {
namespace room {

inline std::string BdxOdText(const std::vector<uint8_t>& bits) {
  std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] != 0) bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  std::string hex;
  for (uint8_t byte : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof(digits), "%02x", byte);
    hex += digits;
  }
  return "%OD " + std::to_string(bits.size()) + " " + hex;
}

}  // namespace room
}  // namespace corvan
