/*
 * Reads the hexadecimal number at the start of a text with a string stream, giving 0 when nothing
 * is read.
 */
#include "pxcalib/driver/serial_hex.h"

#include <sstream>

namespace corvan {

uint32_t ParseSerialHex(const std::string& text) {
  std::istringstream stream(text);
  uint32_t value = 0;
  stream >> std::hex >> value;
  return value;
}

}  // namespace corvan
