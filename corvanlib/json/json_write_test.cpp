/*
 * Checks WriteJsonStyled and WriteJsonCompact against expected texts. The cases cover layout, the
 * boundaries of the one-line array rule, escapes, member order and number forms. A round-trip test
 * parses the styled text back and compares the numbers. A randomized test compares both writers
 * with jsoncpp's StyledWriter and FastWriter at jsoncpp's margin of 74.
 */
#include "corvanlib/json/json_write.h"

#include <random>

#include <gtest/gtest.h>

#include "corvanlib/json/json_number.h"
#include "corvanlib/json/json_read.h"
#include "testing/json/parse_json_or_fail.h"

namespace corvan {
namespace json_write_test {

Json::Value Zeros(int count) {
  Json::Value array(Json::arrayValue);
  for (int i = 0; i < count; ++i) array.append(0);
  return array;
}

std::string ZerosOnOneLine(int count) {
  std::string text = "[ 0";
  for (int i = 1; i < count; ++i) text += ", 0";
  return text + " ]\n";
}

// An array holding one string whose one-line form "[ "...." ]" is `line_length` long.
Json::Value StringOfLine(size_t line_length) {
  Json::Value array(Json::arrayValue);
  // The one-line form adds 6 characters around the string: "[ ", two quotes and " ]". A line
  // length of 159 therefore holds 153 x's.
  array.append(std::string(line_length - 6, 'x'));
  return array;
}

Json::Value Pose() {
  Json::Value pose(Json::arrayValue);
  const float kValues[] = {0, 0, 0.707106769f, 0.707106769f, 0.1f, -2, 1e-3f};
  // These floats print with nine significant digits, for example 0.1f as 0.100000001.
  for (float v : kValues) pose.append(JsonNumber(v));
  return pose;
}

Json::Value Members() {
  Json::Value object;
  // The members are inserted out of byte order. Since 'B' (0x42) < '_' (0x5F) < 'a' (0x61) < the
  // lead byte 0xC3, that is the expected output order.
  object["\xc3\xa9t\xc3\xa9"] = 1;
  object["a"] = 2;
  object["_"] = 3;
  object["B"] = 4;
  return object;
}

TEST(JsonWrite, StyledLayout) {
  struct Case {
    const char* name;
    Json::Value value;
    std::string text;
  };
  // The 159 and 160 rows straddle the margin: a 153-character string makes a line of 159, under
  // 160, while 154 characters make 160 and break.
  const Case kCases[] = {
      {"null root", Json::Value(), "null\n"},
      {"empty object", Json::Value(Json::objectValue), "{}\n"},
      {"empty array", Json::Value(Json::arrayValue), "[]\n"},
      {"scalar root", JsonNumber(2.0), "2\n"},
      {"members in byte order", Members(),
       "{\n   \"B\" : 4,\n   \"_\" : 3,\n   \"a\" : 2,\n   \"\xc3\xa9t\xc3\xa9\" : 1\n}\n"},
      {"nesting", ParseJsonOrFail(R"({"d": [], "b": {"c": "x"}, "a": [1, 2], "e": {}})"),
       "{\n"
       "   \"a\" : [ 1, 2 ],\n"
       "   \"b\" : {\n"
       "      \"c\" : \"x\"\n"
       "   },\n"
       "   \"d\" : [],\n"
       "   \"e\" : {}\n"
       "}\n"},
      {"array holding an object", ParseJsonOrFail(R"([{"a": 1}, 2])"),
       "[\n   {\n      \"a\" : 1\n   },\n   2\n]\n"},
      {"array holding empty containers stays on one line", ParseJsonOrFail(R"([[], {}, null])"),
       "[ [], {}, null ]\n"},
      {"array of arrays", ParseJsonOrFail("[[1, 2], [3]]"), "[\n   [ 1, 2 ],\n   [ 3 ]\n]\n"},
      {"pose of floats", Pose(),
       "[ 0, 0, 0.707106769, 0.707106769, 0.100000001, -2, 0.00100000005 ]\n"},
      {"52 elements fit", Zeros(52), ZerosOnOneLine(52)},
      {"line of 159 fits", StringOfLine(159), "[ \"" + std::string(153, 'x') + "\" ]\n"},
      {"line of 160 breaks", StringOfLine(160), "[\n   \"" + std::string(154, 'x') + "\"\n]\n"},
      {"text escapes, UTF-8 stays", Json::Value("\xc3\xa9\"\\\n\t\x01/\x7f"),
       "\"\xc3\xa9\\\"\\\\\\n\\t\\u0001/\x7f\"\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WriteJsonStyled(c.value), c.text);
  }
}

TEST(JsonWrite, FiftyThreeZerosBreakTheLine) {
  std::string expected = "[\n";
  // 53 zeros pass the count check (53 * 3 = 159), but their line is 4 + 52 * 2 + 53 = 161, at or
  // beyond the margin of 160, so the line length causes the break.
  for (int i = 0; i < 53; ++i) expected += i < 52 ? "   0,\n" : "   0\n";
  expected += "]\n";
  EXPECT_EQ(WriteJsonStyled(Zeros(53)), expected);
}

TEST(JsonWrite, CompactForm) {
  struct Case {
    const char* name;
    Json::Value value;
    std::string text;
  };
  Json::Value mixed =
      ParseJsonOrFail(R"({"b": [1, 2.5, {"c": null}], "a": true, "d": "\u00e9\n"})");
  // The float and the double 0.1 differ in text: nine digits for the float, 17 for the double.
  mixed["f"] = JsonNumber(0.1f);
  mixed["g"] = JsonNumber(0.1);
  const Case kCases[] = {
      {"null", Json::Value(), "null\n"},
      {"empty containers", ParseJsonOrFail("[{}, []]"), "[{},[]]\n"},
      {"mixed", mixed,
       "{\"a\":true,\"b\":[1,2.5,{\"c\":null}],\"d\":\"\xc3\xa9\\n\",\"f\":0.100000001,"
       "\"g\":0.10000000000000001}\n"},
      {"members in byte order", Members(), "{\"B\":4,\"_\":3,\"a\":2,\"\xc3\xa9t\xc3\xa9\":1}\n"},
      {"comments left out", ParseJsonOrFail("// c\n[1 /* d */]"), "[1]\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WriteJsonCompact(c.value), c.text);
  }
}

TEST(JsonWrite, WrittenTextReadsBackToTheSameNumbers) {
  Json::Value root;
  root["f"] = JsonNumber(0.1f);
  root["d"] = JsonNumber(0.1);
  root["big"] = JsonNumber(3.0e38f);
  root["inf"] = JsonNumber(std::numeric_limits<double>::infinity());
  // Reading the styled text back must give the same float and double, and the written infinity
  // must read as infinity again.
  const Json::Value back = ParseJsonOrFail(WriteJsonStyled(root));
  EXPECT_EQ(ReadJsonFloat(back, "f", 0), 0.1f);
  EXPECT_EQ(ReadJsonDouble(back, "d", 0), 0.1);
  EXPECT_EQ(ReadJsonFloat(back, "big", 0), 3.0e38f);
  EXPECT_EQ(ReadJsonDouble(back, "inf", 0), std::numeric_limits<double>::infinity());
}

// A random tree of what both writers print alike: integers, booleans, null and ASCII text.
Json::Value RandomTree(std::mt19937* rng, int depth) {
  // Up to depth 3 any kind may be drawn; deeper only kinds 0 to 4, which are all scalars, so every
  // tree ends.
  std::uniform_int_distribution<int> kind(0, depth > 3 ? 4 : 7);
  switch (kind(*rng)) {
    case 0: return Json::Value();
    case 1: return Json::Value(static_cast<int>((*rng)() % 2000000) - 1000000);
    case 2: return Json::Value((*rng)() % 2 == 0);
    case 3:
    case 4: return Json::Value(std::string((*rng)() % 40, static_cast<char>('a' + (*rng)() % 26)));
    case 5: {
      Json::Value object(Json::objectValue);
      // Keys are drawn from k0 to k99 and may repeat, so an object can end up with fewer members
      // than size.
      const int size = (*rng)() % 5;
      for (int i = 0; i < size; ++i) {
        object["k" + std::to_string((*rng)() % 100)] = RandomTree(rng, depth + 1);
      }
      return object;
    }
    default: {
      Json::Value array(Json::arrayValue);
      // One array in three gets up to 39 elements, otherwise up to 5. Trees thus cover both sides
      // of the count break at margin 74, where 25 * 3 = 75.
      const int size = (*rng)() % 3 == 0 ? (*rng)() % 40 : (*rng)() % 6;
      for (int i = 0; i < size; ++i) array.append(RandomTree(rng, depth + 1));
      return array;
    }
  }
}

// Our styled layout is jsoncpp's with another margin: at jsoncpp's own margin of 74 the two
// must agree byte for byte, comments included; the compact form agrees with FastWriter.
TEST(JsonWrite, MatchesJsoncppLayoutAtItsOwnMargin) {
  // A fixed seed makes the 400 trees the same on every run. ASSERT stops at the first mismatch,
  // and the trace prints that tree in compact form.
  std::mt19937 rng(11);
  for (int i = 0; i < 400; ++i) {
    const Json::Value tree = RandomTree(&rng, 0);
    SCOPED_TRACE(Json::FastWriter().write(tree));
    ASSERT_EQ(internal::WriteJsonStyledWithLayout(tree, 3, 74), Json::StyledWriter().write(tree));
    ASSERT_EQ(WriteJsonCompact(tree), Json::FastWriter().write(tree));
  }
  // These texts put comments before a value, after it on the same line, inside arrays and after
  // the root.
  const char* const kCommented[] = {
      "// head\n{\n  \"a\": 1, // one\n  /* before b */\n  \"b\": [1, 2 /* two */],\n"
      "  \"c\": {\"d\": [\n // x\n 3]}\n}\n// tail\n",
      "[ /* lead */ 1, 2 ] // after\n",
      "// one\n// two\n{\"z\": null}",
  };
  for (const char* text : kCommented) {
    SCOPED_TRACE(text);
    const Json::Value root = ParseJsonOrFail(text);
    EXPECT_EQ(internal::WriteJsonStyledWithLayout(root, 3, 74), Json::StyledWriter().write(root));
  }
}

}  // namespace json_write_test
}  // namespace corvan
