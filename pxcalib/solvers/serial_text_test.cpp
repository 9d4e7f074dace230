/*
 * Checks serial formatting at zero, small values, mixed digits and the largest 32-bit value.
 */
#include "pxcalib/solvers/serial_text.h"

#include <gtest/gtest.h>

namespace corvan {
namespace serial_text_test {

TEST(FormatSerialHex, GivesEightUpperCaseDigits) {
  struct Case {
    uint32_t serial;
    const char* text;
  };
  const Case kCases[] = {
      {0u, "00000000"},          {5u, "00000005"},          {0x1A2Bu, "00001A2B"},
      {0xABCDEF01u, "ABCDEF01"}, {0xFFFFFFFFu, "FFFFFFFF"},
  };
  for (const Case& c : kCases) {
    // Labels a failure with the case's expected text.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatSerialHex(c.serial), c.text);
  }
}

}  // namespace serial_text_test
}  // namespace corvan
