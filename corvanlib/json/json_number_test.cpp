/*
 * Tests that JsonNumber's float mark picks 9 or 17 digits in FormatJsonNumber, including the
 * infinity and NaN forms. It also checks that the mark travels through copies and tree edits, that
 * parsed reals count as doubles, and that a decimal-comma locale leaves the output unchanged.
 */
#include "corvanlib/json/json_number.h"

#include <clocale>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace corvan {
namespace json_number_test {

TEST(JsonNumber, WritesEachOriginWithItsPrecision) {
  const double kInf = std::numeric_limits<double>::infinity();
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  // volatile stops the product from being folded at compile time, so the multiplication really is
  // done on floats at run time.
  volatile float millimetres = 60.0f;
  const float metres = millimetres * 0.001f;  // single precision, as configurations scale
  struct Case {
    const char* name;
    Json::Value number;
    const char* text;
  };
  // The first two rows hold the same value: the float-origin one prints 0.100000001 with 9 digits,
  // and the one widened to double first prints 0.10000000149011612 with 17.
  const Case kCases[] = {
      {"float", JsonNumber(0.1f), "0.100000001"},
      {"float widened to double", JsonNumber(static_cast<double>(0.1f)), "0.10000000149011612"},
      {"double", JsonNumber(0.1), "0.10000000000000001"},
      {"integral double has no .0", JsonNumber(90.0), "90"},
      {"integral float has no .0", JsonNumber(90.0f), "90"},
      {"float from a single-precision product", JsonNumber(metres * 1000.0f), "60.0000038"},
      {"negative zero", JsonNumber(-0.0), "-0"},
      {"large double", JsonNumber(1e300), "1.0000000000000001e+300"},
      {"small float", JsonNumber(1e-20f), "9.99999968e-21"},
      {"+inf", JsonNumber(kInf), "1e+9999"},
      {"-inf", JsonNumber(-kInf), "-1e+9999"},
      {"NaN", JsonNumber(kNaN), "-1e+9999"},
      {"float +inf", JsonNumber(std::numeric_limits<float>::infinity()), "1e+9999"},
      {"int32", JsonNumber(int32_t{-2147483647 - 1}), "-2147483648"},
      {"uint32", JsonNumber(uint32_t{4294967295u}), "4294967295"},
      {"int64", JsonNumber(int64_t{-9000000000}), "-9000000000"},
      {"uint64", JsonNumber(uint64_t{18446744073709551615u}), "18446744073709551615"},
      {"jsoncpp double", Json::Value(2.5), "2.5"},
      {"not a number", Json::Value("7"), ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatJsonNumber(c.number), c.text);
  }
}

TEST(JsonNumber, FloatMarkTravelsWithTheValue) {
  const Json::Value original = JsonNumber(1.5f);
  ASSERT_TRUE(IsJsonFloat(original));

  Json::Value copy(original);
  EXPECT_TRUE(IsJsonFloat(copy));
  Json::Value assigned;
  assigned = original;
  EXPECT_TRUE(IsJsonFloat(assigned));
  Json::Value moved(std::move(copy));
  EXPECT_TRUE(IsJsonFloat(moved));

  // The mark must also survive inside a tree: member assignment, append, and a copy of the whole
  // object.
  Json::Value object;
  object["x"] = JsonNumber(0.3f);
  object["list"].append(JsonNumber(0.7f));
  const Json::Value tree_copy = object;
  EXPECT_TRUE(IsJsonFloat(tree_copy["x"]));
  EXPECT_TRUE(IsJsonFloat(tree_copy["list"][0]));

  object["x"] = 0.3;  // a new number drops the mark
  EXPECT_FALSE(IsJsonFloat(object["x"]));
  EXPECT_FALSE(IsJsonFloat(JsonNumber(1.5)));
  EXPECT_FALSE(IsJsonFloat(Json::Value(1.5f)));  // widened by C++: a double
}

// Reals read from text never carry the mark, so a parsed 0.1 prints with 17 digits, and the
// integral real 2.5e3 prints as 2500.
TEST(JsonNumber, ParsedRealsAreDoubles) {
  Json::Reader reader;
  Json::Value root;
  ASSERT_TRUE(reader.parse("[0.1, 2.5e3]", root));
  EXPECT_FALSE(IsJsonFloat(root[0]));
  EXPECT_EQ(FormatJsonNumber(root[0]), "0.10000000000000001");
  EXPECT_EQ(FormatJsonNumber(root[1]), "2500");
}

TEST(JsonNumber, DecimalPointWhateverTheLocale) {
  const char* const kCommaLocales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "fr_FR"};
  // Saved as a std::string copy, because the pointer setlocale returns may be overwritten by the
  // next setlocale call.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  bool switched = false;
  for (const char* name : kCommaLocales) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      switched = true;
      break;
    }
  }
  const std::string text = FormatJsonNumber(JsonNumber(1.25));
  // Restored before any expectation or skip, so a failing or skipped test never leaves a comma
  // locale behind for later tests.
  std::setlocale(LC_NUMERIC, saved.c_str());
  if (!switched) GTEST_SKIP() << "no locale with a decimal comma installed";
  EXPECT_EQ(text, "1.25");
}

}  // namespace json_number_test
}  // namespace corvan
