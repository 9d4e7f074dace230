/*
 * Checks how the IMU calibration reads JSON against a table of inputs, and how it writes with and
 * without force. Also checks a read-write-read of a zero acc_scale and the errors raised on
 * wrongly shaped input.
 */
#include "corvanlib/config/imu_calibration.h"

#include <gtest/gtest.h>

#include "corvanlib/json/json_read.h"
#include "corvanlib/json/json_write.h"
#include "testing/json/parse_json_or_fail.h"

namespace corvan {
namespace imu_calibration_test {

TEST(ImuCalibration, ReadsThePresentMembers) {
  struct Case {
    const char* name;
    const char* text;
    Vec3f gyro_bias, gyro_scale, acc_bias, acc_scale;
  };
  // Each case lists the four members expected after reading, and absent members must come out at
  // the defaults. In the last case, the one-element array fills x and leaves y and z at 0. The
  // null acc_scale counts as present, so it reads as (0, 0, 0) rather than keeping (1, 1, 1).
  const Case kCases[] = {
      {"empty", "{}", {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}},
      {"null", "null", {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}},
      {"all four",
       R"({"gyro_bias": [0.1, 0.2, 0.3], "gyro_scale": [1.1, 1, 0.9],
           "acc_bias": [-0.05, 0, 0.05], "acc_scale": [0.99, 1.01, 1]})",
       {0.1f, 0.2f, 0.3f},
       {1.1f, 1, 0.9f},
       {-0.05f, 0, 0.05f},
       {0.99f, 1.01f, 1}},
      {"zero gyro scale becomes one",
       R"({"gyro_scale": [0, 0, 0]})",
       {0, 0, 0},
       {1, 1, 1},
       {0, 0, 0},
       {1, 1, 1}},
      {"zero acc scale stays",
       R"({"acc_scale": [0, 0, 0]})",
       {0, 0, 0},
       {1, 1, 1},
       {0, 0, 0},
       {0, 0, 0}},
      {"short and null vectors",
       R"({"gyro_bias": [5], "acc_scale": null})",
       {5, 0, 0},
       {1, 1, 1},
       {0, 0, 0},
       {0, 0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ImuCalibration imu;
    imu.gyro_bias = {7, 7, 7};  // FromJson starts from the defaults
    EXPECT_TRUE(imu.FromJson(ParseJsonOrFail(c.text)));
    EXPECT_EQ(imu.gyro_bias, c.gyro_bias);
    EXPECT_EQ(imu.gyro_scale, c.gyro_scale);
    EXPECT_EQ(imu.acc_bias, c.acc_bias);
    EXPECT_EQ(imu.acc_scale, c.acc_scale);
  }
}

// The zero-scales case writes null: both scales are zero and neither bias differs from zero, so no
// member is written.
TEST(ImuCalibration, WritesWhatDiffersFromTheDefaults) {
  ImuCalibration changed;
  changed.gyro_bias = {0.1f, 0, 0};
  changed.acc_scale = {1, 1, 1.5f};
  ImuCalibration zero_scales;
  zero_scales.gyro_scale = {0, 0, 0};
  zero_scales.acc_scale = {0, 0, 0};
  struct Case {
    const char* name;
    ImuCalibration imu;
    bool force;
    const char* text;
  };
  // Object keys come out in sorted order, and the float 0.1f widens to 0.100000001 when written.
  const Case kCases[] = {
      {"defaults", ImuCalibration(), false, "null\n"},
      {"defaults forced", ImuCalibration(), true,
       "{\"acc_bias\":[0,0,0],\"acc_scale\":[1,1,1],\"gyro_bias\":[0,0,0],\"gyro_scale\":[1,1,1]}"
       "\n"},
      {"changed", changed, false, "{\"acc_scale\":[1,1,1.5],\"gyro_bias\":[0.100000001,0,0]}\n"},
      {"zero scales are left out", zero_scales, false, "null\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WriteJsonCompact(c.imu.ToJson(c.force)), c.text);
  }
}

// A zero acc_scale is kept on reading but not written. The second read therefore finds no member
// and starts from (1, 1, 1).
TEST(ImuCalibration, ZeroAccScaleReadsBackAsOne) {
  ImuCalibration imu;
  imu.FromJson(ParseJsonOrFail(R"({"acc_scale": [0, 0, 0]})"));
  ImuCalibration back;
  back.FromJson(ParseJsonOrFail(WriteJsonStyled(imu.ToJson(false))));
  EXPECT_EQ(back.acc_scale, (Vec3f{1, 1, 1}));
}

TEST(ImuCalibration, MemberOfTheWrongShapeRaises) {
  ImuCalibration imu;
  // A member that is a number and a top level that is an array both raise.
  EXPECT_THROW(imu.FromJson(ParseJsonOrFail(R"({"gyro_bias": 5})")), JsonShapeError);
  EXPECT_THROW(imu.FromJson(ParseJsonOrFail("[1, 2]")), JsonShapeError);
}

}  // namespace imu_calibration_test
}  // namespace corvan
