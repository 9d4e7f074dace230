#pragma once

#include <cstdint>

namespace corvan {

// Little-endian fields of device reports, read from any alignment.
inline uint16_t ReadU16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

inline int16_t ReadI16(const uint8_t* bytes) { return static_cast<int16_t>(ReadU16(bytes)); }

inline uint32_t ReadU32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace corvan
