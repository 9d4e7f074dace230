#pragma once

#include <cmath>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/pose/sweep_model_constants.h"

namespace corvan {

// The angle, in radians, at which a base station's sweep of one axis passes a point (x, y, z)
// of the base's frame. The base looks along -z: points in front of it have z < 0.
// `calibration` points at the axis' 7 values, in BaseStationInfo::CalibrationValue order.
//
// Generic over the scalar: plain doubles, or automatic-differentiation scalars whose
// comparisons look at the value alone (Ceres' Jet). Pure functions, safe on any thread.

// Kind 1, two rotors. Never fails: an arcsine argument outside [-1, 1] gives a not-a-number
// angle, which the caller has to reckon with.
template <typename T>
T SweepAngleV1(int axis, const T& x, const T& y, const T& z, const double* calibration) {
  using std::asin;
  using std::atan2;
  using std::cos;
  using std::sqrt;
  using std::tan;
  const double* c = calibration;
  // Axis 1 is axis 0 turned a quarter turn about the view direction.
  const T u = axis == 0 ? x : -y;
  const T v = axis == 0 ? y : x;
  const T w = -z;
  T a = atan2(w, u) - c[BaseStationInfo::phase] -
        asin(tan(c[BaseStationInfo::tilt]) * v / sqrt(u * u + w * w));
  a = a - c[BaseStationInfo::harmonicMagnitude] * cos(a + c[BaseStationInfo::harmonicPhase]);
  const T cross = atan2(v, w);
  return a + c[BaseStationInfo::curve] * (cross * cross);
}

// Kinds 2 to 5, one rotor with two tilted planes. False, with *angle untouched, for a kind
// outside 2 to 5 or when an arcsine argument leaves [-1, 1] (not-a-number included).
template <typename T>
bool SweepAngleV2(int kind, int axis, const T& x, const T& y, const T& z, const double* calibration,
                  T* angle) {
  using std::asin;
  using std::atan2;
  using std::cos;
  using std::sin;
  using std::sqrt;
  using std::tan;
  const SinglePlaneLayout layout = SinglePlaneLayoutOf(kind, axis);
  if (layout.plane < 0) return false;
  const double* c = calibration;
  const T y_plane = y - layout.y_offset;

  const T A = atan2(-z, x);
  const double theta = PlaneTiltOffsets[layout.plane] + c[BaseStationInfo::tilt];
  const T S = tan(theta) * y_plane / sqrt(x * x + z * z);
  if (!(S >= -1.0 && S <= 1.0)) return false;
  const T K = c[BaseStationInfo::curve] + c[BaseStationInfo::curveModMagnitude] *
                                              sin(A - asin(S) + c[BaseStationInfo::curveModPhase]);
  const T e = y_plane / (sqrt(y_plane * y_plane + x * x + z * z) * cos(theta));
  if (!(e >= -1.0 && e <= 1.0)) return false;
  const T E = asin(e);

  const std::array<double, 4>& P = CurvePolynomial;
  const T E2 = E * E;
  const T E3 = E2 * E;
  const T Q = E2 * (P[0] + P[1] * E + P[2] * E2 + P[3] * E3);
  const T Q_slope = 2.0 * P[0] * E + 3.0 * P[1] * E2 + 4.0 * P[2] * E3 + 5.0 * P[3] * (E2 * E2);
  const T U = S + K * Q / (cos(theta) - sin(theta) * K * Q_slope);
  if (!(U >= -1.0 && U <= 1.0)) return false;

  const T a = A - asin(U);
  T w = a + c[BaseStationInfo::harmonicMagnitude] * sin(a + c[BaseStationInfo::harmonicPhase]);
  if (axis == 1) w = w - c[BaseStationInfo::phase] + kSinglePlaneAxis1Offset;
  *angle = w + kSinglePlaneAngleOffset;
  return true;
}

// The model of `kind` (1 to 5) for one axis: SweepAngleV1 for kind 1, else SweepAngleV2.
template <typename T>
bool SweepAngle(int kind, int axis, const T point[3], const double* calibration, T* angle) {
  if (kind == 1) {
    *angle = SweepAngleV1(axis, point[0], point[1], point[2], calibration);
    return true;
  }
  return SweepAngleV2(kind, axis, point[0], point[1], point[2], calibration, angle);
}

}  // namespace corvan
