/*
 * Formats values as upper-case hex with at least four digits, and parses hex texts of up to four
 * characters with strtol, turning a text with no digits or a value outside int32_t into
 * std::invalid_argument or std::out_of_range.
 */
#include "corvanlib/platform/hex_text.h"

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace corvan {

std::string Str_Hex4(uint32_t value) {
  char digits[16];
  std::snprintf(digits, sizeof(digits), "%04X", static_cast<unsigned>(value));
  return digits;
}

int32_t Str_HexToInt(const std::string& text) {
  // Length is checked before parsing, so "0x1F2" gives 0 and does not throw.
  if (text.size() > 4) return 0;
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtol only sets errno on overflow and never clears it, so it is reset here.
  errno = 0;
  const long value = std::strtol(begin, &end, 16);
  if (end == begin) throw std::invalid_argument("invalid stoi argument");
  if (errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max()) {
    throw std::out_of_range("stoi argument out of range");
  }
  return static_cast<int32_t>(value);
}

}  // namespace corvan
