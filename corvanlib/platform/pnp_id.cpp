/*
 * Converts the three-letter display manufacturer id to and from its 16-bit packed form, swapping
 * the two bytes so the three 5-bit letter fields sit high to low in a native value.
 */
#include "corvanlib/platform/pnp_id.h"

namespace corvan {
namespace {

uint16_t SwapBytes(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }

char ToUpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string PnpIdToString(uint16_t id) {
  const uint16_t packed = SwapBytes(id);
  std::string letters(3, '\0');
  // 0x40 is one below 'A', so a field of 1 gives 'A' and a zero field gives '@'.
  letters[0] = static_cast<char>(0x40 + ((packed >> 10) & 0x1F));
  letters[1] = static_cast<char>(0x40 + ((packed >> 5) & 0x1F));
  letters[2] = static_cast<char>(0x40 + (packed & 0x1F));
  return letters;
}

uint16_t PnpIdFromString(const std::string& text) {
  if (text.size() != 3) return 0;
  uint16_t packed = 0;
  for (char c : text) {
    // Each character shifts the earlier ones up 5 bits: "ABC" builds 1, then 0x22, then 0x443,
    // which the swap turns into 0x4304.
    packed =
        static_cast<uint16_t>((packed << 5) | (static_cast<unsigned char>(ToUpperAscii(c)) & 0x1F));
  }
  return SwapBytes(packed);
}

}  // namespace corvan
