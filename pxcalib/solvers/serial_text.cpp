/*
 * Formats a serial as eight zero-filled upper-case hexadecimal digits.
 */
#include "pxcalib/solvers/serial_text.h"

#include <cstdio>

namespace corvan {

std::string FormatSerialHex(uint32_t serial) {
  // Eight digits and the terminator fit exactly.
  char text[9];
  std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(serial));
  return text;
}

}  // namespace corvan
