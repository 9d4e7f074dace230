#include "testing/room/sweep_model.h"

#include <cmath>
#include <initializer_list>
#include <utility>

#include <gtest/gtest.h>

namespace corvan {
namespace room {
namespace sweep_model_test {

constexpr double kPi = 3.141592653589793;
const double kTan30 = std::tan(kPi / 6);
// Every expectation below is a closed form of a few library calls; a handful of ulps apart.
constexpr double kTolerance = 1e-12;

std::array<double, 2> Angles(int kind, const Vec3& p, const BaseCalibrationValues& calibration) {
  std::array<double, 2> angles = {-1, -1};
  EXPECT_TRUE(ModelSweepAngles(kind, p, calibration, &angles));
  return angles;
}

TEST(SweepModel, MapsModelIdsToKinds) {
  const std::pair<int, int> kCases[] = {{0, 1},  {6, 1},  {7, 2},  {8, 2},  {9, 1},
                                        {10, 3}, {11, 4}, {12, 1}, {13, 5}, {14, 5},
                                        {15, 5}, {16, 1}, {255, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(RoomModelKind(static_cast<uint8_t>(c.first)), c.second);
  }
}

// Zero calibration: the two rotors measure plain azimuths from +x (axis 0) and from -y
// (axis 1); the single rotor adds its planes' 30 degree lean and a third of a turn for axis 1.
TEST(SweepModel, ZeroCalibrationGivesTheGeometricAngles) {
  struct Case {
    const char* name;
    int kind;
    Vec3 point;
    std::array<double, 2> angles;
  };
  const double up45 = std::asin(kTan30);  // a plane leaning 30 degrees, at 45 degrees elevation
  const Case kCases[] = {
      {"two rotors, straight ahead", 1, {0, 0, -1}, {kPi / 2, kPi / 2}},
      {"two rotors, 45 degrees right", 1, {1, 0, -1}, {kPi / 4, kPi / 2}},
      {"two rotors, 45 degrees left", 1, {-1, 0, -1}, {3 * kPi / 4, kPi / 2}},
      {"two rotors, 45 degrees down", 1, {0, -1, -1}, {kPi / 2, kPi / 4}},
      {"two rotors, 45 degrees up, far", 1, {0, 3, -3}, {kPi / 2, 3 * kPi / 4}},
      {"one rotor, straight ahead", 2, {0, 0, -1}, {2 * kPi / 3, 4 * kPi / 3}},
      {"one rotor, 45 degrees right", 2, {1, 0, -1}, {5 * kPi / 12, 13 * kPi / 12}},
      {"one rotor, 45 degrees left", 2, {-2, 0, -2}, {11 * kPi / 12, 19 * kPi / 12}},
      {"one rotor, 45 degrees up", 2, {0, 1, -1}, {2 * kPi / 3 + up45, 4 * kPi / 3 - up45}},
      {"one rotor, 45 degrees down", 2, {0, -1, -1}, {2 * kPi / 3 - up45, 4 * kPi / 3 + up45}},
      // The offset planes sit a few millimetres below the rotor's centre line.
      {"kind 3, straight ahead",
       3,
       {0, 0, -1},
       {2 * kPi / 3, 4 * kPi / 3 - std::asin(0.00914 * kTan30)}},
      {"kind 4, straight ahead",
       4,
       {0, 0, -1},
       {2 * kPi / 3 - std::asin(0.00925 * kTan30), 4 * kPi / 3}},
      {"kind 5, straight ahead",
       5,
       {0, 0, -1},
       {2 * kPi / 3 + std::asin(0.00925 * kTan30), 4 * kPi / 3}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::array<double, 2> angles = Angles(c.kind, c.point, BaseCalibrationValues{});
    EXPECT_NEAR(angles[0], c.angles[0], kTolerance);
    EXPECT_NEAR(angles[1], c.angles[1], kTolerance);
  }
}

// Each term alone, at a point where its effect has a closed form.
TEST(SweepModel, EachCalibrationTermShiftsTheAngleByItsEquation) {
  struct Case {
    const char* name;
    int kind;
    std::initializer_list<std::pair<int, double>> values;  // calibration index, value
    Vec3 point;
    std::array<double, 2> angles;
  };
  const double tilted = std::tan(-kPi / 6 + 0.01);  // axis 0's plane, tilt 0.01 added
  const Case kCases[] = {
      {"two rotors, axis-0 phase", 1, {{1, 0.01}}, {0, 0, -1}, {kPi / 2 - 0.01, kPi / 2}},
      {"two rotors, axis-1 phase", 1, {{8, 0.02}}, {0, 0, -1}, {kPi / 2, kPi / 2 - 0.02}},
      {"two rotors, axis-0 tilt",
       1,
       {{0, 0.01}},
       {0, 0.5, -1},
       {kPi / 2 - std::asin(std::tan(0.01) * 0.5), kPi / 2 + std::atan(0.5)}},
      {"two rotors, axis-1 tilt",
       1,
       {{7, 0.01}},
       {0.5, 0, -1},
       {kPi / 2 - std::atan(0.5), kPi / 2 - std::asin(std::tan(0.01) * 0.5)}},
      {"two rotors, axis-0 curve",
       1,
       {{2, 0.1}},
       {0, 1, -1},
       {kPi / 2 + 0.1 * (kPi / 4) * (kPi / 4), 3 * kPi / 4}},
      {"two rotors, axis-1 curve",
       1,
       {{9, 0.1}},
       {1, 0, -1},
       {kPi / 4, kPi / 2 + 0.1 * (kPi / 4) * (kPi / 4)}},
      // a - m·cos(a + phase) with a = pi/2.
      {"two rotors, axis-0 harmonic",
       1,
       {{3, kPi / 2}, {4, 0.003}},
       {0, 0, -1},
       {kPi / 2 + 0.003, kPi / 2}},
      {"two rotors, axis-1 harmonic",
       1,
       {{10, -kPi / 2}, {11, 0.003}},
       {0, 0, -1},
       {kPi / 2, kPi / 2 - 0.003}},
      {"one rotor, axis-1 phase", 2, {{8, 0.02}}, {0, 0, -1}, {2 * kPi / 3, 4 * kPi / 3 - 0.02}},
      {"one rotor ignores the axis-0 phase",
       2,
       {{1, 0.02}},
       {0, 0, -1},
       {2 * kPi / 3, 4 * kPi / 3}},
      {"one rotor, axis-0 tilt",
       2,
       {{0, 0.01}},
       {0, 0.5, -1},
       {2 * kPi / 3 - std::asin(tilted * 0.5), 4 * kPi / 3 - std::asin(kTan30 * 0.5)}},
      // a + m·sin(a + phase) with a = pi/2 before the axis's offsets.
      {"one rotor, axis-0 harmonic",
       2,
       {{3, 0.0}, {4, 0.003}},
       {0, 0, -1},
       {2 * kPi / 3 + 0.003, 4 * kPi / 3}},
      {"one rotor, axis-1 harmonic",
       2,
       {{10, kPi}, {11, 0.003}},
       {0, 0, -1},
       {2 * kPi / 3, 4 * kPi / 3 - 0.003}},
      // On the plane's centre line the elevation is 0, and so is the curve polynomial.
      {"one rotor, curves on the centre line",
       2,
       {{2, 0.05}, {6, 0.05}, {9, -0.05}, {13, 0.05}},
       {0.3, 0, -1},
       {kPi / 2 - std::atan(0.3) + kPi / 6, 4 * kPi / 3 - std::atan(0.3)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BaseCalibrationValues calibration = {};
    for (const auto& v : c.values) calibration[v.first] = v.second;
    const std::array<double, 2> angles = Angles(c.kind, c.point, calibration);
    EXPECT_NEAR(angles[0], c.angles[0], kTolerance);
    EXPECT_NEAR(angles[1], c.angles[1], kTolerance);
  }
}

TEST(SweepModel, TermsAKindDoesNotUseChangeNothing) {
  struct Case {
    int model_id;
    std::initializer_list<int> unused;
  };
  const Case kCases[] = {{1, {5, 6, 12, 13}}, {7, {1}}, {10, {1}}, {11, {1}}, {14, {1}}};
  const Vec3 point = {0.4, -0.3, -2.0};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.model_id);
    const RoomBaseCalibration base = KnownBaseCalibration(1, static_cast<uint8_t>(c.model_id));
    const std::array<double, 2> before = Angles(base.kind(), point, base.baseCalibration);
    BaseCalibrationValues changed = base.baseCalibration;
    for (int index : c.unused) changed[index] += 0.25;
    const std::array<double, 2> after = Angles(base.kind(), point, changed);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
  }
}

// Off the centre line the single rotor's curvature factor K enters through
// u = s + K·P / (cos t - sin t·K·P'); near K = 0 the angle falls by P / (cos t·sqrt(1 - s²))
// per unit of K, and a modulation at its crest acts as the same amount of plain curve.
TEST(SweepModel, SingleRotorCurvatureBendsThePlaneOffItsCentreLine) {
  const Vec3 point = {0.3, 0.4, -1.2};
  const double azimuth = std::atan2(1.2, 0.3);
  const double r = std::hypot(0.3, 1.2);
  const double theta = -kPi / 6;  // axis 0's plane, kind 2
  const double s = std::tan(theta) * 0.4 / r;
  const double elevation = std::asin(0.4 / (std::sqrt(0.09 + 0.16 + 1.44) * std::cos(theta)));
  const double e2 = elevation * elevation;
  const double p = e2 * (0.0076069798 + 5.3685255e-06 * elevation + 0.0028679863 * e2 -
                         8.0108022e-06 * e2 * elevation);
  const double slope = -p / (std::cos(theta) * std::sqrt(1 - s * s));

  const double k = 1e-5;
  BaseCalibrationValues curve = {};
  curve[kCurve] = k;
  const double flat = Angles(2, point, BaseCalibrationValues{})[0];
  const double bent = Angles(2, point, curve)[0];
  EXPECT_LT(bent, flat);
  EXPECT_NEAR((bent - flat) / k, slope, 1e-5 * std::fabs(slope));

  BaseCalibrationValues modulated = {};
  modulated[kCurveModMagnitude] = k;
  modulated[kCurveModPhase] = kPi / 2 - (azimuth - std::asin(s));
  EXPECT_NEAR(Angles(2, point, modulated)[0], bent, kTolerance);
}

// The offset planes are the plain ones moved down: shifting the point up by the offset gives
// the plain plane's angle. Kinds 3 and 5 sweep axis 0 with the plane that kinds 2 and 4 use
// for axis 1, without axis 1's third of a turn.
TEST(SweepModel, SingleRotorKindsDifferOnlyInPlaneAndOffset) {
  BaseCalibrationValues same_axes = KnownBaseCalibration(1, 7).baseCalibration;
  for (int i = 0; i < kValuesPerAxis; ++i) same_axes[kValuesPerAxis + i] = same_axes[i];
  same_axes[kValuesPerAxis + kPhase] = 0;
  const Vec3 p = {-0.2, 0.35, -1.5};
  const Vec3 up25 = {p[0], p[1] + 0.00925, p[2]};
  const Vec3 up14 = {p[0], p[1] + 0.00914, p[2]};
  const auto kind = [&](int k, const Vec3& point) { return Angles(k, point, same_axes); };
  EXPECT_NEAR(kind(4, up25)[0], kind(2, p)[0], kTolerance);
  EXPECT_DOUBLE_EQ(kind(4, p)[1], kind(2, p)[1]);
  EXPECT_NEAR(kind(5, up25)[0], kind(3, p)[0], kTolerance);
  EXPECT_NEAR(kind(3, up14)[1], kind(5, p)[1], kTolerance);
  EXPECT_NEAR(kind(3, p)[0], kind(2, p)[1] - 2 * kPi / 3, kTolerance);
  EXPECT_NEAR(kind(5, p)[1] - 2 * kPi / 3, kind(4, up25)[0], kTolerance);
}

TEST(SweepModel, MirroredPointsGiveMirroredAngles) {
  const BaseCalibrationValues zero = {};
  const Vec3 p = {0.7, 0.25, -1.6};
  const std::array<double, 2> a = Angles(1, p, zero);
  // Two rotors: left-right mirrors axis 0 about pi/2, up-down mirrors axis 1.
  const std::array<double, 2> left = Angles(1, {-p[0], p[1], p[2]}, zero);
  EXPECT_NEAR(left[0], kPi - a[0], kTolerance);
  EXPECT_NEAR(left[1], a[1], kTolerance);
  const std::array<double, 2> down = Angles(1, {p[0], -p[1], p[2]}, zero);
  EXPECT_NEAR(down[0], a[0], kTolerance);
  EXPECT_NEAR(down[1], kPi - a[1], kTolerance);
  // One rotor: its planes lean opposite ways, so up-down swaps them, a third of a turn apart.
  EXPECT_NEAR(Angles(2, {p[0], -p[1], p[2]}, zero)[1] - Angles(2, p, zero)[0], 2 * kPi / 3,
              kTolerance);
}

TEST(SweepModel, KindsWithoutPlaneOffsetSeeOnlyDirections) {
  for (uint8_t model_id : {1, 7}) {
    SCOPED_TRACE(model_id);
    const RoomBaseCalibration base = KnownBaseCalibration(1, model_id);
    const Vec3 p = {0.45, -0.3, -1.1};
    const std::array<double, 2> near = Angles(base.kind(), p, base.baseCalibration);
    const std::array<double, 2> far =
        Angles(base.kind(), {2.5 * p[0], 2.5 * p[1], 2.5 * p[2]}, base.baseCalibration);
    EXPECT_NEAR(far[0], near[0], kTolerance);
    EXPECT_NEAR(far[1], near[1], kTolerance);
  }
}

TEST(SweepModel, FailsWhereNoPlaneReachesThePoint) {
  const std::array<double, 2> untouched = {-7, -7};
  struct Case {
    const char* name;
    int kind;
    std::initializer_list<std::pair<int, double>> values;
    Vec3 point;
  };
  const Case kCases[] = {
      {"kind 0", 0, {}, {0, 0, -1}},
      {"kind 6", 6, {}, {0, 0, -1}},
      {"one rotor, 72 degrees up", 2, {}, {0, 3, -1}},
      // Axis 0 (30 degrees) reaches the point, axis 1 (30 degrees + 0.3 rad) does not.
      {"one rotor, only axis 1 fails", 2, {{7, 0.3}}, {0, 0.95, -1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BaseCalibrationValues calibration = {};
    for (const auto& v : c.values) calibration[v.first] = v.second;
    std::array<double, 2> angles = untouched;
    EXPECT_FALSE(ModelSweepAngles(c.kind, c.point, calibration, &angles));
    EXPECT_EQ(angles, untouched);
  }
}

TEST(SweepModel, TwoRotorsOutOfReachGiveNotANumber) {
  BaseCalibrationValues calibration = {};
  calibration[kTilt] = 1.0;  // tan(1) · 3 > 1
  std::array<double, 2> angles = {0, 0};
  EXPECT_TRUE(ModelSweepAngles(kTwoRotorKind, {0, 3, -1}, calibration, &angles));
  EXPECT_TRUE(std::isnan(angles[0]));
  EXPECT_NEAR(angles[1], kPi - std::atan(1.0 / 3), kTolerance);
}

}  // namespace sweep_model_test
}  // namespace room
}  // namespace corvan
