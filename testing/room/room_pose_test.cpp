/*
 * Checks the pose helpers against hand-worked rotations and an entry-by-entry rotation matrix.
 * Further tests round-trip poses through the library's result order and the calibration block,
 * check the error measures in millimetres and milliradians, and check composition, inversion and
 * interpolation against stepwise transforms.
 */
#include "testing/room/room_pose.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

namespace corvan {
namespace room {
namespace room_pose_test {

constexpr double kPi = 3.141592653589793;
// Absolute tolerance for values of order one that are computed in double precision.
constexpr double kTolerance = 1e-12;

void ExpectNear(const Vec3& actual, const Vec3& expected) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], kTolerance) << "index " << i;
}

TEST(RoomPose, TurnsAndMovesDevicePointsIntoTheBaseFrame) {
  struct Case {
    const char* name;
    Vec3 axis_angle;
    Vec3 position;
    Vec3 device_point;
    Vec3 base_point;
  };
  const Case kCases[] = {
      {"identity", {0, 0, 0}, {0, 0, 0}, {1, 2, 3}, {1, 2, 3}},
      {"quarter turn about z", {0, 0, kPi / 2}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
      {"quarter turn about x", {kPi / 2, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"half turn about y, then 2 m ahead",
       {0, kPi, 0},
       {0, 0, -2},
       {0.1, 0, 0.2},
       {-0.1, 0, -2.2}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectNear(TransformPoint(PoseFromAxisAngle(c.axis_angle, c.position), c.device_point),
               c.base_point);
  }
}

// The unit-quaternion rotation written out entry by entry, as a cross-check of the vector form.
Vec3 RotateByMatrix(const std::array<double, 4>& q, const Vec3& s) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  return {2 * ((-y * y - z * z) * s[0] + (x * y - w * z) * s[1] + (w * y + x * z) * s[2]) + s[0],
          2 * ((w * z + x * y) * s[0] + (-x * x - z * z) * s[1] + (y * z - w * x) * s[2]) + s[1],
          2 * ((x * z - w * y) * s[0] + (w * x + y * z) * s[1] + (-x * x - y * y) * s[2]) + s[2]};
}

TEST(RoomPose, RotationMatchesTheRotationMatrixAndIgnoresScaleAndSign) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> uniform(-1, 1);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    std::array<double, 4> q = {uniform(rng), uniform(rng), uniform(rng), uniform(rng)};
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& v : q) v /= n;
    const Vec3 s = {uniform(rng), uniform(rng), uniform(rng)};
    RoomPose pose;
    // Scaling by -3 checks that RotatePoint ignores both the length and the sign of the
    // quaternion.
    pose.quaternion = {-3 * q[0], -3 * q[1], -3 * q[2], -3 * q[3]};
    ExpectNear(RotatePoint(pose, s), RotateByMatrix(q, s));
  }
}

TEST(RoomPose, ConvertsToTheLibrarysPoseForms) {
  const RoomPose pose = PoseFromAxisAngle({0, 0, kPi / 2}, {0.1, 0.2, -1.5});
  const double h = std::sqrt(0.5);
  const std::array<double, 7> result = ToPoseResultOrder(pose);
  // A quarter turn about z is (0, 0, sin pi/4, cos pi/4), so the quaternion part is (0, 0, h, h).
  const std::array<double, 7> expected = {0, 0, h, h, 0.1, 0.2, -1.5};
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(result[i], expected[i], kTolerance) << "index " << i;
  const std::array<double, 6> block = ToTranslationAngleAxis(pose);
  const std::array<double, 6> expected_block = {0.1, 0.2, -1.5, 0, 0, kPi / 2};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(block[i], expected_block[i], kTolerance) << i;

  // A result keeps the quaternion with w >= 0, normalised.
  RoomPose flipped;
  // Both components are negative and have length 2; the result must still read (0, 0, h, h).
  flipped.quaternion = {0, 0, -2, -2};
  EXPECT_NEAR(ToPoseResultOrder(flipped)[2], h, kTolerance);
  EXPECT_NEAR(ToPoseResultOrder(flipped)[3], h, kTolerance);
}

TEST(RoomPose, PoseFormsRoundTrip) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> uniform(-2, 2);
  const Vec3 probe = {0.3, -0.2, 0.1};
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    // Vectors up to about 2.83 rad stay below pi, so the angle-axis round trip needs no wrap to
    // the shorter turn.
    const RoomPose pose = PoseFromAxisAngle({uniform(rng), uniform(rng), uniform(rng) * 1e-7},
                                            {uniform(rng), uniform(rng), uniform(rng)});
    const Vec3 expected = TransformPoint(pose, probe);
    ExpectNear(TransformPoint(FromPoseResultOrder(ToPoseResultOrder(pose)), probe), expected);
    ExpectNear(TransformPoint(FromTranslationAngleAxis(ToTranslationAngleAxis(pose)), probe),
               expected);
  }
  // Near the identity the angle-axis keeps its precision.
  const RoomPose tiny = PoseFromAxisAngle({1e-14, 0, 0}, {0, 0, 0});
  // Here the 1e-12 branch of AngleAxisOf applies; it gives 2·sin(5e-15)/w, which is 1e-14 to full
  // precision.
  EXPECT_DOUBLE_EQ(ToTranslationAngleAxis(tiny)[3], 1e-14);
}

TEST(RoomPose, MeasuresPoseErrorsInMillimetresAndMilliradians) {
  const RoomPose a = PoseFromAxisAngle({0.3, -0.1, 0.2}, {0.5, 1.0, -2.0});
  RoomPose b = a;
  // One millimetre along y.
  b.position[1] += 0.001;
  EXPECT_NEAR(PositionErrorMm(a, b), 1.0, 1e-9);
  RoomPose negated = a;
  // Negating every component leaves the orientation unchanged, so the error must be zero.
  for (double& v : negated.quaternion) v = -v;
  EXPECT_NEAR(AngleErrorMrad(a, negated), 0.0, 1e-9);
  // A further 2 mrad about any axis, composed by rotating a's frame.
  const RoomPose turn = PoseFromAxisAngle({0, 0.002, 0}, {0, 0, 0});
  const std::array<double, 4>& p = a.quaternion;
  const std::array<double, 4>& q = turn.quaternion;
  RoomPose turned = a;
  // a·turn written out as a Hamilton product: a further 2 mrad about y in a's own frame.
  turned.quaternion = {p[3] * q[0] + p[0] * q[3] + p[1] * q[2] - p[2] * q[1],
                       p[3] * q[1] - p[0] * q[2] + p[1] * q[3] + p[2] * q[0],
                       p[3] * q[2] + p[0] * q[1] - p[1] * q[0] + p[2] * q[3],
                       p[3] * q[3] - p[0] * q[0] - p[1] * q[1] - p[2] * q[2]};
  EXPECT_NEAR(AngleErrorMrad(a, turned), 2.0, 1e-9);
  EXPECT_NEAR(AngleErrorMrad(turned, a), 2.0, 1e-9);
}

}  // namespace room_pose_test
}  // namespace room
}  // namespace corvan

namespace corvan {
namespace room {
namespace room_pose_test {

TEST(RoomPose, ComposesInvertsAndInterpolates) {
  const RoomPose a = PoseFromAxisAngle({0.3, -0.2, 0.9}, {0.1, 0.2, -1.5});
  const RoomPose b = PoseFromAxisAngle({-1.1, 0.4, 0.2}, {-0.4, 0.05, 0.3});
  const Vec3 p = {0.02, -0.03, 0.05};
  const Vec3 composed = TransformPoint(ComposePoses(a, b), p);
  const Vec3 stepwise = TransformPoint(a, TransformPoint(b, p));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(composed[i], stepwise[i], 1e-12);

  // The inverse composed with the pose must give the identity in both position and angle.
  const RoomPose identity = ComposePoses(InversePose(a), a);
  EXPECT_LT(PositionErrorMm(identity, RoomPose{}), 1e-9);
  EXPECT_LT(AngleErrorMrad(identity, RoomPose{}), 1e-9);

  EXPECT_LT(AngleErrorMrad(InterpolatePoses(a, b, 0.0), a), 1e-9);
  // The tolerance is looser at f = 1, where the result comes from a turn recovered through atan2
  // and re-applied.
  EXPECT_LT(AngleErrorMrad(InterpolatePoses(a, b, 1.0), b), 1e-6);
  // Halfway turns half the angle from each end and lies midway.
  const RoomPose half = InterpolatePoses(a, b, 0.5);
  EXPECT_NEAR(AngleErrorMrad(a, half), AngleErrorMrad(half, b), 1e-6);
  EXPECT_NEAR(AngleErrorMrad(a, half), 0.5 * AngleErrorMrad(a, b), 1e-6);
  // Midway between the x positions 0.1 and -0.4.
  EXPECT_NEAR(half.position[0], -0.15, 1e-12);
  // The body rotation carries a's orientation onto b's.
  const Vec3 turn = BodyRotationBetween(a, b);
  // Applying the body turn in a's frame, that is on the right, must land on b.
  const RoomPose turned = ComposePoses(a, PoseFromAxisAngle(turn, {0, 0, 0}));
  EXPECT_LT(AngleErrorMrad(turned, b), 1e-6);
}

}  // namespace room_pose_test
}  // namespace room
}  // namespace corvan
