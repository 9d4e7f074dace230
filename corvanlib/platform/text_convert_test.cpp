/*
 * Tests the text conversions and tools. UTF-8 and wide text must convert both ways without loss,
 * and malformed or out-of-range input must give empty text. The case changes must touch ASCII
 * letters only, and the bounded copy must stop at its size, pad with zeros and terminate.
 */
#include "corvanlib/platform/text_convert.h"

#include <gtest/gtest.h>

#include <string>

namespace corvan {
namespace text_convert_test {

TEST(TextConvert, Utf8AndWideRoundTrip) {
  struct Case {
    const char* name;
    std::string utf8;
    std::wstring wide;
  };
  // The edges case holds the lowest and highest code point of each UTF-8 length, where an
  // off-by-one range check in either direction would show.
  const Case kCases[] = {
      {"empty", "", L""},
      {"ascii serial", "PX-1234ABCD", L"PX-1234ABCD"},
      {"two bytes", "\xC3\xA9t\xC3\xA9", L"\u00E9t\u00E9"},
      {"three bytes", "\xE2\x82\xAC", L"\u20AC"},
      {"four bytes", "\xF0\x9F\x98\x80", L"\U0001F600"},
      {"edges", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
       L"\u007F\u0080\u07FF\u0800\uFFFF\U0010FFFF"},
  };
  // Each case is checked in both directions, so a pair that decodes right but encodes differently
  // still fails.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Str_Utf8ToWide(c.utf8.c_str()), c.wide);
    EXPECT_EQ(Str_WideToUtf8(c.wide.c_str()), c.utf8);
  }
}

// Each input must give an empty result, not the part decoded before the fault; the first case puts
// valid ASCII ahead of the bad byte to check that.
TEST(TextConvert, MalformedUtf8GivesEmptyText) {
  const char* kMalformed[] = {
      "ok\x80",                // stray continuation byte
      "\xC3",                  // cut sequence at the end
      "\xE2\x82x",             // cut sequence before an ASCII byte
      "\xC0\xAF",              // overlong '/'
      "\xE0\x80\xAF",          // overlong '/'
      "\xED\xA0\x80",          // surrogate
      "\xF4\x90\x80\x80",      // above 0x10FFFF
      "\xF8\x88\x80\x80\x80",  // five-byte form
      "\xFF",
  };
  for (const char* text : kMalformed) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    EXPECT_EQ(Str_Utf8ToWide(text), L"");
  }
  EXPECT_EQ(Str_Utf8ToWide(nullptr), L"");
}

// The surrogate follows a valid letter, so one bad unit must empty the whole text; -1 as wchar_t
// checks that a unit with the sign bit set is refused too.
TEST(TextConvert, WideTextOutsideUnicodeGivesEmptyText) {
  const wchar_t kSurrogate[] = {L'a', static_cast<wchar_t>(0xD800), 0};
  const wchar_t kTooLarge[] = {static_cast<wchar_t>(0x110000), 0};
  const wchar_t kNegative[] = {static_cast<wchar_t>(-1), 0};
  EXPECT_EQ(Str_WideToUtf8(kSurrogate), "");
  EXPECT_EQ(Str_WideToUtf8(kTooLarge), "");
  EXPECT_EQ(Str_WideToUtf8(kNegative), "");
  EXPECT_EQ(Str_WideToUtf8(nullptr), "");
}

// The input holds the characters just outside A..Z and a..z ('@', '[', '`', '{') and a two-byte
// UTF-8 letter, all of which must pass through unchanged.
TEST(TextTools, ToLowerAndToUpperChangeAsciiLettersOnly) {
  EXPECT_EQ(Str_ToLower("Hostkit-AZ az@[`{\xC3\x89"), "hostkit-az az@[`{\xC3\x89");
  EXPECT_EQ(Str_ToUpper("Hostkit-AZ az@[`{\xC3\xA9"), "HOSTKIT-AZ AZ@[`{\xC3\xA9");
}

// Zero and the largest uint64_t value give the shortest and the longest output.
TEST(TextTools, FromUInt64IsDecimal) {
  EXPECT_EQ(Str_FromUInt64(0), "0");
  EXPECT_EQ(Str_FromUInt64(18446744073709551615ull), "18446744073709551615");
}

TEST(TextTools, CopyBoundedAlwaysTerminatesAndPads) {
  struct Case {
    const char* source;
    size_t size;
    std::string expected;  // the whole destination
  };
  // A size of 1 leaves room for the terminator only, and an empty source gives nothing but zeros.
  const Case kCases[] = {
      {"abcdef", 4, std::string("abc\0", 4)},
      {"ab", 5, std::string("ab\0\0\0", 5)},
      {"abc", 1, std::string("\0", 1)},
      {"", 3, std::string("\0\0\0", 3)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.source) + " into " + std::to_string(c.size));
    // The extra '#' byte catches a write past size, and the others show the zero padding.
    std::string destination(c.size + 1, '#');  // the '#' past size must stay
    EXPECT_EQ(Str_CopyBounded(&destination[0], c.size, c.source), &destination[0]);
    EXPECT_EQ(destination, c.expected + "#");
  }
}

}  // namespace text_convert_test
}  // namespace corvan
