/*
 * Checks TrackedCameraConfig defaults and Reset, where the pose is read from and in which form,
 * the angle rule for an identity head_from_camera, writing by layout, the axis-form round trip,
 * white-balance element defaults and the shapes that raise. ExpectPoseNear compares poses within a
 * tolerance after matching the quaternion sign, since axis-form reading goes through double and
 * can return either sign.
 */
#include "corvanlib/config/tracked_camera_config.h"

#include <cmath>

#include <gtest/gtest.h>

#include "corvanlib/json/json_read.h"
#include "corvanlib/json/json_write.h"
#include "testing/json/parse_json_or_fail.h"

namespace corvan {
namespace tracked_camera_config_test {

// Poses read from axes pass through double and back; q and -q are the same rotation.
void ExpectPoseNear(const FloatPose& actual, const FloatPose& expected, float tolerance = 1e-6f) {
  // A negative dot product means the quaternions point opposite ways, so actual is flipped before
  // comparing. Example: actual (0, 0, -h, -h) against expected (0, 0, h, h) gives -1 and is
  // compared as (0, 0, h, h).
  const float sign = actual.q[0] * expected.q[0] + actual.q[1] * expected.q[1] +
                                 actual.q[2] * expected.q[2] + actual.q[3] * expected.q[3] <
                             0
                         ? -1.0f
                         : 1.0f;
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(sign * actual.q[i], expected.q[i], tolerance) << i;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual.p[i], expected.p[i], tolerance) << i;
}

TEST(TrackedCameraConfig, DefaultsAndReset) {
  TrackedCameraConfig camera;
  EXPECT_EQ(camera.extrinsics.q, (std::array<float, 4>{-0.21644f, 0, 0, 0.976296f}));
  EXPECT_EQ(camera.extrinsics.p, (Vec3f{0, -0.038178f, -0.074294f}));
  EXPECT_EQ(camera.white_balance, (std::array<float, 4>{1, 1, 1, 1}));
  // -25 degrees about x
  EXPECT_NEAR(2.0 * std::atan2(camera.extrinsics.q[0], camera.extrinsics.q[3]) * 180.0 / M_PI,
              -25.0, 1e-3);

  camera.name = "left";
  camera.white_balance[2] = 2.0f;
  camera.intrinsics.width = 640;
  // The identity replaces the default, so the check below proves that Reset restores
  // kDefaultExtrinsics.
  camera.extrinsics = FloatPose();
  camera.Reset();
  EXPECT_EQ(camera.name, "");
  EXPECT_EQ(camera.white_balance[2], 1.0f);
  EXPECT_EQ(camera.intrinsics.width, 0);
  EXPECT_EQ(camera.extrinsics.q, TrackedCameraConfig::kDefaultExtrinsics.q);

  FloatPose copy;
  camera.GetExtrinsics(&copy);
  EXPECT_EQ(copy.p, TrackedCameraConfig::kDefaultExtrinsics.p);
  // A null target is accepted and nothing is written.
  camera.GetExtrinsics(nullptr);  // nothing to copy into
}

TEST(TrackedCameraConfig, PoseComesFromEitherKeyInEitherForm) {
  // h = sqrt(0.5), so (0, 0, h, h) is a 90 degree turn about z, which carries the x axis onto y.
  const float h = std::sqrt(0.5f);
  FloatPose quarter_turn_about_z;  // x axis to y
  quarter_turn_about_z.q = {0, 0, h, h};
  quarter_turn_about_z.p = {0.1f, 0.2f, 0.3f};
  struct Case {
    const char* name;
    const char* text;
    FloatPose pose;
  };
  // A plus_x of length 2 gives the same pose as length 1. Parallel plus_x and plus_z fail and give
  // the identity; under "extrinsics" the yaw is then ignored. A head_from_camera with only a
  // position fails to the identity, so the angle rule sets the fixed position. An object without
  // axis keys, a scalar or no pose key leaves the default.
  const Case kCases[] = {
      {"extrinsics as 7 numbers",
       R"({"extrinsics": [0, 0, 0.70710677, 0.70710677, 0.1, 0.2, 0.3]})", quarter_turn_about_z},
      {"extrinsics as axes",
       R"({"extrinsics": {"position": [0.1, 0.2, 0.3], "plus_x": [0, 2, 0],
           "plus_z": [0, 0, 1]}})",
       quarter_turn_about_z},
      {"extrinsics before head_from_camera",
       R"({"extrinsics": [0, 0, 0.70710677, 0.70710677, 0.1, 0.2, 0.3],
           "head_from_camera": [0, 0, 0, 1, 5, 5, 5]})",
       quarter_turn_about_z},
      {"head_from_camera as axes",
       R"({"head_from_camera": {"position": [0.1, 0.2, 0.3], "plus_x": [0, 1, 0],
           "plus_z": [0, 0, 1]}})",
       quarter_turn_about_z},
      {"extrinsics axes that fail give the identity",
       R"({"extrinsics": {"plus_x": [1, 0, 0], "plus_z": [1, 0, 0]}, "yaw": 1})", FloatPose()},
      {"head_from_camera axes that fail give the identity, then the angle rule",
       R"({"head_from_camera": {"position": [1, 2, 3]}})",
       FloatPose{{0, 0, 0, 1}, {0.03252238f, 0, -0.05f}}},
      {"head_from_camera object without axis keys keeps the default",
       R"({"head_from_camera": {"yaw": 1}, "yaw": 1})", TrackedCameraConfig::kDefaultExtrinsics},
      {"a scalar pose is ignored", R"({"extrinsics": 4})", TrackedCameraConfig::kDefaultExtrinsics},
      {"no pose key", R"({"yaw": 0.5})", TrackedCameraConfig::kDefaultExtrinsics},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TrackedCameraConfig camera;
    camera.FromJson(ParseJsonOrFail(c.text));
    // The default tolerance of 1e-6 applies.
    ExpectPoseNear(camera.extrinsics, c.pose);
  }
}

TEST(TrackedCameraConfig, IdentityHeadFromCameraIsBuiltFromAngles) {
  struct Case {
    const char* name;
    float yaw, roll, pitch;
    // Checking where x lands tests each angle's axis without depending on quaternion sign.
    Vec3d x_axis;  // where the camera's own x axis points
  };
  const Case kCases[] = {
      {"yaw alone turns about z", 0.5f, 0, 0, {std::cos(0.5), std::sin(0.5), 0}},
      {"pitch alone turns about y", 0, 0, 0.5f, {std::cos(0.5), 0, -std::sin(0.5)}},
      {"roll alone keeps x", 0, 0.5f, 0, {1, 0, 0}},
      {"no angles", 0, 0, 0, {1, 0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The identity head_from_camera as 7 numbers triggers the angle rule; angles of 0 are left out
    // so missing keys read as 0.
    Json::Value object = ParseJsonOrFail(R"({"head_from_camera": [0, 0, 0, 1, 0, 0, 0]})");
    if (c.yaw != 0) object["yaw"] = c.yaw;
    if (c.roll != 0) object["roll"] = c.roll;
    if (c.pitch != 0) object["pitch"] = c.pitch;
    TrackedCameraConfig camera;
    camera.FromJson(object);
    const FloatPose& pose = camera.extrinsics;
    EXPECT_EQ(pose.p, (Vec3f{0.03252238f, 0, -0.05f}));
    const double x = pose.q[0], y = pose.q[1], z = pose.q[2], w = pose.q[3];
    // The first column of the quaternion's rotation matrix, the image of unit x. Yaw 0.5 gives
    // (cos 0.5, sin 0.5, 0) and pitch 0.5 about y gives (cos 0.5, 0, -sin 0.5); roll about x
    // leaves x fixed.
    const Vec3d x_axis = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x_axis[i], c.x_axis[i], 1e-6) << i;
  }

  // Hamilton order qz(yaw) * qy(pitch) * qx(roll): roll is applied first.
  TrackedCameraConfig camera;
  // With yaw 0.3, roll 0.2 and pitch 0.1 the half angles are 0.15, 0.1 and 0.05, and the expected
  // quaternion expands the product below term by term.
  camera.FromJson(ParseJsonOrFail(
      R"({"head_from_camera": [0, 0, 0, 1, 0, 0, 0], "yaw": 0.3, "roll": 0.2, "pitch": 0.1})"));
  const float sy = std::sin(0.15f), cy = std::cos(0.15f), sr = std::sin(0.1f), cr = std::cos(0.1f),
              sp = std::sin(0.05f), cp = std::cos(0.05f);
  // (cy + sy k)(cp + sp j)(cr + sr i)
  const float x = cy * cp * sr - sy * sp * cr, y = cy * sp * cr + sy * cp * sr,
              z = sy * cp * cr - cy * sp * sr, w = cy * cp * cr + sy * sp * sr;
  EXPECT_NEAR(camera.extrinsics.q[0], x, 1e-7f);
  EXPECT_NEAR(camera.extrinsics.q[1], y, 1e-7f);
  EXPECT_NEAR(camera.extrinsics.q[2], z, 1e-7f);
  EXPECT_NEAR(camera.extrinsics.q[3], w, 1e-7f);
}

TEST(TrackedCameraConfig, WritesByLayoutAndLeavesDefaultsOut) {
  TrackedCameraConfig camera;
  // Only width and height of the intrinsics are given; the written intrinsics still lists every
  // field, with distort as null.
  camera.FromJson(ParseJsonOrFail(R"({"name": "left", "intrinsics": {"width": 4, "height": 2},
      "extrinsics": [0, 0, 0, 1, 0.25, 0, -0.5], "white_balance": [1, 1.1, 1, 1]})"));
  // Layout 1 writes the pose as 7 numbers under "head_from_camera"; 1.1 is written at float
  // precision as 1.10000002, and the empty cal_method is left out.
  EXPECT_EQ(WriteJsonCompact(camera.ToJson(1)),
            "{\"head_from_camera\":[0,0,0,1,0.25,0,-0.5],\"intrinsics\":{\"center_x\":0,"
            "\"center_y\":0,\"distort\":null,\"focal_x\":0,\"focal_y\":0,\"height\":2,"
            "\"interface\":\"\",\"width\":4},\"name\":\"left\","
            "\"white_balance\":[1,1.10000002,1,1]}\n");
  // Layout 2 writes axis form; the identity rotation gives plus_x (1, 0, 0) and plus_z (0, 0, 1),
  // with the position unchanged.
  const Json::Value axes = camera.ToJson(2);
  EXPECT_FALSE(axes.isMember("head_from_camera"));
  EXPECT_EQ(WriteJsonCompact(axes["extrinsics"]),
            "{\"plus_x\":[1,0,0],\"plus_z\":[0,0,1],\"position\":[0.25,0,-0.5]}\n");

  // An all-ones balance is left out again, a non-empty cal_method is written, and layout 0 writes
  // like layout 1.
  camera.white_balance = {1, 1, 1, 1};
  camera.cal_method = "checkerboard";
  const Json::Value json = camera.ToJson(0);
  EXPECT_FALSE(json.isMember("white_balance"));
  EXPECT_EQ(json["cal_method"].asString(), "checkerboard");
  EXPECT_TRUE(json.isMember("head_from_camera"));
}

TEST(TrackedCameraConfig, AxisFormReadsBackTheSamePose) {
  TrackedCameraConfig camera;
  camera.name = "right";
  // 0.01 + 0.09 + 0.04 + 0.86 = 1.
  camera.extrinsics.q = {0.1f, -0.3f, 0.2f, 0.9273618f};  // unit length
  camera.extrinsics.p = {0.031f, -0.002f, -0.07f};
  camera.white_balance = {0.9f, 1.0f, 1.05f, 1.0f};
  TrackedCameraConfig back;
  // The axis form passes through double, so the pose is compared within tolerance and up to sign.
  back.FromJson(camera.ToJson(2));
  ExpectPoseNear(back.extrinsics, camera.extrinsics);
  // White balance is written as numbers, not through axes, and reads back exactly.
  EXPECT_EQ(back.white_balance, camera.white_balance);
  EXPECT_EQ(back.name, "right");
}

TEST(TrackedCameraConfig, WhiteBalanceReadsElementsWithDefaultOne) {
  TrackedCameraConfig camera;
  // The text "x" reads as the default 1, null reads as 0, and the missing fourth element is 1.
  camera.FromJson(ParseJsonOrFail(R"({"white_balance": [0.5, "x", null]})"));
  EXPECT_EQ(camera.white_balance, (std::array<float, 4>{0.5f, 1.0f, 0.0f, 1.0f}));
}

TEST(TrackedCameraConfig, WrongShapesRaise) {
  // A top-level number, numeric intrinsics, a white balance given as an object or a number, and a
  // text distort inside intrinsics each raise.
  for (const char* text : {"3", R"({"intrinsics": 1})", R"({"white_balance": {"a": 1}})",
                           R"({"white_balance": 2})", R"({"intrinsics": {"distort": "x"}})"}) {
    SCOPED_TRACE(text);
    TrackedCameraConfig camera;
    EXPECT_THROW(camera.FromJson(ParseJsonOrFail(text)), JsonShapeError);
  }
}

}  // namespace tracked_camera_config_test
}  // namespace corvan
