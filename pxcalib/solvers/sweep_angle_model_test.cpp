/*
 * Checks the sweep angle model in four ways: against angles worked out by hand for a zero
 * calibration, against the room's independent model on random points, against central differences
 * for its Ceres Jet derivatives, and against its own failure rules. WrapAngle's single step each
 * way is checked too. Project passes the shared SweepCurveCoefficients table, so each case gives
 * only the kind, the point and the calibration. Each random test uses its own fixed seed, so every
 * run draws the same points.
 */
#include "pxcalib/solvers/sweep_angle_model.h"

#include <array>
#include <cmath>
#include <random>

#include <ceres/jet.h>
#include <gtest/gtest.h>

#include "testing/room/sweep_model.h"

namespace corvan {
namespace sweep_angle_model_test {

constexpr double kPi = 3.141592653589793;
using Calibration = std::array<double, 14>;
using Point = std::array<double, 3>;

// True only for kinds 1 to 5 where every axis evaluated succeeds; on false the angles hold
// whatever was written before the failing axis.
bool Project(int kind, const Point& p, const Calibration& c, std::array<double, 2>* angles) {
  return ProjectToSweepAngles(kind, p.data(), c.data(), SweepCurveCoefficients.data(),
                              angles->data());
}

// The point {0, 0, -1} lies one unit straight ahead of the base, and every calibration value is
// zero, so the expected angles are the model's constants alone. Kind 1 gives pi/2 on both axes;
// kinds 2 to 5 give 2pi/3 and 4pi/3, with an arcsine correction on one axis for some kinds.
TEST(ProjectToSweepAngles, ZeroCalibrationStraightAhead) {
  const double t = std::tan(kPi / 6);
  struct Case {
    int kind;
    double angle0;
    double angle1;
  };
  const Case kCases[] = {
      {1, kPi / 2, kPi / 2},
      {2, 2 * kPi / 3, 4 * kPi / 3},
      {3, 2 * kPi / 3, 4 * kPi / 3 - std::asin(0.00914 * t)},
      {4, 2 * kPi / 3 - std::asin(0.00925 * t), 4 * kPi / 3},
      {5, 2 * kPi / 3 + std::asin(0.00925 * t), 4 * kPi / 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind);
    std::array<double, 2> angles;
    ASSERT_TRUE(Project(c.kind, {0, 0, -1}, {}, &angles));
    EXPECT_NEAR(angles[0], c.angle0, 1e-12);
    EXPECT_NEAR(angles[1], c.angle1, 1e-12);
  }
}

TEST(ProjectToSweepAngles, DomainFailures) {
  // The sentinel -7.0 shows whether axis 1 was ever written.
  std::array<double, 2> angles = {-7.0, -7.0};
  // The single rotor's first arcsine argument is -sqrt(3): no prediction, axis 1 untouched.
  EXPECT_FALSE(Project(2, {0, 3, -1}, {}, &angles));
  EXPECT_EQ(angles[1], -7.0);
  // Kinds 0, 6 and -1 fail before either axis is evaluated.
  for (int kind : {0, 6, -1}) EXPECT_FALSE(Project(kind, {0, 0, -1}, {}, &angles));
  // The two rotors succeed with a not-a-number angle.
  Calibration tilted{};
  // Only axis 0's first value changes; for kind 1 the point then leaves the domain, so the call
  // still returns true but the angle is NaN.
  tilted[0] = 1.0;
  ASSERT_TRUE(Project(1, {0, 3, -1}, tilted, &angles));
  EXPECT_TRUE(std::isnan(angles[0]));
}

// Index 1 is axis 0's second value and index 8 is axis 1's second value, since each axis holds
// seven. Kinds 2 to 5 ignore the first and subtract the second directly from axis 1's angle. Kind
// 1 ignores indices 5, 6, 12 and 13, which are the last two values of each axis.
TEST(ProjectToSweepAngles, ValuesTheKindIgnoresAndPhaseOfAxisOne) {
  const room::RoomBaseCalibration single = room::KnownBaseCalibration(1, 11);
  const room::RoomBaseCalibration dual = room::KnownBaseCalibration(1, 0);
  const Point p = {0.4, -0.3, -2.0};
  std::array<double, 2> plain, changed;
  for (int kind = 2; kind <= 5; ++kind) {
    SCOPED_TRACE(testing::Message() << "kind " << kind);
    Calibration c = single.baseCalibration;
    ASSERT_TRUE(Project(kind, p, c, &plain));
    c[1] += 0.3;  // axis 0's phase takes no part
    ASSERT_TRUE(Project(kind, p, c, &changed));
    EXPECT_EQ(changed, plain);
    c[8] += 0.01;
    ASSERT_TRUE(Project(kind, p, c, &changed));
    EXPECT_NEAR(changed[1], plain[1] - 0.01, 1e-12);
  }
  Calibration c = dual.baseCalibration;
  ASSERT_TRUE(Project(1, p, c, &plain));
  for (int i : {5, 6, 12, 13}) c[i] += 0.5;
  ASSERT_TRUE(Project(1, p, c, &changed));
  EXPECT_EQ(changed, plain);
}

// The room's independent model is the truth: same angles, same failures.
TEST(ProjectToSweepAngles, AgreesWithTheRoomsModel) {
  // Depths stay negative because only points with z < 0 lie in front of the base.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> lateral(-2.5, 2.5);
  std::uniform_real_distribution<double> depth(-4.0, -0.3);
  for (uint8_t model_id : {0, 7, 10, 11, 13}) {
    const room::RoomBaseCalibration base = room::KnownBaseCalibration(1, model_id);
    SCOPED_TRACE(testing::Message() << "kind " << base.kind());
    for (int trial = 0; trial < 400; ++trial) {
      const Point p = {lateral(rng), lateral(rng), depth(rng)};
      std::array<double, 2> expected = {0, 0}, angles = {0, 0};
      const bool room_ok = room::ModelSweepAngles(base.kind(), p, base.baseCalibration, &expected);
      // The two models must agree on failure as well as on the angles.
      ASSERT_EQ(Project(base.kind(), p, base.baseCalibration, &angles), room_ok);
      if (!room_ok) continue;
      for (int axis = 0; axis < 2; ++axis) {
        // A NaN never compares near anything, so NaN must be matched by NaN.
        if (std::isnan(expected[axis])) {
          EXPECT_TRUE(std::isnan(angles[axis]));
        } else {
          EXPECT_NEAR(angles[axis], expected[axis], 1e-12);
        }
      }
    }
  }
}

// One axis alone is that axis of the room's pair, even where the other axis cannot be
// evaluated: here axis 0's plane is tilted to nearly 90 degrees, so it misses every point off
// its own height.
TEST(ProjectToSweepAngle, OneAxisAloneIgnoresTheOther) {
  std::mt19937 rng(12);
  std::uniform_real_distribution<double> lateral(-1.5, 1.5);
  std::uniform_real_distribution<double> depth(-4.0, -0.5);
  for (uint8_t model_id : {0, 7, 10, 11, 13}) {
    const room::RoomBaseCalibration base = room::KnownBaseCalibration(1, model_id);
    const int kind = base.kind();
    SCOPED_TRACE(testing::Message() << "kind " << kind);
    Calibration broken = base.baseCalibration;
    // This is the plane that axis 0 really uses, which for some single-plane kinds is the other
    // plane.
    const int plane = kind == 1 ? 0 : SinglePlaneLayoutOf(kind, 0).plane;
    broken[0] = kPi / 2 - PlaneTiltOffsets[plane] - 1e-3;
    int compared = 0;
    for (int trial = 0; trial < 200; ++trial) {
      const Point p = {lateral(rng), lateral(rng), depth(rng)};
      std::array<double, 2> expected;
      // Points the room's model cannot evaluate are skipped, so only valid points are compared.
      if (!room::ModelSweepAngles(kind, p, base.baseCalibration, &expected)) continue;
      double angle = 0;
      // Axis 1 is evaluated with axis 0's values broken, and it must still equal the unbroken room
      // result.
      ASSERT_TRUE(ProjectToSweepAngle(kind, 1, p.data(), broken.data(),
                                      SweepCurveCoefficients.data(), &angle));
      EXPECT_NEAR(angle, expected[1], 1e-12);
      ASSERT_TRUE(ProjectToSweepAngle(kind, 0, p.data(), base.baseCalibration.data(),
                                      SweepCurveCoefficients.data(), &angle));
      EXPECT_NEAR(angle, expected[0], 1e-12);
      ++compared;
    }
    // More than half of the trials must be compared, so the test cannot pass with no checks at
    // all.
    EXPECT_GT(compared, 100);
    // Kind 1 never fails outright, so only the single-plane kinds can show the pair failing
    // through axis 0.
    if (kind != 1) {
      std::array<double, 2> both;
      EXPECT_FALSE(Project(kind, {0.3, 0.4, -2.0}, broken, &both));
    }
  }
  double angle = 0;
  // Axes -1 and 2 are refused before the point or the calibration is read.
  for (int axis : {-1, 2}) {
    EXPECT_FALSE(ProjectToSweepAngle(1, axis, Point{0, 0, -1}.data(), Calibration{}.data(),
                                     SweepCurveCoefficients.data(), &angle));
  }
}

// Derivatives over the point and all 14 values against central differences of the plain form.
TEST(ProjectToSweepAngles, JetDerivativesMatchFiniteDifferences) {
  using Jet = ceres::Jet<double, 17>;
  // Seventeen inputs: the point's three coordinates, then the fourteen calibration values.
  const Point p = {0.35, -0.25, -2.2};
  for (uint8_t model_id : {0, 7, 10, 11, 13}) {
    const room::RoomBaseCalibration base = room::KnownBaseCalibration(1, model_id);
    const int kind = base.kind();
    SCOPED_TRACE(testing::Message() << "kind " << kind);
    std::array<double, 17> x;
    for (int i = 0; i < 3; ++i) x[i] = p[i];
    for (int i = 0; i < 14; ++i) x[3 + i] = base.baseCalibration[i];
    std::array<Jet, 17> jx;
    // Each Jet carries a unit derivative in its own slot, so ja[axis].v[i] is the partial
    // derivative with respect to input i.
    for (int i = 0; i < 17; ++i) jx[i] = Jet(x[i], i);
    std::array<Jet, 2> ja;
    ASSERT_TRUE(ProjectToSweepAngles(kind, jx.data(), jx.data() + 3, SweepCurveCoefficients.data(),
                                     ja.data()));
    std::array<double, 2> plain;
    ASSERT_TRUE(ProjectToSweepAngles(kind, x.data(), x.data() + 3, SweepCurveCoefficients.data(),
                                     plain.data()));
    // For a central difference the error is about h squared plus rounding near 1e-16/h, both far
    // below the 1e-6 tolerance.
    const double h = 1e-6;
    for (int i = 0; i < 17; ++i) {
      std::array<double, 17> hi = x, lo = x;
      hi[i] += h;
      lo[i] -= h;
      std::array<double, 2> a_hi, a_lo;
      ASSERT_TRUE(ProjectToSweepAngles(kind, hi.data(), hi.data() + 3,
                                       SweepCurveCoefficients.data(), a_hi.data()));
      ASSERT_TRUE(ProjectToSweepAngles(kind, lo.data(), lo.data() + 3,
                                       SweepCurveCoefficients.data(), a_lo.data()));
      for (int axis = 0; axis < 2; ++axis) {
        EXPECT_NEAR(ja[axis].a, plain[axis], 1e-14);
        EXPECT_NEAR(ja[axis].v[i], (a_hi[axis] - a_lo[axis]) / (2 * h), 1e-6)
            << "axis " << axis << " input " << i;
      }
    }
  }
}

// An input of 10.0 gives 10 - 2pi, about 3.72, which is still above pi, because only one step is
// taken. The Jet's derivative stays 1 because only constants are added or subtracted.
TEST(WrapAngle, OneStepEachWay) {
  struct Case {
    double in;
    double out;
  };
  const Case kCases[] = {{kPi, kPi},
                         {-kPi, -kPi},
                         {4.0, 4.0 - 2 * kPi},
                         {-4.0, -4.0 + 2 * kPi},
                         {10.0, 10.0 - 2 * kPi},
                         {0.5, 0.5}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(WrapAngle(c.in), c.out);
    const ceres::Jet<double, 1> j = WrapAngle(ceres::Jet<double, 1>(c.in, 0));
    EXPECT_EQ(j.a, c.out);
    EXPECT_EQ(j.v[0], 1.0);
  }
  // With NaN every comparison is false, so only the second test fires; adding 2pi to NaN leaves
  // NaN.
  EXPECT_TRUE(std::isnan(WrapAngle(std::nan(""))));
}

}  // namespace sweep_angle_model_test
}  // namespace corvan
