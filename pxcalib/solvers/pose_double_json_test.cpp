/*
 * Tests the seven-number JSON form of a pose: the written layout and digits, reads that fill
 * missing or wrong-kind elements with zero, an exact round trip through text, and the error for
 * values that are not arrays. Numbers flattens a pose in the array's order so that whole poses
 * compare in one check.
 */
#include "pxcalib/solvers/pose_double_json.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "corvanlib/json/json.h"

namespace corvan {
namespace pose_double_json_test {

std::array<double, 7> Numbers(const DoublePose& pose) {
  return {pose.q[0], pose.q[1], pose.q[2], pose.q[3], pose.p[0], pose.p[1], pose.p[2]};
}

// A parse failure is reported with its messages, but the test carries on with whatever root holds.
Json::Value Parse(const std::string& text) {
  Json::Value root;
  std::string errors;
  EXPECT_TRUE(ParseJsonText(text, &root, &errors)) << errors;
  return root;
}

TEST(PoseDoubleJson, WritesQuaternionThenTranslationWithSeventeenDigits) {
  DoublePose pose;
  pose.q = {0.1, 0.2, 0.3, 0.9};
  pose.p = {1.0, -2.0, 1e-9};
  // Starts as a string so that the checks below show the write replaces the old value outright and
  // returns that same object.
  Json::Value value("to be replaced");
  const Json::Value& returned = Json_WritePoseDouble(pose, &value);
  EXPECT_EQ(&returned, &value);
  EXPECT_EQ(WriteJsonCompact(value),
            "[0.10000000000000001,0.20000000000000001,0.29999999999999999,0.90000000000000002,"
            "1,-2,1.0000000000000001e-09]\n");
}

TEST(PoseDoubleJson, ReadsMissingAndWrongKindsAsZero) {
  struct Case {
    const char* name;
    const char* text;
    std::array<double, 7> numbers;
  };
  const Case kCases[] = {
      {"full", "[0.5, -0.5, 0.5, 0.5, 1.25, 2, -3]", {0.5, -0.5, 0.5, 0.5, 1.25, 2, -3}},
      {"three numbers", "[1, 2, 3]", {1, 2, 3, 0, 0, 0, 0}},
      {"empty", "[]", {0, 0, 0, 0, 0, 0, 0}},
      {"null", "null", {0, 0, 0, 0, 0, 0, 0}},
      {"wrong kinds", "[\"1\", null, [2], {}, 4, 5, 6, 7]", {0, 0, 0, 0, 4, 5, 6}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DoublePose pose;
    Json_ReadPoseDouble(Parse(c.text), &pose);
    EXPECT_EQ(Numbers(pose), c.numbers);
  }
}

// Seventeen significant digits make the text round trip bit-exact, so plain equality is used.
TEST(PoseDoubleJson, RoundTripIsExact) {
  DoublePose pose;
  pose.q = {1.0 / 3.0, -0.7071067811865476, 2.5e-5, 0.6};
  pose.p = {-9.9999999999999995e-08, 123.456, 0.0123};
  Json::Value value;
  Json_WritePoseDouble(pose, &value);
  DoublePose back;
  Json_ReadPoseDouble(Parse(WriteJsonCompact(value)), &back);
  EXPECT_EQ(Numbers(back), Numbers(pose));
}

TEST(PoseDoubleJson, AValueThatIsNoArrayIsAShapeError) {
  DoublePose pose;
  EXPECT_THROW(Json_ReadPoseDouble(Parse("{\"x\": 1}"), &pose), JsonShapeError);
  EXPECT_THROW(Json_ReadPoseDouble(Parse("7"), &pose), JsonShapeError);
}

}  // namespace pose_double_json_test
}  // namespace corvan
