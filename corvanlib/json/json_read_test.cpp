/*
 * Checks the typed readers and ParseJsonText against tables of member texts and expected values.
 * Doc wraps each row into a one-member object, parses it, and reads it back under key "k" with a
 * known default. A row that yields the default shows that the reader rejected the value rather
 * than converting it. Lookup tests check a null or wrongly shaped parent, the element walk, and
 * the guard that turns JsonShapeError into false. Parse tests check comments, infinities, error
 * positions, syntax errors and running out of memory.
 */
#include "corvanlib/json/json_read.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvanlib/json/json_write.h"
#include "testing/support/child_process.h"
#include "testing/support/memory_limit.h"

namespace corvan {
namespace json_read_test {

// The document {"k": member}, or {} for a null member text.
Json::Value Doc(const char* member) {
  // A null member gives {}, so "k" is absent; otherwise member "5", for example, yields the text
  // {"k": 5}.
  const std::string text = member == nullptr ? "{}" : std::string("{\"k\": ") + member + "}";
  Json::Value root;
  std::string errors;
  // A parse failure is recorded as a test failure, but the untouched null root is still returned,
  // so the table loop goes on to the next row.
  EXPECT_TRUE(ParseJsonText(text, &root, &errors)) << text << ": " << errors;
  return root;
}

// Rows with this member test the absent key, which must yield the caller's default.
constexpr const char* kMissing = nullptr;

TEST(JsonTypedRead, UnsignedFollowsTheTable) {
  struct Case {
    const char* member;
    uint32_t expected;
  };
  // No in-range row expects 7, so a 7 marks rejection: negatives, values above 4294967295 even by
  // a fraction (4294967295.5), infinities, strings, arrays and objects. In-range fractions are cut
  // toward zero, so 3.9 gives 3. The row -0.5 is rejected although cutting would give 0, so the
  // range check comes before truncation. Null reads 0, and booleans read 1 or 0.
  const Case kCases[] = {
      {kMissing, 7},
      {"null", 0},
      {"5", 5},
      {"-1", 7},
      {"4294967295", 4294967295u},
      {"4294967296", 7},
      {"3.9", 3},
      {"-0.5", 7},
      {"4294967295.0", 4294967295u},
      {"4294967295.5", 7},
      {"1e+9999", 7},
      {"-1e+9999", 7},
      {"true", 1},
      {"false", 0},
      {"\"5\"", 7},
      {"[1]", 7},
      {"{}", 7},
  };
  for (const Case& c : kCases) {
    // SCOPED_TRACE names the row in any failure message; a null char pointer cannot be printed as
    // text, hence "missing".
    SCOPED_TRACE(c.member == nullptr ? "missing" : c.member);
    EXPECT_EQ(ReadJsonUInt(Doc(c.member), "k", 7), c.expected);
  }
}

TEST(JsonTypedRead, SignedFollowsTheTable) {
  struct Case {
    const char* member;
    int32_t expected;
  };
  // As for unsigned, out-of-range values fall back to -3 even when only the fraction exceeds the
  // range (2147483647.5). Negative fractions are cut toward zero, so -7.9 gives -7, not -8.
  const Case kCases[] = {
      {kMissing, -3},
      {"null", 0},
      {"-2147483648", INT32_MIN},
      {"-2147483649", -3},
      {"2147483647", INT32_MAX},
      {"2147483648", -3},
      {"-7.9", -7},
      {"7.9", 7},
      {"2147483647.5", -3},
      {"true", 1},
      {"\"1\"", -3},
      {"[]", -3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.member == nullptr ? "missing" : c.member);
    EXPECT_EQ(ReadJsonInt(Doc(c.member), "k", -3), c.expected);
  }
}

TEST(JsonTypedRead, SixteenBitKeepsTheLowBitsOfTheUnsignedRead) {
  struct Case {
    const char* member;
    uint16_t expected;
  };
  // 70000 gives 4464, which is 70000 - 65536: the unsigned read accepts it and the 16-bit result
  // keeps the low bits. -1 gives the default 9 because the unsigned read already rejects it.
  const Case kCases[] = {
      {kMissing, 9}, {"70000", 4464}, {"65535", 65535}, {"-1", 9}, {"\"x\"", 9}, {"null", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.member == nullptr ? "missing" : c.member);
    EXPECT_EQ(ReadJsonUInt16(Doc(c.member), "k", 9), c.expected);
  }
}

TEST(JsonTypedRead, RealsFollowTheTable) {
  const double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* member;
    double as_double;
    float as_float;
  };
  // Each row is read both as double and as float, with default 2.5. Beyond the float range the
  // float read gives infinity (1e39) while the double keeps the value. 3.4028235e38 narrows to
  // exactly FLT_MAX, and 1e+9999 reads as infinity for both types.
  const Case kCases[] = {
      {kMissing, 2.5, 2.5f},
      {"null", 0.0, 0.0f},
      {"3", 3.0, 3.0f},
      {"-4", -4.0, -4.0f},
      {"0.1", 0.1, 0.1f},  // read as a double, then narrowed
      {"18446744073709551615", 18446744073709551615.0, 18446744073709551615.0f},
      {"true", 1.0, 1.0f},
      {"false", 0.0, 0.0f},
      {"\"1.5\"", 2.5, 2.5f},
      {"[]", 2.5, 2.5f},
      {"{}", 2.5, 2.5f},
      {"1e+9999", kInf, std::numeric_limits<float>::infinity()},
      {"-1e+9999", -kInf, -std::numeric_limits<float>::infinity()},
      {"1e39", 1e39, std::numeric_limits<float>::infinity()},
      {"3.4028235e38", 3.4028235e38, FLT_MAX},
      {"-3.4028235e38", -3.4028235e38, -FLT_MAX},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.member == nullptr ? "missing" : c.member);
    EXPECT_EQ(ReadJsonDouble(Doc(c.member), "k", 2.5), c.as_double);
    // EXPECT_EQ compares floats exactly, so the narrowed 0.1 must equal 0.1f bit for bit.
    EXPECT_EQ(ReadJsonFloat(Doc(c.member), "k", 2.5f), c.as_float);
  }
}

TEST(JsonTypedRead, BoolFollowsTheTable) {
  struct Case {
    const char* member;
    bool expected;
  };
  // Numbers are true when nonzero, so 0.0 is false while 0.5 and -1 are true; null is false. The
  // string "false", [] and {} give true, the same value as the default.
  const Case kCases[] = {
      {kMissing, true}, {"null", false},     {"0", false},  {"2", true},
      {"-1", true},     {"0.0", false},      {"0.5", true}, {"false", false},
      {"true", true},   {"\"false\"", true}, {"[]", true},  {"{}", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.member == nullptr ? "missing" : c.member);
    EXPECT_EQ(ReadJsonBool(Doc(c.member), "k", true), c.expected);
  }
}

TEST(JsonTypedRead, TextFollowsTheTable) {
  struct Case {
    const char* member;
    std::string expected;
  };
  const Case kCases[] = {
      {kMissing, "dflt"},
      {"null", ""},
      {"42", "42"},
      {"-42", "-42"},
      {"0.1", "0.10000000000000001"},
      {"2.0", "2"},
      {"true", "true"},
      {"false", "false"},
      {"\"h\\u00e9llo\"", "h\xc3\xa9llo"},
      {"\"a\\u0000b\"", std::string("a\0b", 3)},
      {"[\"x\"]", "dflt"},
      {"{}", "dflt"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.member == nullptr ? "missing" : c.member);
    EXPECT_EQ(ReadJsonString(Doc(c.member), "k", "dflt"), c.expected);
  }
}

TEST(JsonTypedRead, ElementsReadLikeMembers) {
  Json::Value array;
  std::string errors;
  ASSERT_TRUE(ParseJsonText("[1, null, \"s\", 2.5]", &array, &errors));
  struct Case {
    int index;
    int32_t expected;
  };
  // Index 2 holds a string and gives the default 6, and index 3 holds 2.5, which is cut to 2.
  // Index 4, one past the end, and index -1 are out of range and also give 6.
  const Case kCases[] = {{0, 1}, {1, 0}, {2, 6}, {3, 2}, {4, 6}, {-1, 6}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(ReadJsonInt(array, c.index, 6), c.expected);
  }
  EXPECT_EQ(ReadJsonDouble(array, 3, 0.0), 2.5);
  EXPECT_EQ(ReadJsonString(array, 2, ""), "s");
  EXPECT_EQ(ReadJsonFloat(Json::Value(), 0, 4.0f), 4.0f);  // an element of null is missing
}

TEST(JsonLookup, NullParentMeansMissing) {
  const Json::Value null_value;
  EXPECT_FALSE(HasJsonMember(null_value, "k"));
  // A null parent is read like an empty object: lookups give a null value and typed reads give the
  // default.
  EXPECT_TRUE(JsonMember(null_value, "k").isNull());
  EXPECT_TRUE(JsonElement(null_value, 0).isNull());
  EXPECT_EQ(ReadJsonUInt(null_value, "k", 11), 11u);

  const Json::Value doc = Doc("null");
  EXPECT_TRUE(HasJsonMember(doc, "k"));  // present, though null
  EXPECT_FALSE(HasJsonMember(doc, "other"));
}

TEST(JsonLookup, WrongShapeOfTheParentRaises) {
  // Numbers, strings, booleans and arrays are not objects, so a member lookup on any of them
  // throws JsonShapeError instead of giving the default.
  const Json::Value kParents[] = {Json::Value(5), Json::Value("text"), Json::Value(true),
                                  Json::Value(Json::arrayValue)};
  for (const Json::Value& parent : kParents) {
    SCOPED_TRACE(parent.type());
    EXPECT_THROW(ReadJsonUInt(parent, "k", 0), JsonShapeError);
    EXPECT_THROW(HasJsonMember(parent, "k"), JsonShapeError);
    EXPECT_THROW(JsonMember(parent, "k"), JsonShapeError);
  }
  // Element lookup likewise throws on an object, a real or a string parent.
  EXPECT_THROW(ReadJsonDouble(Json::Value(Json::objectValue), 0, 0.0), JsonShapeError);
  EXPECT_THROW(JsonElement(Json::Value(1.5), 0), JsonShapeError);
  EXPECT_THROW(JsonElement(Json::Value("s"), 0), JsonShapeError);
}

TEST(JsonLookup, ElementWalkVisitsArraysOnlyAndRaisesForAnObjectWithMembers) {
  struct Case {
    const char* member;
    std::vector<std::string> visited;  // index and compact text of each element
  };
  // Null, scalars and an empty object are walked as having no elements; only an array's elements
  // are visited, in index order.
  const Case kCases[] = {
      {"null", {}}, {"7", {}},  {"\"text\"", {}},
      {"{}", {}},   {"[]", {}}, {"[1, \"x\", null]", {"0 1", "1 \"x\"", "2 null"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.member);
    std::vector<std::string> visited;
    ForEachJsonElement(JsonMember(Doc(c.member), "k"),
                       [&](const Json::Value& element, Json::ArrayIndex i) {
                         std::string text = WriteJsonCompact(element);
                         // WriteJsonCompact ends its text with a newline, which is dropped before
                         // comparing.
                         text.pop_back();
                         visited.push_back(std::to_string(i) + " " + text);
                       });
    EXPECT_EQ(visited, c.visited);
  }
  int visits = 0;
  // A non-empty object throws before the callback runs even once.
  EXPECT_THROW(ForEachJsonElement(JsonMember(Doc("{\"a\": 1}"), "k"),
                                  [&](const Json::Value&, Json::ArrayIndex) { ++visits; }),
               JsonShapeError);
  EXPECT_EQ(visits, 0);
}

TEST(JsonLookup, GuardTurnsAShapeErrorIntoFalse) {
  int finished = 0;
  std::string what;
  // The read throws, so the increment after it never runs, and the message names the key in
  // quotes.
  EXPECT_FALSE(GuardJsonRead(
      [&] {
        ReadJsonUInt(Json::Value(3), "k", 0);
        ++finished;
      },
      &what));
  EXPECT_EQ(finished, 0);
  EXPECT_NE(what.find("\"k\""), std::string::npos) << what;
  // Called without a message pointer, a body that finishes normally makes the guard return true.
  EXPECT_TRUE(GuardJsonRead([&] { ++finished; }));
  EXPECT_EQ(finished, 1);
}

TEST(JsonParse, KeepsCommentsAndTakesAnyRoot) {
  Json::Value root;
  // A successful parse must clear this stale text.
  std::string errors = "stale";
  ASSERT_TRUE(ParseJsonText("// device\n{\n \"a\": 1 /* one */\n}\n", &root, &errors));
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(root.hasComment(Json::commentBefore));
  EXPECT_EQ(ReadJsonInt(root, "a", 0), 1);

  // Scalars, null and arrays are all accepted as the root, not only objects.
  const char* const kRoots[] = {"5", "\"x\"", "null", "[1,2]", "true"};
  for (const char* text : kRoots) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(ParseJsonText(text, &root, &errors)) << errors;
  }
}

// The reader of jsoncpp refuses numbers beyond the double range; ours reads them as the
// infinities that our writers put as 1e+9999 and -1e+9999.
TEST(JsonParse, NumbersBeyondTheDoubleRangeReadAsInfinities) {
  const double kInf = std::numeric_limits<double>::infinity();
  Json::Value root;
  std::string errors;
  // The 1e+9999 inside string b and inside the line comment must stay as text. 1E400 and 1e+99999
  // also lie beyond the double range.
  ASSERT_TRUE(ParseJsonText(
      "{\"a\": [1e+9999, -1e+9999, 1E400, 1e-9999, 5], \"b\": \"1e+9999\", // 1e+9999\n"
      " \"c\": -1e+9999 /* after */, \"d\": 1e+99999}",
      &root, &errors))
      << errors;
  const Json::Value& a = JsonMember(root, "a");
  EXPECT_EQ(ReadJsonDouble(a, 0, 0), kInf);
  EXPECT_EQ(ReadJsonDouble(a, 1, 0), -kInf);
  EXPECT_EQ(ReadJsonDouble(a, 2, 0), kInf);
  // 1e-9999 underflows to 0.0; the default 1 shows the element was read and not treated as
  // missing.
  EXPECT_EQ(ReadJsonDouble(a, 3, 1), 0.0);
  EXPECT_EQ(ReadJsonInt(a, 4, 0), 5);
  EXPECT_EQ(ReadJsonString(root, "b", ""), "1e+9999");
  EXPECT_EQ(ReadJsonDouble(root, "c", 0), -kInf);
  EXPECT_TRUE(JsonMember(root, "c").hasComment(Json::commentAfterOnSameLine));
  EXPECT_EQ(ReadJsonDouble(root, "d", 0), kInf);

  ASSERT_TRUE(ParseJsonText("-1e+9999", &root, &errors));
  EXPECT_EQ(root.asDouble(), -kInf);

  // Error positions are those of the text as given.
  ASSERT_FALSE(ParseJsonText("[1e+9999, nope]", &root, &errors));
  // Counting from 1, column 11 is where nope starts in "[1e+9999, nope]".
  EXPECT_NE(errors.find("Line 1, Column 11"), std::string::npos) << errors;
}

TEST(JsonParse, SyntaxErrorLeavesRootAndReportsWhere) {
  struct Case {
    const char* name;
    std::string text;
  };
  // In every row the root must keep its earlier value "kept", so a failed parse never leaves a
  // partial document in it.
  const Case kCases[] = {
      {"empty", ""},
      {"missing brace", "{\"a\": 1"},
      {"bad token", "{\"a\": nope}"},
      {"nested too deeply", std::string(5000, '[')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Json::Value root("kept");
    std::string errors;
    EXPECT_FALSE(ParseJsonText(c.text, &root, &errors));
    EXPECT_FALSE(errors.empty());
    EXPECT_EQ(root, Json::Value("kept"));
  }
  Json::Value root;
  std::string errors;
  ASSERT_FALSE(ParseJsonText("{\n\"a\": nope}", &root, &errors));
  EXPECT_NE(errors.find("Line 2, Column"), std::string::npos) << errors;
}

// A text that fits in the memory left once, but not twice, fails the parse with a reason rather
// than ending the process.
TEST(JsonParse, ATextTooLargeForTheMemoryLeftFailsWithAReason) {
  if (!kMemoryLimitsHold) GTEST_SKIP() << "the sanitizers map more than a memory limit leaves";
  // The text is 64 MiB of blanks inside brackets, built before the child runs. The limit allows
  // only 32 MiB beyond what is mapped at that point, so a second full copy cannot fit.
  const std::string text = "[" + std::string(size_t{64} << 20, ' ') + "]";
  const auto limit = [] { return LimitMemoryToWhatIsMappedPlus(size_t{32} << 20); };
  const ChildRun run = RunInChild(limit, [&text](std::string* said) {
    Json::Value root("kept");
    const bool parsed = ParseJsonText(text, &root, said);
    return !parsed && root == Json::Value("kept");
  });
  // When the child cannot be run, the test is skipped with the reason instead of failing.
  if (!run.ran) GTEST_SKIP() << run.why;
  // A signal of 0 means the child was not killed; result holds the lambda's verdict, and said
  // holds the parse error text.
  EXPECT_EQ(run.signal, 0);
  EXPECT_TRUE(run.result);
  EXPECT_EQ(run.said, "the text does not fit in the memory left");
}

}  // namespace json_read_test
}  // namespace corvan
