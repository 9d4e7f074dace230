/*
 * Tests the Distortion_Type name conversions and the reading, writing and emptiness of
 * DistortionParams. Name lookups are checked for case, exact length and a round trip over every
 * table index. A fixture records each assertion report to check an out-of-range type. The write
 * cases parse a text first and compare the compact output, so each one covers FromJson defaults
 * and ToJson omissions together.
 */
#include "corvanlib/config/distortion.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvanlib/json/json_read.h"
#include "corvanlib/json/json_write.h"
#include "corvanlib/platform/assert_handler.h"
#include "testing/json/parse_json_or_fail.h"

namespace corvan {
namespace distortion_test {

TEST(DistortionType, NamesMatchWithoutRegardToCase) {
  struct Case {
    const char* text;
    Distortion_Type type;
  };
  // The last four cases map to DISTORT_NONE: a trailing space, a missing final letter, the enum
  // number as text and the empty string each differ from every name in length or letters.
  const Case kCases[] = {
      {"DISTORT_FTHETA", DISTORT_FTHETA},
      {"distort_ftheta", DISTORT_FTHETA},
      {"Distort_Extended_FTheta", DISTORT_EXTENDED_FTHETA},
      {"DISTORT__COUNT", DISTORT__COUNT},
      {"DISTORT_POLY2_TANGENT", DISTORT_POLY2_TANGENT},
      {"DISTORT_FTHETA ", DISTORT_NONE},
      {"DISTORT_FTHET", DISTORT_NONE},
      {"15", DISTORT_NONE},
      {"", DISTORT_NONE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DistortionTypeFromString(c.text), c.type);
  }
  // The 14-character string holds a NUL after a valid name; the size check keeps it from matching
  // DISTORT_FOV1.
  EXPECT_EQ(DistortionTypeFromString(std::string("DISTORT_FOV1\0x", 14)), DISTORT_NONE);
  // The range includes DISTORT__COUNT, which has a table entry of its own.
  for (int i = 0; i <= DISTORT__COUNT; ++i) {
    const Distortion_Type type = static_cast<Distortion_Type>(i);
    EXPECT_EQ(DistortionTypeFromString(DistortionTypeToString(type)), type);
  }
}

class DistortionReportTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each report is stored as "file:line message", the form compared below; the listener is
    // registered under this so TearDown can remove it.
    AssertHandler::Get()->AddListener(
        [this](const char* message, const char* file, int32_t line, bool, void*, bool*) {
          reports_.push_back(std::string(file) + ":" + std::to_string(line) + " " + message);
        },
        this);
  }
  void TearDown() override { AssertHandler::Get()->RemoveListeners(this); }

  std::vector<std::string> reports_;
};

TEST_F(DistortionReportTest, UnknownTypeIsReportedAndWrittenAsUnknown) {
  DistortionParams params;
  // 19 is past DISTORT__COUNT and outside the name table, so ToJson reports once and writes
  // "Unknown".
  params.type = static_cast<Distortion_Type>(19);
  const Json::Value json = params.ToJson();
  EXPECT_EQ(ReadJsonString(json, "type", ""), "Unknown");
  EXPECT_EQ(reports_,
            std::vector<std::string>{"distortion:34 Missing String for Distortion_Type (19)"});
  // A valid type adds no second report.
  EXPECT_EQ(DistortionTypeToString(DISTORT_FOV2), "DISTORT_FOV2");
  EXPECT_EQ(reports_.size(), 1u);
}

TEST(DistortionParams, ReadsEveryMember) {
  DistortionParams params;
  params.coeffs[15] = 9;  // overwritten: FromJson sets every member
  params.FromJson(
      ParseJsonOrFail(R"({"type": "distort_dpoly3", "r2max": 2.5, "center_x": 0.1, "center_y": -0.2,
                            "coeffs": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17]})"));
  EXPECT_EQ(params.type, DISTORT_DPOLY3);
  EXPECT_EQ(params.r2max, 2.5);
  EXPECT_EQ(params.center_x, 0.1);
  EXPECT_EQ(params.center_y, -0.2);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(params.coeffs[i], i + 1);  // the 17th is ignored

  // A null value reads like an empty object, so every member returns to its default, including the
  // coefficients set above.
  params.FromJson(Json::Value());
  EXPECT_EQ(params.type, DISTORT_NONE);
  EXPECT_EQ(params.r2max, 16.0);
  EXPECT_EQ(params.coeffs, (std::array<double, 16>{}));

  // Wrong kinds fall back one entry at a time: null and "x" become 0, while 0.5 at index 2 is
  // still read.
  params.FromJson(ParseJsonOrFail(R"({"type": 15, "r2max": "big", "coeffs": [null, "x", 0.5]})"));
  EXPECT_EQ(params.type, DISTORT_NONE);  // a number reads as "15", which names nothing
  EXPECT_EQ(params.r2max, 16.0);
  EXPECT_EQ(params.coeffs[2], 0.5);

  // Wrong shapes throw instead of falling back: here a non-array coeffs and a non-object value.
  EXPECT_THROW(params.FromJson(ParseJsonOrFail(R"({"coeffs": 3})")), JsonShapeError);
  EXPECT_THROW(params.FromJson(ParseJsonOrFail("[1]")), JsonShapeError);
}

TEST(DistortionParams, WritesOnlyWhatDiffersFromCleared) {
  struct Case {
    const char* name;
    const char* text;  // read, then written compactly
    const char* written;
  };
  // r2max is a double, so 16.1 is written with 17 significant digits as 16.100000000000001.
  const Case kCases[] = {
      {"cleared", "{}", "null\n"},
      {"type in any case", R"({"type": "distort_ftheta"})", "{\"type\":\"DISTORT_FTHETA\"}\n"},
      {"r2max within 1e-5 of 16", R"({"r2max": 16.000001})", "null\n"},
      {"r2max beyond", R"({"r2max": 16.1})", "{\"r2max\":16.100000000000001}\n"},
      {"both centres when one is set", R"({"center_y": 0.5})",
       "{\"center_x\":0,\"center_y\":0.5}\n"},
      {"coefficients up to the last non-zero", R"({"coeffs": [0.5, 0, 0.25, 0, 0]})",
       "{\"coeffs\":[0.5,0,0.25]}\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DistortionParams params;
    params.FromJson(ParseJsonOrFail(c.text));
    EXPECT_EQ(WriteJsonCompact(params.ToJson()), c.written);
  }
}

TEST(DistortionParams, EmptyMeansNoneOrAZeroPoly2Tangent) {
  DistortionParams params;
  EXPECT_TRUE(params.IsEmpty());
  params.type = DISTORT_POLY2_TANGENT;
  params.r2max = 3;  // plays no part
  EXPECT_TRUE(params.IsEmpty());
  params.center_x = 0.1;
  EXPECT_FALSE(params.IsEmpty());
  params.center_x = 0;
  // Any non-zero coefficient, however small, makes the record non-empty.
  params.coeffs[7] = 1e-9;
  EXPECT_FALSE(params.IsEmpty());
  params.Clear();
  // After Clear, a type other than NONE or POLY2_TANGENT is non-empty even when all its data is
  // zero.
  params.type = DISTORT_POLY3;
  EXPECT_FALSE(params.IsEmpty());
}

}  // namespace distortion_test
}  // namespace corvan
