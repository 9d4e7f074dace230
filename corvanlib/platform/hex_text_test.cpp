/*
 * Checks Str_Hex4's padding and case, and checks which texts Str_HexToInt parses, which return 0
 * because they are longer than four characters, and which throw because they hold no digits.
 */
#include "corvanlib/platform/hex_text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace corvan {
namespace hex_text_test {

TEST(Hex4, PadsToFourUpperCaseDigits) {
  EXPECT_EQ(Str_Hex4(0x28), "0028");
  EXPECT_EQ(Str_Hex4(0xabcd), "ABCD");
  EXPECT_EQ(Str_Hex4(0x12345), "12345");
  EXPECT_EQ(Str_Hex4(0), "0000");
}

TEST(HexToInt, ParsesShortHexTexts) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // "12zz" gives 0x12 because parsing stops at the first non-hex character. "0x" gives 0 because
  // strtol reads the leading 0 and stops at the x, so it does not throw.
  const Case kCases[] = {
      {"0x1F", 31}, {"1f", 31},     {"FFFF", 65535}, {"-7f", -127}, {"+10", 16},  {" 2a", 42},
      {"0X10", 16}, {"12zz", 0x12}, {"0x", 0},       {"0x1F2", 0},  {"12345", 0}, {"zzzzz", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Str_HexToInt(c.text), c.value);
  }
}

TEST(HexToInt, TextWithoutDigitsThrowsInvalidArgument) {
  for (const char* text : {"", "zz", "-", " "}) {
    SCOPED_TRACE(text);
    try {
      Str_HexToInt(text);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "invalid stoi argument");
    }
  }
}

}  // namespace hex_text_test
}  // namespace corvan
