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

// One axis of a two-rotor base in the axis' own coordinates: u across the sweep, v along the
// rotor, w = -z. Never fails: an arcsine argument outside [-1, 1] gives a not-a-number angle,
// which the caller has to reckon with. C is the calibration's scalar (double or T).
template <typename T, typename C>
T TwoRotorSweepAngle(const T& u, const T& v, const T& w, const C* calibration) {
  using std::asin;
  using std::atan2;
  using std::cos;
  using std::sqrt;
  using std::tan;
  const C* c = calibration;
  T a = atan2(w, u) - c[BaseStationInfo::phase] -
        asin(tan(c[BaseStationInfo::tilt]) * v / sqrt(u * u + w * w));
  a = a - c[BaseStationInfo::harmonicMagnitude] * cos(a + c[BaseStationInfo::harmonicPhase]);
  const T cross = atan2(v, w);
  return a + c[BaseStationInfo::curve] * (cross * cross);
}

// One axis of a single-rotor base swept by light plane `plane` (index into PlaneTiltOffsets):
// x and w = -z are the point's own, h its height above that plane. `curve` holds the four
// coefficients of the curve polynomial. False, with *angle untouched, when an arcsine argument
// leaves [-1, 1] (not-a-number included).
template <typename T, typename C>
bool SinglePlaneSweepAngle(const T& x, const T& h, const T& w, const C* calibration,
                           const double* curve, int axis, int plane, T* angle) {
  using std::asin;
  using std::atan2;
  using std::cos;
  using std::sin;
  using std::sqrt;
  using std::tan;
  const C* c = calibration;
  const T A = atan2(w, x);
  const C theta = PlaneTiltOffsets[plane] + c[BaseStationInfo::tilt];
  const T S = tan(theta) * h / sqrt(x * x + w * w);
  if (!(S >= -1.0 && S <= 1.0)) return false;
  const T K = c[BaseStationInfo::curve] + c[BaseStationInfo::curveModMagnitude] *
                                              sin(A - asin(S) + c[BaseStationInfo::curveModPhase]);
  const T e = h / (sqrt(x * x + h * h + w * w) * cos(theta));
  if (!(e >= -1.0 && e <= 1.0)) return false;
  const T E = asin(e);

  const T E2 = E * E;
  const T E3 = E2 * E;
  const T Q = E2 * (curve[0] + curve[1] * E + curve[2] * E2 + curve[3] * E3);
  const T Q_slope =
      2.0 * curve[0] * E + 3.0 * curve[1] * E2 + 4.0 * curve[2] * E3 + 5.0 * curve[3] * (E2 * E2);
  const T U = S + K * Q / (cos(theta) - sin(theta) * K * Q_slope);
  if (!(U >= -1.0 && U <= 1.0)) return false;

  const T a = A - asin(U);
  T result = a + c[BaseStationInfo::harmonicMagnitude] * sin(a + c[BaseStationInfo::harmonicPhase]);
  if (axis == 1) result = result - c[BaseStationInfo::phase] + kSinglePlaneAxis1Offset;
  *angle = result + kSinglePlaneAngleOffset;
  return true;
}

// Kind 1, two rotors, in the base's frame. Never fails (see TwoRotorSweepAngle).
template <typename T, typename C>
T SweepAngleV1(int axis, const T& x, const T& y, const T& z, const C* calibration) {
  // Axis 1 is axis 0 turned a quarter turn about the view direction.
  if (axis == 0) return TwoRotorSweepAngle(x, y, T(-z), calibration);
  return TwoRotorSweepAngle(T(-y), x, T(-z), calibration);
}

// Kinds 2 to 5, one rotor with two tilted planes. False, with *angle untouched, for a kind
// outside 2 to 5 or when an arcsine argument leaves [-1, 1] (not-a-number included).
template <typename T, typename C>
bool SweepAngleV2(int kind, int axis, const T& x, const T& y, const T& z, const C* calibration,
                  T* angle) {
  const SinglePlaneLayout layout = SinglePlaneLayoutOf(kind, axis);
  if (layout.plane < 0) return false;
  return SinglePlaneSweepAngle(x, T(y - layout.y_offset), T(-z), calibration,
                               SweepCurveCoefficients.data(), axis, layout.plane, angle);
}

// The model of `kind` (1 to 5) for one axis: SweepAngleV1 for kind 1, else SweepAngleV2.
template <typename T, typename C>
bool SweepAngle(int kind, int axis, const T point[3], const C* calibration, T* angle) {
  if (kind == 1) {
    *angle = SweepAngleV1(axis, point[0], point[1], point[2], calibration);
    return true;
  }
  return SweepAngleV2(kind, axis, point[0], point[1], point[2], calibration, angle);
}

}  // namespace corvan
