/*
 * Tests EyeTransform reading, writing and round trips through two helpers: Read parses text and
 * calls FromJson, and Written returns the compact text of ToJson. The expected outputs list keys
 * in sorted order, as the writer emits them. The cases cover per-entry matrix defaults, the
 * main-distortion fill of colour records, float narrowing of scalars, shape errors, and styled
 * output read back.
 */
#include "corvanlib/config/eye_transform.h"

#include <gtest/gtest.h>

#include "corvanlib/json/json_read.h"
#include "corvanlib/json/json_write.h"
#include "testing/json/parse_json_or_fail.h"

namespace corvan {
namespace eye_transform_test {

EyeTransform Read(const std::string& text) {
  EyeTransform eye;
  eye.FromJson(ParseJsonOrFail(text));
  return eye;
}

std::string Written(const EyeTransform& eye) { return WriteJsonCompact(eye.ToJson()); }

TEST(EyeTransform, MatricesFallBackPerEntry) {
  // In intrinsics, row 0 has one entry, row 1 is null and row 2 holds a string, so most entries
  // take the identity fallback; eye_to_head has two rows, so its missing entries become 0.
  const EyeTransform eye = Read(R"({"intrinsics": [[2], null, [0, "x", 5]],
                                    "eye_to_head": [[0, 1, 0], [1, 0]]})");
  EXPECT_EQ(eye.intrinsics, (Matrix3f{2, 0, 0, 0, 1, 0, 0, 0, 5}));  // missing: identity
  EXPECT_TRUE(eye.eye_to_head_present);
  EXPECT_EQ(eye.eye_to_head, (Matrix3f{0, 1, 0, 1, 0, 0, 0, 0, 0}));  // missing: zero
  EXPECT_EQ(
      Written(eye),
      "{\"eye_to_head\":[[0,1,0],[1,0,0],[0,0,0]],\"intrinsics\":[[2,0,0],[0,1,0],[0,0,5]]}\n");

  // An explicit null eye_to_head counts as absent, so nothing differs from Reset and the output is
  // null.
  const EyeTransform plain = Read(R"({"eye_to_head": null})");
  EXPECT_FALSE(plain.eye_to_head_present);
  EXPECT_EQ(plain.eye_to_head, (Matrix3f{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(plain.intrinsics, (Matrix3f{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(Written(plain), "null\n");
}

TEST(EyeTransform, MainDistortionFillsEmptyColours) {
  struct Case {
    const char* name;
    const char* text;
    Distortion_Type red, blue;
    const char* written;
  };
  // In the second case the main is empty yet writes its type, so its unfilled colours are written
  // as null; in the last case, colours without a main are read but not written.
  const Case kCases[] = {
      {"main only: three equal records, written alone",
       R"({"distortion": {"type": "DISTORT_DPOLY3", "coeffs": [1, 0.5]}})", DISTORT_DPOLY3,
       DISTORT_DPOLY3, "{\"distortion\":{\"coeffs\":[1,0.5],\"type\":\"DISTORT_DPOLY3\"}}\n"},
      {"empty main leaves the colours empty",
       R"({"distortion": {"type": "DISTORT_POLY2_TANGENT"}})", DISTORT_NONE, DISTORT_NONE,
       "{\"distortion\":{\"type\":\"DISTORT_POLY2_TANGENT\"},\"distortion_blue\":null,"
       "\"distortion_red\":null}\n"},
      {"one colour given",
       R"({"distortion": {"type": "DISTORT_FOV1"}, "distortion_red": {"type": "DISTORT_FOV2"}})",
       DISTORT_FOV2, DISTORT_FOV1,
       "{\"distortion\":{\"type\":\"DISTORT_FOV1\"},\"distortion_blue\":{\"type\":\"DISTORT_FOV1\"}"
       ","
       "\"distortion_red\":{\"type\":\"DISTORT_FOV2\"}}\n"},
      {"colours without a main are not written", R"({"distortion_red": {"type": "DISTORT_FOV2"}})",
       DISTORT_FOV2, DISTORT_NONE, "null\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const EyeTransform eye = Read(c.text);
    EXPECT_EQ(eye.distortion_red.type, c.red);
    EXPECT_EQ(eye.distortion_blue.type, c.blue);
    EXPECT_EQ(Written(eye), c.written);
  }
  const EyeTransform eye =
      Read(R"({"distortion": {"type": "DISTORT_DPOLY3", "coeffs": [1, 0.5]}})");
  // The fill copies the whole record, coefficients included, not just the type.
  EXPECT_EQ(eye.distortion_red.coeffs, eye.distortion.coeffs);
  EXPECT_EQ(eye.distortion_blue.coeffs, eye.distortion.coeffs);
}

TEST(EyeTransform, ScalarsAsFloats) {
  const EyeTransform eye =
      Read(R"({"undistort_r2_cutoff": 1.3, "grow_for_undistort": 0.6, "panel_clocking": "x"})");
  // 1.3 is narrowed to float and written at float precision as 1.29999995; the string
  // panel_clocking falls back to 0 and is omitted.
  EXPECT_EQ(eye.undistort_r2_cutoff, 1.3f);
  EXPECT_EQ(eye.grow_for_undistort, 0.6f);
  EXPECT_EQ(eye.panel_clocking, 0.0f);
  EXPECT_EQ(Written(eye),
            "{\"grow_for_undistort\":0.600000024,\"undistort_r2_cutoff\":1.29999995}\n");
  EyeTransform clocked;
  clocked.panel_clocking = 0.5f;
  EXPECT_EQ(Written(clocked), "{\"panel_clocking\":0.5}\n");
}

TEST(EyeTransform, WrongShapesRaise) {
  // Each text gives the wrong kind for a matrix, a row, a distortion record or a coeffs list, or a
  // top-level value that is not an object.
  const char* const kTexts[] = {
      R"({"intrinsics": 5})",
      R"({"intrinsics": ["row"]})",
      R"({"eye_to_head": {"a": 1}})",
      R"({"eye_to_head": [[1, 0, 0], 7]})",
      R"({"distortion": 1})",
      R"({"distortion_blue": {"coeffs": "c"}})",
      "true",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    EyeTransform eye;
    EXPECT_THROW(eye.FromJson(ParseJsonOrFail(text)), JsonShapeError);
  }
}

TEST(EyeTransform, SurvivesWriteAndRead) {
  EyeTransform eye;
  eye.intrinsics = {0.9f, 0, -0.05f, 0, 0.8f, 0.01f, 0, 0, -1};
  eye.eye_to_head = {0.99f, 0, 0.1f, 0, 1, 0, -0.1f, 0, 0.99f};
  eye.eye_to_head_present = true;
  eye.distortion.type = DISTORT_DPOLY4_SCALED;
  eye.distortion.coeffs = {0.1, 0.2, 0.3};
  eye.distortion.center_x = 0.01;
  eye.distortion_red = eye.distortion;
  // red differs from the main only in r2max, so both colours are written and read back as explicit
  // records.
  eye.distortion_red.r2max = 9;
  eye.distortion_blue = eye.distortion;
  eye.grow_for_undistort = 0.6f;
  // The styled text goes back through the parser, and the two compact forms are compared, so one
  // write-read-write cycle must lose nothing.
  const EyeTransform back = Read(WriteJsonStyled(eye.ToJson()));
  EXPECT_EQ(back.intrinsics, eye.intrinsics);
  EXPECT_EQ(back.eye_to_head, eye.eye_to_head);
  EXPECT_EQ(back.distortion_red.r2max, 9.0);
  EXPECT_EQ(back.distortion_blue.coeffs, eye.distortion.coeffs);
  EXPECT_EQ(back.grow_for_undistort, 0.6f);
  EXPECT_EQ(Written(back), Written(eye));
}

}  // namespace eye_transform_test
}  // namespace corvan
