/*
 * Checks the pose and vector JSON readers and writers against literal JSON text and compact
 * output. It also checks that both forms round-trip: a float pose written as an array and read
 * back is bit-identical, and an axis-form pose loaded and saved again gives the same text.
 * ParseJsonOrFail builds the inputs, and WriteJsonCompact or WriteJsonStyled turn values into text
 * for comparison.
 */
#include "corvanlib/config/pose_json.h"

#include <array>
#include <climits>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "corvanlib/json/json_read.h"
#include "corvanlib/json/json_write.h"
#include "testing/json/parse_json_or_fail.h"

namespace corvan {
namespace pose_json_test {

TEST(PoseJson, ReadsElementsWithDefaultZero) {
  struct Case {
    const char* name;
    const char* text;
    std::array<float, 4> q;
    Vec3f p;
  };
  // "five elements" leaves position y and z at the default 0. In the mixed case the expectations
  // read true as 1, read the string, null, array, object and false as 0, and read 2 as 2. "null"
  // reads every element as 0, so even w is 0: the default pose is overwritten, not kept.
  const Case kCases[] = {
      {"seven numbers",
       "[0.1, 0.2, 0.3, 0.9, 1, -2, 3.5]",
       {0.1f, 0.2f, 0.3f, 0.9f},
       {1, -2, 3.5f}},
      {"not normalised", "[0, 0, 0, 2, 0, 0, 0]", {0, 0, 0, 2}, {0, 0, 0}},
      {"five elements", "[0, 0, 0, 1, 4.25]", {0, 0, 0, 1}, {4.25f, 0, 0}},
      {"wrong kinds read as 0", "[\"a\", null, [1], true, {}, 2, false]", {0, 0, 0, 1}, {0, 2, 0}},
      {"null", "null", {0, 0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FloatPose pose;
    PoseFromJson(&pose, ParseJsonOrFail(c.text));
    EXPECT_EQ(pose.q, c.q);
    EXPECT_EQ(pose.p, c.p);
  }
}

TEST(PoseJson, ValueThatIsNotAnArrayRaises) {
  FloatPose pose;
  Vec3f vf;
  Vec3d vd;
  std::array<float, 4> quat;
  // A number, a string and an object each raise from all four readers; null does not, as the
  // "null" case above shows.
  for (const char* text : {"5", "\"x\"", "{\"a\": 1}"}) {
    SCOPED_TRACE(text);
    const Json::Value value = ParseJsonOrFail(text);
    EXPECT_THROW(PoseFromJson(&pose, value), JsonShapeError);
    EXPECT_THROW(QuatFromJson(&quat, value), JsonShapeError);
    EXPECT_THROW(Vec3fFromJson(&vf, value), JsonShapeError);
    EXPECT_THROW(Vec3dFromJson(&vd, value), JsonShapeError);
  }
}

TEST(PoseJson, VectorsFromAFirstIndex) {
  const Json::Value array = ParseJsonOrFail("[0.1, 1, 2, 3, 4]");
  struct Case {
    int32_t first;
    Vec3d expected;
  };
  // Against [0.1, 1, 2, 3, 4]: first 3 reaches past the end, so the third value is 0. First -1
  // reads a missing element as 0, then 0.1 and 1. A first near either end of int32_t reads only
  // missing elements, all 0.
  const Case kCases[] = {
      {0, {0.1, 1, 2}},           {2, {2, 3, 4}},        {3, {3, 4, 0}}, {-1, {0, 0.1, 1}},
      {INT32_MAX - 1, {0, 0, 0}}, {INT32_MIN, {0, 0, 0}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.first);
    Vec3d vd;
    Vec3dFromJson(&vd, array, c.first);
    EXPECT_EQ(vd, c.expected);  // doubles stay doubles: 0.1 exactly
    Vec3f vf;
    Vec3fFromJson(&vf, array, c.first);
    // The float reader gives the double result narrowed, so 0.1 becomes 0.1f.
    EXPECT_EQ(vf, (Vec3f{static_cast<float>(c.expected[0]), static_cast<float>(c.expected[1]),
                         static_cast<float>(c.expected[2])}));
  }
  std::array<float, 4> quat;
  // QuatFromJson starts at element 0 and takes four.
  QuatFromJson(&quat, array);
  EXPECT_EQ(quat, (std::array<float, 4>{0.1f, 1, 2, 3}));
}

TEST(PoseJson, WritesFloatsWithNineDigitsAndDoublesWithSeventeen) {
  FloatPose pose;
  pose.q = {0, 0, 0.707106769f, 0.707106769f};
  pose.p = {0.1f, -2, 90};
  struct Case {
    const char* name;
    Json::Value value;
    const char* text;
  };
  Json::Value target = ParseJsonOrFail("[7, 8]");
  // Writing from index 3 into a two-element array pads index 2 with null. The target is changed in
  // place, and the return value is a copy with the same contents.
  Json::Value returned = Vec3dToJson({0.1, 2, 3}, &target, 3);
  // Nine significant digits print 0.1f as 0.100000001, and seventeen print the double 0.1 as
  // 0.10000000000000001.
  const Case kCases[] = {
      {"pose", PoseToJson(pose), "[0,0,0.707106769,0.707106769,0.100000001,-2,90]\n"},
      {"float vector", Vec3fToJson({0.1f, 0, -1.5f}), "[0.100000001,0,-1.5]\n"},
      {"double vector", Vec3dToJson({0.1, 0, -1.5}), "[0.10000000000000001,0,-1.5]\n"},
      {"into a target", target, "[7,8,null,0.10000000000000001,2,3]\n"},
      {"copy of the target", returned, "[7,8,null,0.10000000000000001,2,3]\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WriteJsonCompact(c.value), c.text);
  }
  Json::Value null_target;
  // A null target becomes an array filled from index 0.
  Vec3fToJson({1, 2, 3}, &null_target);
  EXPECT_EQ(WriteJsonCompact(null_target), "[1,2,3]\n");
}

TEST(PoseJson, FloatPoseSurvivesWriteAndRead) {
  FloatPose pose;
  pose.q = {0.123456789f, -0.5f, 1e-7f, 0.987654321f};
  pose.p = {1234.5678f, -3.3333333f, 0.3f};
  FloatPose back;
  // Nine significant digits are enough for any float to read back to the same bits, so the
  // comparison is exact.
  PoseFromJson(&back, ParseJsonOrFail(WriteJsonStyled(PoseToJson(pose))));
  EXPECT_EQ(back.q, pose.q);
  EXPECT_EQ(back.p, pose.p);
}

TEST(PoseJson, AxisFormGivesThePoseItsOwnAxes) {
  const double h = std::sqrt(0.5);
  struct Case {
    const char* name;
    FloatPose pose;
    const char* text;
  };
  // Keys come out in alphabetical order; the identity gives plus_x (1,0,0) and plus_z (0,0,1).
  const Case kCases[] = {
      {"identity", FloatPose(), "{\"plus_x\":[1,0,0],\"plus_z\":[0,0,1],\"position\":[0,0,0]}\n"},
      // The axes are those of the unit quaternion that rounds to the stored floats, not of
      // the floats themselves (a little short of unit length).
      {"quarter turn about z",
       FloatPose{{0, 0, static_cast<float>(h), static_cast<float>(h)}, {0.1f, 0, 0}},
       "{\"plus_x\":[2.2204460492503131e-16,0.99999999999999978,0],"
       "\"plus_z\":[0,0,1],\"position\":[0.10000000149011612,0,0]}\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WriteJsonCompact(PoseToJsonAxes(c.pose)), c.text);
  }
}

TEST(PoseJson, ReadsAPoseGivenEitherWay) {
  FloatPose untouched;
  untouched.p = {9, 9, 9};
  struct Case {
    const char* name;
    const char* text;
    FloatPose pose;
  };
  // plus_x (-1,0,0) with plus_z (0,0,-1) is a half turn about y, and the sign of (0,-1,0,0) is
  // compared as it stands. plus_x (0,5,0) shows the length of an axis does not matter. When the
  // axes fail, the position is dropped too and the whole pose becomes the identity. Values that
  // are neither an array nor an axis object keep the (9,9,9) position.
  const Case kCases[] = {
      {"array", "[0, 0, 0, 1, 1, 2, 3]", FloatPose{{0, 0, 0, 1}, {1, 2, 3}}},
      {"axes", R"({"position": [1, 2, 3], "plus_x": [-1, 0, 0], "plus_z": [0, 0, -1]})",
       FloatPose{{0, -1, 0, 0}, {1, 2, 3}}},  // a half turn about y
      {"axes, x along y", R"({"plus_x": [0, 5, 0], "plus_z": [0, 0, 1]})",
       FloatPose{{0, 0, static_cast<float>(std::sqrt(0.5)), static_cast<float>(std::sqrt(0.5))},
                 {0, 0, 0}}},
      {"only a position: the axes fail, identity", R"({"position": [1, 2, 3]})", FloatPose()},
      {"axes not perpendicular", R"({"plus_x": [1, 0, 0], "plus_z": [0.1, 0, 1]})", FloatPose()},
      {"object without axis keys", R"({"yaw": 1})", untouched},
      {"number", "7", untouched},
      {"null", "null", untouched},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FloatPose pose = untouched;
    PoseFromJsonAxes(&pose, ParseJsonOrFail(c.text));
    // Quaternions within 1e-7, positions exactly.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(pose.q[i], c.pose.q[i], 1e-7f) << i;
    EXPECT_EQ(pose.p, c.pose.p);
  }
  FloatPose pose;
  // An axis member of the wrong kind raises.
  EXPECT_THROW(PoseFromJsonAxes(&pose, ParseJsonOrFail(R"({"plus_x": {"a": 1}})")), JsonShapeError);
}

TEST(PoseJson, AxisFormRoundTripsAnyRotation) {
  std::mt19937 rng(11);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  for (int trial = 0; trial < 50; ++trial) {
    FloatPose pose;
    float length = 0;
    // Four normal samples scaled to unit length give a rotation with no preferred direction; the
    // fixed seed repeats the same 50 rotations on every run.
    for (float& c : pose.q) {
      c = normal(rng);
      length += c * c;
    }
    for (float& c : pose.q) c /= std::sqrt(length);
    pose.p = {normal(rng), normal(rng), normal(rng)};
    const FloatPose back = PoseFromJsonAxisObject(PoseToJsonAxes(pose));
    // q and -q are the same rotation, so back is flipped onto the side of pose.q before comparing.
    const float sign = pose.q[0] * back.q[0] + pose.q[1] * back.q[1] + pose.q[2] * back.q[2] +
                                   pose.q[3] * back.q[3] <
                               0
                           ? -1.0f
                           : 1.0f;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(sign * back.q[i], pose.q[i], 1e-6f) << trial;
    // Positions must be exact: each float is written as a 17-digit double and narrows back to the
    // same float.
    EXPECT_EQ(back.p, pose.p);
  }
}

// A pose read from axes is written with axes that read back as the very same floats, so a file
// saved, loaded and saved again is the same text. Axes made from the floats as they stand read
// back, for over a quarter of all rotations, a float away in some component, and back again on
// the next load, for ever.
TEST(PoseJson, AxisFormReadsBackAsTheSameFloats) {
  std::mt19937 rng(5);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (int trial = 0; trial < 2000; ++trial) {
    SCOPED_TRACE(trial);
    Json::Value axes;
    for (const char* key : {"plus_x", "plus_z"}) {
      for (int i = 0; i < 3; ++i) axes[key].append(normal(rng));
    }
    // Make plus_z perpendicular to plus_x, as a file's axes are.
    Vec3d x, z;
    Vec3dFromJson(&x, axes["plus_x"]);
    Vec3dFromJson(&z, axes["plus_z"]);
    // along is the projection coefficient of z on x; subtracting along·x leaves z perpendicular to
    // x. For example, x (1,0,0) and z (0.5,0,1) give along 0.5 and z (0,0,1).
    const double along = (x[0] * z[0] + x[1] * z[1] + x[2] * z[2]) /
                         (x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (Json::ArrayIndex i = 0; i < 3; ++i) axes["plus_z"][i] = z[i] - along * x[i];
    // read is the first load, saved the first save and again the second load. The quaternion must
    // come back as the same floats, and the second save must be the same text. ASSERT ends the
    // test at the first failing trial.
    const FloatPose read = PoseFromJsonAxisObject(axes);
    const Json::Value saved = PoseToJsonAxes(read);
    const FloatPose again = PoseFromJsonAxisObject(saved);
    ASSERT_EQ(again.q, read.q);
    ASSERT_EQ(WriteJsonCompact(PoseToJsonAxes(again)), WriteJsonCompact(saved));
  }
}

// A quaternion off unit length (a hand-written "dual_extrinsics" rotation) is written as the
// rotation it stands for; its raw axes were not perpendicular, so the pose read back as the
// identity at the origin.
TEST(PoseJson, AxisFormOfAQuaternionOffUnitLengthReadsBackAsItsRotation) {
  // {0,0,1,1} has length sqrt(2) and stands for a quarter turn about z; the second has an x of 5,
  // far from unit length.
  const std::array<float, 4> kQuaternions[] = {{0, 0, 1, 1}, {5, 0.0174524f, 0, 0.9998477f}};
  for (const std::array<float, 4>& q : kQuaternions) {
    SCOPED_TRACE(testing::Message() << q[0] << " " << q[1] << " " << q[2] << " " << q[3]);
    const FloatPose pose{q, {0.032f, -0.02f, -0.07f}};
    const FloatPose back = PoseFromJsonAxisObject(PoseToJsonAxes(pose));
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    const float sign = q[0] * back.q[0] + q[1] * back.q[1] + q[2] * back.q[2] + q[3] * back.q[3] < 0
                           ? -1.0f
                           : 1.0f;
    // The expected rotation is q divided by its length, compared up to sign.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(sign * back.q[i], q[i] / length, 1e-6f) << i;
    EXPECT_EQ(back.p, pose.p);
  }
}

}  // namespace pose_json_test
}  // namespace corvan
