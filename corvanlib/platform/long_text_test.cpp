/*
 * Runs one table of texts through both readers side by side. It covers the three bases, signs,
 * text that is no number, and both ends of each 32-bit range, including values just past them.
 */
#include "corvanlib/platform/long_text.h"

#include <gtest/gtest.h>

namespace corvan {
namespace long_text_test {

TEST(LongText, ReadsAsThe32BitLongOfTheOriginalPlatform) {
  struct Case {
    const char* text;
    int32_t as_long;
    uint32_t as_ulong;
  };
  // "2147483648" clamps in the signed reader but fits the unsigned one. "-2147483649" clamps to
  // INT32_MIN in the signed reader, while the unsigned reader negates 2147483649 modulo 2^32,
  // giving 0x7FFFFFFF.
  const Case kCases[] = {
      {"5", 5, 5u},
      {"  -7", -7, 0xFFFFFFF9u},
      {"+12abc", 12, 12u},
      {"0x1F", 31, 31u},
      {"0X1f", 31, 31u},
      {"010", 8, 8u},  // octal
      {"09", 0, 0u},   // octal stops at the 9
      {"abc", 0, 0u},
      {"", 0, 0u},
      {"-", 0, 0u},
      {"--5", 0, 0u},
      {"- 5", 0, 0u},
      {"2147483647", 2147483647, 2147483647u},
      {"2147483648", 2147483647, 2147483648u},
      {"4294967295", 2147483647, 0xFFFFFFFFu},
      {"4294967296", 2147483647, 0xFFFFFFFFu},
      {"99999999999999999999999", 2147483647, 0xFFFFFFFFu},
      {"-2147483648", -2147483647 - 1, 0x80000000u},
      {"-2147483649", -2147483647 - 1, 0x7FFFFFFFu},
      {"-4294967296", -2147483647 - 1, 0xFFFFFFFFu},
      {"-99999999999999999999999", -2147483647 - 1, 0xFFFFFFFFu},
      {"0x123456789", 2147483647, 0xFFFFFFFFu},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // Both readers are checked against the same text, so their different clamping shows side by
    // side.
    EXPECT_EQ(StrToLong32(c.text), c.as_long);
    EXPECT_EQ(StrToULong32(c.text), c.as_ulong);
  }
  EXPECT_EQ(StrToLong32(nullptr), 0);
  EXPECT_EQ(StrToULong32(nullptr), 0u);
}

}  // namespace long_text_test
}  // namespace corvan
