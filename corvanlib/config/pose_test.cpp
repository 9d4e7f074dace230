/*
 * Checks QuatFromTwoVectors, PoseFromAxes and PoseCompose against known cases, and against random
 * rotations checked by a separate rotation-matrix formula. Quaternions are (x, y, z, w), as Rotate
 * reads them. Where the code does not fix the sign, comparisons treat q and -q as one rotation.
 */
#include "corvanlib/config/pose.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

namespace corvan {
namespace pose_test {

// Rounding of a few double operations on unit vectors.
constexpr double kTolerance = 1e-12;

// Assumes a unit quaternion; a longer one would scale v as well as turn it.
Vec3d Rotate(const Quatd& q, const Vec3d& v) {
  // Through the rotation matrix, not the code's cross-product form.
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  return {
      (1 - 2 * (y * y + z * z)) * v[0] + 2 * (x * y - w * z) * v[1] + 2 * (x * z + w * y) * v[2],
      2 * (x * y + w * z) * v[0] + (1 - 2 * (x * x + z * z)) * v[1] + 2 * (y * z - w * x) * v[2],
      2 * (x * z - w * y) * v[0] + 2 * (y * z + w * x) * v[1] + (1 - 2 * (x * x + y * y)) * v[2]};
}

void ExpectNear(const Vec3d& actual, const Vec3d& expected, double tolerance) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

// q and -q are the same rotation.
void ExpectSameRotation(const Quatd& actual, const Quatd& expected, double tolerance) {
  // The sign of the dot product decides whether actual is flipped. For example, actual (0,0,0,-1)
  // against (0,0,0,1) gives -1, and the comparison passes.
  const double sign = actual[0] * expected[0] + actual[1] * expected[1] + actual[2] * expected[2] +
                                  actual[3] * expected[3] <
                              0
                          ? -1.0
                          : 1.0;
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(sign * actual[i], expected[i], tolerance) << "component " << i;
}

Quatd RandomUnitQuat(std::mt19937* rng) {
  std::normal_distribution<double> normal;
  // Normalising four independent normal samples gives a rotation with no preferred direction.
  Quatd q = {normal(*rng), normal(*rng), normal(*rng), normal(*rng)};
  const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (double& c : q) c /= length;
  return q;
}

TEST(QuatFromTwoVectors, KnownCases) {
  struct Case {
    const char* name;
    Vec3d u, v;
    Quatd expected;
    bool exact;  // the result is a constant, not a computed number
  };
  const double h = std::sqrt(0.5);
  // "same direction" with lengths 3 and 1 gives the identity, since only directions count. Each
  // opposite case is a half turn whose w is cos(π/2) as double computes it, 6.123233995736766e-17,
  // not 0. These three constant results must match with ==.
  const Case kCases[] = {
      {"same direction", {0, 0, 3}, {0, 0, 1}, {0, 0, 0, 1}, true},
      {"opposite along x takes the y rule",
       {1, 0, 0},
       {-1, 0, 0},
       {0, 0, -1, 6.123233995736766e-17},
       true},
      {"opposite along y takes the x rule",
       {0, 2, 0},
       {0, -1, 0},
       {0, -0.0, 1, 6.123233995736766e-17},
       true},
      {"quarter turn about z", {1, 0, 0}, {0, 5, 0}, {0, 0, h, h}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Quatd q = QuatFromTwoVectors(c.u, c.v);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], c.expected[i], kTolerance);
    if (c.exact) {
      EXPECT_EQ(q, c.expected);
    }
  }
}

TEST(QuatFromTwoVectors, TurnsUIntoV) {
  std::mt19937 rng(3);
  std::normal_distribution<double> normal;
  for (int trial = 0; trial < 200; ++trial) {
    const Vec3d u = {normal(rng), normal(rng), normal(rng)};
    const Vec3d v = {normal(rng), normal(rng), normal(rng)};
    const Quatd q = QuatFromTwoVectors(u, v);
    const double lu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    const double lv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // u and v are normalised before comparing, since q only turns directions and the two lengths
    // differ.
    ExpectNear(Rotate(q, {u[0] / lu, u[1] / lu, u[2] / lu}), {v[0] / lv, v[1] / lv, v[2] / lv},
               1e-9);
  }
}

TEST(PoseFromAxes, KnownCases) {
  const double h = std::sqrt(0.5);
  struct Case {
    const char* name;
    Vec3d plus_x, plus_z;
    Quatd expected;
  };
  const Case kCases[] = {
      {"identity", {1, 0, 0}, {0, 0, 1}, {0, 0, 0, 1}},
      {"quarter turn about z", {0, 1, 0}, {0, 0, 1}, {0, 0, h, h}},
      {"axes of any length", {2, 0, 0}, {0, 0, 5}, {0, 0, 0, 1}},
      {"z reversed: half turn about x", {1, 0, 0}, {0, 0, -1}, {1, 0, 0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DoublePose pose;
    // The position passes through unchanged; the axes decide only the rotation.
    ASSERT_TRUE(PoseFromAxes(&pose, {0.5, -1, 2}, c.plus_x, c.plus_z));
    ExpectSameRotation(pose.q, c.expected, kTolerance);
    EXPECT_EQ(pose.p, (Vec3d{0.5, -1, 2}));
  }
  DoublePose identity;
  ASSERT_TRUE(PoseFromAxes(&identity, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}));
  // Identity axes give exactly 0 in x, y and z, not just a value within the tolerance.
  EXPECT_EQ(identity.q, (Quatd{0, 0, 0, 1}));  // exact zeros
}

TEST(PoseFromAxes, RefusesBadAxesAndLeavesOutAlone) {
  const double kInf = INFINITY;
  struct Case {
    const char* name;
    Vec3d position, plus_x, plus_z;
  };
  // A z component of 0.002 in plus_x is refused, while 0.0009 is accepted below. Zero, parallel,
  // infinite or NaN axes and an infinite position are refused too.
  const Case kCases[] = {
      {"not perpendicular", {0, 0, 0}, {1, 0, 0.002}, {0, 0, 1}},
      {"zero x", {0, 0, 0}, {0, 0, 0}, {0, 0, 1}},
      {"zero z", {0, 0, 0}, {1, 0, 0}, {0, 0, 0}},
      {"parallel", {0, 0, 0}, {0, 0, 2}, {0, 0, 1}},
      {"infinite axis", {0, 0, 0}, {kInf, 0, 0}, {0, 0, 1}},
      {"NaN axis", {0, 0, 0}, {1, 0, 0}, {0, NAN, 1}},
      {"infinite position", {0, -kInf, 0}, {1, 0, 0}, {0, 0, 1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DoublePose pose;
    pose.q = {9, 9, 9, 9};
    EXPECT_FALSE(PoseFromAxes(&pose, c.position, c.plus_x, c.plus_z));
    // On refusal *pose is left untouched, so the sentinel 9s survive.
    EXPECT_EQ(pose.q, (Quatd{9, 9, 9, 9}));
  }
  // A null pose is accepted; the call then only reports whether the axes would be taken.
  EXPECT_TRUE(PoseFromAxes(nullptr, {0, 0, 0}, {1, 0, 0.0009}, {0, 0, 1}));  // within 0.001
}

TEST(PoseFromAxes, RecoversTheRotationWhoseAxesItIsGiven) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> length(0.01, 100.0);
  for (int trial = 0; trial < 500; ++trial) {
    const Quatd truth = RandomUnitQuat(&rng);
    const Vec3d x = Rotate(truth, {1, 0, 0});
    const Vec3d z = Rotate(truth, {0, 0, 1});
    // Axes scaled by independent lengths between 0.01 and 100 must still give the same rotation.
    const double lx = length(rng), lz = length(rng);
    DoublePose pose;
    ASSERT_TRUE(PoseFromAxes(&pose, {1, 2, 3}, {x[0] * lx, x[1] * lx, x[2] * lx},
                             {z[0] * lz, z[1] * lz, z[2] * lz}));
    ExpectSameRotation(pose.q, truth, 1e-9);
  }
}

TEST(PoseCompose, QuarterTurnThenStep) {
  const float h = std::sqrt(0.5f);
  FloatPose a;
  a.q = {0, 0, h, h};
  a.p = {1, 0, 0};
  FloatPose b;
  b.p = {1, 0, 0};
  // PoseCompose writes into a and returns it. Traced: b's step (1,0,0), turned by a quarter turn
  // about z, is (0,1,0); adding a.p (1,0,0) gives (1,1,0).
  FloatPose& result = PoseCompose(&a, b);
  EXPECT_EQ(&result, &a);
  EXPECT_NEAR(a.p[0], 1.0f, 1e-6f);
  EXPECT_NEAR(a.p[1], 1.0f, 1e-6f);
  EXPECT_NEAR(a.p[2], 0.0f, 1e-6f);
  // A quarter turn composed with itself: (0,0,h,h) times itself is (0,0,1,0).
  PoseCompose(&a, a);  // b may be a itself: a half turn then
  EXPECT_NEAR(a.q[2], 1.0f, 1e-6f);
  EXPECT_NEAR(a.q[3], 0.0f, 1e-6f);
}

TEST(PoseCompose, MapsPointsAsTheTwoPosesInTurn) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> coordinate(-2.0, 2.0);
  for (int trial = 0; trial < 100; ++trial) {
    const Quatd qa = RandomUnitQuat(&rng), qb = RandomUnitQuat(&rng);
    const Vec3d pa = {coordinate(rng), coordinate(rng), coordinate(rng)};
    const Vec3d pb = {coordinate(rng), coordinate(rng), coordinate(rng)};
    FloatPose a, b;
    for (int i = 0; i < 4; ++i)
      a.q[i] = static_cast<float>(qa[i]), b.q[i] = static_cast<float>(qb[i]);
    for (int i = 0; i < 3; ++i)
      a.p[i] = static_cast<float>(pa[i]), b.p[i] = static_cast<float>(pb[i]);
    PoseCompose(&a, b);
    const Vec3d point = {0.3, -0.7, 1.1};
    // a(b(point)), in double, from the inputs.
    const Vec3d in_b = Rotate(qb, point);
    const Vec3d through_b = {in_b[0] + pb[0], in_b[1] + pb[1], in_b[2] + pb[2]};
    const Vec3d in_a = Rotate(qa, through_b);
    const Vec3d expected = {in_a[0] + pa[0], in_a[1] + pa[1], in_a[2] + pa[2]};
    const Quatd q = {a.q[0], a.q[1], a.q[2], a.q[3]};
    const Vec3d rotated = Rotate(q, point);
    ExpectNear({rotated[0] + a.p[0], rotated[1] + a.p[1], rotated[2] + a.p[2]}, expected, 1e-5);
  }
}

}  // namespace pose_test
}  // namespace corvan
