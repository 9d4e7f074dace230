#pragma once

#include <cstdint>
#include <string>

namespace corvan {

// A base station's serial as printed and as written into file names: exactly 8 upper-case
// hexadecimal digits, zero-filled (0x1A2B gives "00001A2B").
std::string FormatSerialHex(uint32_t serial);

}  // namespace corvan
