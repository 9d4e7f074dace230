/*
 * Reads decimal, hex or octal text into 32-bit values and clamps anything out of range. The signed
 * reader clamps the 64-bit result of strtoll. The unsigned reader strips the sign itself, so it
 * can clamp the magnitude before negating it.
 */
#include "corvanlib/platform/long_text.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace corvan {

int32_t StrToLong32(const char* text) {
  if (text == nullptr) return 0;
  errno = 0;
  const long long value = std::strtoll(text, nullptr, 0);
  // strtoll already saturates at the 64-bit limits, and these checks narrow that further:
  // "99999999999999999999999" gives INT32_MAX.
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

uint32_t StrToULong32(const char* text) {
  if (text == nullptr) return 0;
  const char* at = text;
  while (std::isspace(static_cast<unsigned char>(*at))) ++at;
  const bool negative = *at == '-';
  if (*at == '-' || *at == '+') ++at;
  // A second sign or a blank after the sign makes no number; strtoull would take them.
  if (*at == '-' || *at == '+' || std::isspace(static_cast<unsigned char>(*at))) return 0;
  errno = 0;
  const unsigned long long magnitude = std::strtoull(at, nullptr, 0);
  // The clamp returns before the sign is applied, so "-4294967296" also gives UINT32_MAX.
  if (errno == ERANGE || magnitude > std::numeric_limits<uint32_t>::max()) {
    return std::numeric_limits<uint32_t>::max();
  }
  const uint32_t value = static_cast<uint32_t>(magnitude);
  // Unsigned negation wraps: "-7" gives 2^32 - 7 = 0xFFFFFFF9.
  return negative ? 0u - value : value;
}

}  // namespace corvan
