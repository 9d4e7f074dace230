/*
 * Checks the sweep-angle models against values derived by hand, against the library's arcsine and
 * atan2, and against a separate room model on random points. It covers the failure contract:
 * single rotors return false and leave the angle alone, while two rotors return true with a
 * not-a-number angle. It also covers the branch-free helpers' accuracy at their borders, the
 * shared-arcsine two-rotor path against SweepAngleV1 in both values and Jet derivatives, and the
 * calibration values that each model family leaves unread.
 */
#include "corvanlib/pose/sweep_angle.h"

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include <ceres/jet.h>
#include <gtest/gtest.h>

#include "testing/room/sweep_model.h"

namespace corvan {
namespace sweep_angle_test {

constexpr double kPi = 3.141592653589793;
// Absolute tolerance for the hand-derived angles, well above the rounding of a few trigonometric
// calls on values near pi.
constexpr double kTol = 1e-12;

using Calibration = std::array<double, BaseStationInfo::kValuesPerAxis>;

// A calibration that is zero except for one value, so each case isolates one term of the model.
Calibration With(BaseStationInfo::CalibrationValue index, double value) {
  Calibration c{};
  c[index] = value;
  return c;
}

struct Case {
  const char* name;
  int kind;
  int axis;
  std::array<double, 3> point;
  Calibration calibration;
  double angle;
};

// Values worked out by hand from the model's geometry.
TEST(SweepAngle, MatchesHandDerivedAngles) {
  const double tan30 = std::tan(kPi / 6);
  // Two-rotor cases trace as u = x (or -y on axis 1), v = y (or x), w = -z. For the 45-degree tilt
  // case, atan2(1, 0) = pi/2, tan(pi/4) = 1 and asin(1 * 0.5 / 1) = pi/6, giving pi/2 - pi/6. For
  // the curve case, cross = atan2(1, 1) = pi/4, so 0.2 (pi/4)^2 is added to pi/2.
  const Case kCases[] = {
      {"two rotors, axis 0, straight ahead", 1, 0, {0, 0, -1}, {}, kPi / 2},
      {"two rotors, axis 0, 45 degrees right", 1, 0, {1, 0, -1}, {}, kPi / 4},
      {"two rotors, axis 1, straight ahead", 1, 1, {0, 0, -1}, {}, kPi / 2},
      {"two rotors, axis 1, 45 degrees down", 1, 1, {0, -1, -1}, {}, kPi / 4},
      {"two rotors, axis 1 ignores x at zero tilt", 1, 1, {1, 0, -1}, {}, kPi / 2},
      {"two rotors, phase subtracted",
       1,
       0,
       {0, 0, -1},
       With(BaseStationInfo::phase, 0.1),
       kPi / 2 - 0.1},
      {"two rotors, tilt of 45 degrees",
       1,
       0,
       {0, 0.5, -1},
       With(BaseStationInfo::tilt, kPi / 4),
       kPi / 2 - kPi / 6},
      {"two rotors, axis 1 tilt reads x",
       1,
       1,
       {0.5, 0, -1},
       With(BaseStationInfo::tilt, kPi / 4),
       kPi / 2 - kPi / 6},
      {"two rotors, curve times the squared cross angle",
       1,
       0,
       {0, 1, -1},
       With(BaseStationInfo::curve, 0.2),
       kPi / 2 + 0.2 * (kPi / 4) * (kPi / 4)},
      {"single rotor, axis 0", 2, 0, {0, 0, -1}, {}, 2 * kPi / 3},
      {"single rotor, axis 1", 2, 1, {0, 0, -1}, {}, 4 * kPi / 3},
      {"single rotor, axis 1 phase subtracted",
       2,
       1,
       {0, 0, -1},
       With(BaseStationInfo::phase, 0.3),
       4 * kPi / 3 - 0.3},
      {"single rotor, axis 0 phase unused",
       2,
       0,
       {0, 0, -1},
       With(BaseStationInfo::phase, 0.3),
       2 * kPi / 3},
      {"single rotor, tilt cancelling the plane's",
       2,
       0,
       {0.5, 0.3, -1},
       With(BaseStationInfo::tilt, kPi / 6),
       std::atan2(1.0, 0.5) + kPi / 6},
      {"single rotor, harmonic sine added",
       2,
       0,
       {0, 0, -1},
       With(BaseStationInfo::harmonicMagnitude, 0.1),
       2 * kPi / 3 + 0.1},
      {"single rotor, curve has no effect at zero elevation",
       2,
       0,
       {0.3, 0, -1},
       With(BaseStationInfo::curve, 0.5),
       std::atan2(1.0, 0.3) + kPi / 6},
      {"kind 3, axis 0", 3, 0, {0, 0, -1}, {}, 2 * kPi / 3},
      {"kind 3, axis 1 on the lowered plane",
       3,
       1,
       {0, 0, -1},
       {},
       4 * kPi / 3 - std::asin(0.00914 * tan30)},
      {"kind 4, axis 0 on the lowered plane",
       4,
       0,
       {0, 0, -1},
       {},
       2 * kPi / 3 - std::asin(0.00925 * tan30)},
      {"kind 4, axis 1", 4, 1, {0, 0, -1}, {}, 4 * kPi / 3},
      {"kind 5, axis 0 on the other plane, lowered",
       5,
       0,
       {0, 0, -1},
       {},
       2 * kPi / 3 + std::asin(0.00925 * tan30)},
      {"kind 5, axis 1", 5, 1, {0, 0, -1}, {}, 4 * kPi / 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Sentinel: a case that reports success must also overwrite it to pass the tolerance check.
    double angle = -100.0;
    ASSERT_TRUE(SweepAngle(c.kind, c.axis, c.point.data(), c.calibration.data(), &angle));
    EXPECT_NEAR(angle, c.angle, kTol);
  }
}

TEST(SweepAngle, SingleRotorFailsOutsideItsDomainAndLeavesTheAngle) {
  const Calibration zero{};
  const std::array<double, 3> steep = {0, 3, -1};  // first arcsine argument -sqrt(3)
  const std::array<double, 3> nan_point = {0, std::nan(""), -1};
  for (int kind = 2; kind <= 5; ++kind) {
    SCOPED_TRACE(kind);
    double angle = -100.0;
    EXPECT_FALSE(SweepAngle(kind, 0, steep.data(), zero.data(), &angle));
    EXPECT_FALSE(SweepAngle(kind, 1, nan_point.data(), zero.data(), &angle));
    // Still the sentinel after two failures, so neither the range failure nor the not-a-number
    // failure writes the angle.
    EXPECT_EQ(angle, -100.0);
  }
}

TEST(SweepAngle, TwoRotorsGiveNotANumberOutsideTheArcsineButSucceed) {
  const Calibration tilted = With(BaseStationInfo::tilt, 1.0);
  const std::array<double, 3> steep = {0, 3, -1};
  double angle = 0.0;
  // tan(1) is about 1.557, so the tilt term at (0, 3, -1) is about 1.557 * 3 / 1 = 4.67, outside
  // [-1, 1]. The two-rotor model still reports success and hands back a not-a-number angle.
  EXPECT_TRUE(SweepAngle(1, 0, steep.data(), tilted.data(), &angle));
  EXPECT_TRUE(std::isnan(angle));
}

// The series stands in for the library's arcsine up to |s| = 1/16, within a unit of the last
// place; beyond, the library answers.
TEST(SmallArcsine, MatchesTheLibrary) {
  // Steps of 0.0007 across +-0.07 cross the series' limit of 0.0625, so both the series and the
  // library branch run. The bound is about one ulp relative to the expected value.
  for (double s = -0.07; s <= 0.07; s += 0.0007) {
    SCOPED_TRACE(s);
    const double expected = std::asin(s);
    EXPECT_NEAR(SmallArcsine(s), expected, std::fabs(expected) * 2.3e-16);
  }
  EXPECT_EQ(SmallArcsine(0.0), 0.0);
  // 0.5 lies beyond the limit, so the library's own result comes back exactly.
  EXPECT_EQ(SmallArcsine(0.5), std::asin(0.5));
  // 1.5 and not-a-number both fail the range test and reach std::asin, which gives not-a-number
  // for each.
  EXPECT_TRUE(std::isnan(SmallArcsine(1.5)));
  EXPECT_TRUE(std::isnan(SmallArcsine(std::nan(""))));
}

// The branch-free arctangent of doubles against the library's atan2, across the whole half plane
// in front (angles from the forward axis, from the lateral axes and from the diagonals, and the
// borders between them at 22.5 and 67.5 degrees), at lengths from a millimetre to kilometres.
TEST(AngleFromForward, MatchesTheLibraryWithinTwoUlps) {
  constexpr double kDegree = kPi / 180;
  std::vector<double> angles;
  // Angles run from -89.99 to 89.99 degrees in hundredths, so cos stays positive and forward > 0,
  // as the function requires.
  for (int k = -8999; k <= 8999; ++k) angles.push_back(k * 0.01 * kDegree);
  for (double border : {22.5, 67.5}) {
    for (double side : {-1.0, 1.0}) {
      // Points a picoradian either side of each region border, on both sides of the forward axis,
      // exercise each choice of reduction.
      for (double nudge : {-1e-12, 0.0, 1e-12}) angles.push_back(side * (border * kDegree + nudge));
    }
  }
  // A tiny angle checks that the relative bound holds where the result is nearly zero; the
  // near-90-degree one reaches the lateral region's far end.
  angles.push_back(1e-300);
  angles.push_back(89.99999999 * kDegree);
  for (double rho : {1e-3, 0.37, 2.4, 5e3}) {
    for (double angle : angles) {
      const double lateral = rho * std::sin(angle);
      const double forward = rho * std::cos(angle);
      // inverse_rho is recomputed from the rounded lateral and forward values, as a caller would
      // do, rather than taken as 1 / rho.
      const double inverse_rho = 1.0 / std::sqrt(lateral * lateral + forward * forward);
      const double expected = std::atan2(lateral, forward);
      const double got = AngleFromForward(lateral, forward, inverse_rho);
      // The bound is two ulps of the expected angle, 2.220446049250313e-16 being the double
      // epsilon.
      ASSERT_LE(std::fabs(got - expected), 2 * std::fabs(expected) * 2.220446049250313e-16)
          << "rho " << rho << ", angle " << angle;
    }
  }
  // copysign carries the sign of a negative-zero lateral through to the result.
  EXPECT_TRUE(std::signbit(AngleFromForward(-0.0, 1.0, 1.0)));
  EXPECT_EQ(AngleFromForward(0.0, 1.0, 1.0), 0.0);
  const double nan = std::nan("");
  EXPECT_TRUE(std::isnan(AngleFromForward(nan, 1.0, 1.0)));
  // A not-a-number inverse_rho makes sine not-a-number, which the nan_of_sine term passes on.
  EXPECT_TRUE(std::isnan(AngleFromForward(0.2, 0.1, nan)));
}

// The two-rotor form that shares its arcsines between the axes gives the general form's angles
// and derivatives, ahead of the base, beyond 45 degrees on either side (where it takes the angle
// from the forward axis), on the base's plane and behind it (where it is the general form).
TEST(TwoRotorSweepAngles, AgreeWithTheGeneralForm) {
  using Jet = ceres::Jet<double, 3>;
  // Two axes of seven values each, with axis 1's starting at kValuesPerAxis. Every term is
  // non-zero, so each part of the model contributes.
  const std::array<double, 14> calibration = {0.031, 0.012,  -0.004, 0.4,  0.0031, 0.7,  0.002,
                                              -0.02, -0.009, 0.006,  -1.1, 0.0025, -0.3, 0.0015};
  const TwoRotorAxisTerms terms[2] = {
      TwoRotorAxisTermsOf(calibration.data()),
      TwoRotorAxisTermsOf(calibration.data() + BaseStationInfo::kValuesPerAxis)};
  int points = 0;
  // 7 x 6 x 5 = 210 points. z = -2.5, -0.9 and -0.05 take the shared-arcsine path, while z = 0.0
  // and 0.7 give w <= 0 and fall to the general form. The count is checked at the end.
  for (double x : {-3.0, -1.1, -0.3, 0.0, 0.2, 0.9, 2.5}) {
    for (double y : {-2.0, -0.8, 0.0, 0.25, 1.0, 3.0}) {
      for (double z : {-2.5, -0.9, -0.05, 0.0, 0.7}) {
        SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ", " << z << ")");
        ++points;
        // Each coordinate seeds its own derivative slot, so v holds the gradient with respect to
        // x, y and z.
        const Jet p[3] = {Jet(x, 0), Jet(y, 1), Jet(z, 2)};
        Jet fast[2];
        TwoRotorSweepAngles(p[0], p[1], p[2], terms, fast);
        double fast_values[2];
        // The double overload runs the branch-free AngleFromForward and the arcsine series, while
        // the Jet run takes the library arcsine, so both code paths are compared with the same
        // general form.
        TwoRotorSweepAngles(x, y, z, terms, fast_values);
        for (int axis = 0; axis < 2; ++axis) {
          SCOPED_TRACE(axis);
          const double* c = calibration.data() + axis * BaseStationInfo::kValuesPerAxis;
          const Jet general = SweepAngleV1(axis, p[0], p[1], p[2], c);
          if (std::isnan(general.a)) {  // the tilt term's arcsine out of range
            EXPECT_TRUE(std::isnan(fast[axis].a));
            EXPECT_TRUE(std::isnan(fast_values[axis]));
            continue;
          }
          // 4e-15 allows a few ulps at angles of a few radians.
          EXPECT_NEAR(fast_values[axis], general.a, 4e-15);
          EXPECT_NEAR(fast[axis].a, general.a, 4e-15);
          for (int i = 0; i < 3; ++i) {
            if (!std::isfinite(general.v[i])) {  // on the base's own axis
              // Where the general form's derivative is non-finite, the fast form must not produce
              // a finite one either.
              EXPECT_FALSE(std::isfinite(fast[axis].v[i]));
              continue;
            }
            // Relative tolerance, with a floor of 1e-12 for derivatives near zero.
            EXPECT_NEAR(fast[axis].v[i], general.v[i], 1e-12 * (1 + std::fabs(general.v[i])));
          }
        }
      }
    }
  }
  EXPECT_EQ(points, 210);
}

TEST(SweepAngle, UnknownKindsFail) {
  const Calibration zero{};
  const std::array<double, 3> ahead = {0, 0, -1};
  // Kinds 0, 6 and -1 lie outside 1 to 5. Each goes through SweepAngleV2 and must fail without
  // writing.
  for (int kind : {0, 6, -1}) {
    SCOPED_TRACE(kind);
    double angle = -100.0;
    EXPECT_FALSE(SweepAngle(kind, 0, ahead.data(), zero.data(), &angle));
    EXPECT_EQ(angle, -100.0);
  }
}

// The values each family leaves alone: modulation for two rotors, axis 0's phase for one.
TEST(SweepAngle, IgnoresTheValuesItsKindDoesNotUse) {
  const std::array<double, 3> point = {0.2, 0.1, -1.5};
  Calibration base{0.01, 0.02, 0.03, 0.4, 0.005, 0.6, 0.07};
  for (int axis = 0; axis < 2; ++axis) {
    double plain = 0.0, changed = 0.0;
    Calibration modulated = base;
    // The two-rotor model never reads the curve modulation values, so shifting both by 1 must
    // leave the angle bit for bit unchanged.
    modulated[BaseStationInfo::curveModPhase] += 1.0;
    modulated[BaseStationInfo::curveModMagnitude] += 1.0;
    ASSERT_TRUE(SweepAngle(1, axis, point.data(), base.data(), &plain));
    ASSERT_TRUE(SweepAngle(1, axis, point.data(), modulated.data(), &changed));
    EXPECT_EQ(plain, changed);
  }
  for (int kind = 2; kind <= 5; ++kind) {
    SCOPED_TRACE(kind);
    double plain = 0.0, changed = 0.0;
    Calibration phased = base;
    phased[BaseStationInfo::phase] += 0.5;
    // Single-rotor axis 0 never reads phase. Axis 1 subtracts it after the harmonic, so its angle
    // moves by -0.5 up to rounding.
    ASSERT_TRUE(SweepAngle(kind, 0, point.data(), base.data(), &plain));
    ASSERT_TRUE(SweepAngle(kind, 0, point.data(), phased.data(), &changed));
    EXPECT_EQ(plain, changed);
    ASSERT_TRUE(SweepAngle(kind, 1, point.data(), base.data(), &plain));
    ASSERT_TRUE(SweepAngle(kind, 1, point.data(), phased.data(), &changed));
    EXPECT_NEAR(changed, plain - 0.5, kTol);
  }
}

// Against the room's independent model, with its known calibrations (every term non-zero),
// over points in front of the base, some of them out of the single rotor's reach: both
// models give the same angles and fail on the same points.
TEST(SweepAngle, AgreesWithTheRoomsModel) {
  // A fixed seed keeps the random points, and so any failure, reproducible.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> lateral(-2.5, 2.5);
  // z from -4 to -0.3 keeps every point in front of the base.
  std::uniform_real_distribution<double> depth(-4.0, -0.3);
  for (uint8_t model_id : {0, 7, 10, 11, 13}) {
    const room::RoomBaseCalibration base = room::KnownBaseCalibration(1, model_id);
    const int kind = base.kind();
    SCOPED_TRACE(testing::Message() << "kind " << kind);
    int failures = 0;
    for (int trial = 0; trial < 500; ++trial) {
      const std::array<double, 3> point = {lateral(rng), lateral(rng), depth(rng)};
      std::array<double, 2> expected = {0, 0};
      const bool room_ok = room::ModelSweepAngles(kind, point, base.baseCalibration, &expected);
      double angles[2];
      bool ok = SweepAngle(kind, 0, point.data(), base.baseCalibration.data(), &angles[0]);
      // && skips axis 1 once axis 0 has failed, matching the room model's single success flag for
      // both axes.
      ok = ok &&
           SweepAngle(kind, 1, point.data(),
                      base.baseCalibration.data() + BaseStationInfo::kValuesPerAxis, &angles[1]);
      ASSERT_EQ(ok, room_ok) << point[0] << ", " << point[1] << ", " << point[2];
      if (!ok) {
        ++failures;
        continue;
      }
      for (int axis = 0; axis < 2; ++axis) {
        // Two-rotor angles may be not-a-number on success, and both models must agree on that.
        if (std::isnan(expected[axis])) {
          EXPECT_TRUE(std::isnan(angles[axis]));
        } else {
          EXPECT_NEAR(angles[axis], expected[axis], 1e-12);
        }
      }
    }
    // Kind 1 never fails, so only the single-rotor kinds are required to have hit their range
    // limit.
    if (kind != 1) {
      EXPECT_GT(failures, 0);  // the points reach past the planes' range
    }
  }
}

}  // namespace sweep_angle_test
}  // namespace corvan
