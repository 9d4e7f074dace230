/*
 * Checks ParseSerialHex on a table of texts covering either letter case, leading blanks, a
 * trailing file-name part, a stop at a non-hex digit, an overflow and texts with no digits.
 */
#include "pxcalib/driver/serial_hex.h"

#include <gtest/gtest.h>

namespace corvan {
namespace serial_hex_test {

TEST(ParseSerialHex, ReadsTheLeadingHexNumber) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  const Case kCases[] = {
      {"1234abcd", 0x1234ABCDu},
      {"1234ABCD", 0x1234ABCDu},
      {"FFFFFFFF", 0xFFFFFFFFu},
      {"00000001", 1u},
      {"  7f", 0x7Fu},
      {"DEADBEEF_PXC-1.json", 0xDEADBEEFu},
      {"12g4", 0x12u},
      {"123456789", 0xFFFFFFFFu},  // too large: the stream's limit
      {"", 0u},
      {"xyz", 0u},
  };
  for (const Case& c : kCases) {
    // Puts the text of the failing case into each failure message.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseSerialHex(c.text), c.value);
  }
}

}  // namespace serial_hex_test
}  // namespace corvan
