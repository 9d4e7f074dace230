#pragma once

#include "corvanlib/pose/sweep_angle.h"
#include "corvanlib/pose/sweep_model_constants.h"

namespace corvan {

// The calibration program's forward model of a base station: the two sweep angles (radians,
// unwrapped) at which its light passes a point of its frame. Points in front of the base have
// z < 0. A calibration is the base record's 14 values, axis 0's seven then axis 1's.
//
// Generic over the scalar so that the solvers can differentiate it (Ceres' Jet: comparisons
// look at the value alone; the constants carry no derivative). Pure, allocation-free and safe
// on any number of threads.

// Kind 1 (`BasestationModelKind`), one axis: u across the sweep, v along the rotor, w = -z;
// `axisCalibration` is that axis' seven values. Never fails: out of its domain the angle is NaN.
template <typename T>
T ProjectTwoRotorAxis(const T& u, const T& v, const T& w, const T* axisCalibration) {
  return TwoRotorSweepAngle(u, v, w, axisCalibration);
}

// Kinds 2 to 5, one axis (0 or 1). planeY is the point's height above the axis' plane; x and w
// (= -z) are the point's own. swapPlanes makes axis a use plane 1 - a. False when an arcsine
// argument leaves [-1, 1]; *angle is then unspecified.
template <typename T>
bool ProjectSinglePlaneAxis(const T& x, const T& planeY, const T& w, const T* axisCalibration,
                            const double* curveCoefficients, int axis, bool swapPlanes, T* angle) {
  const int plane = swapPlanes ? 1 - axis : axis;
  return SinglePlaneSweepAngle(x, planeY, w, axisCalibration, curveCoefficients, axis, plane,
                               angle);
}

// Both angles of `point` for a base of model kind 1 to 5; curveCoefficients is the four-value
// SweepCurveCoefficients table. False for any other kind or where a single-rotor plane misses
// the point (axis 1 is then not evaluated); angles are unspecified on false.
template <typename T>
bool ProjectToSweepAngles(int kind, const T* point, const T* calibration,
                          const double* curveCoefficients, T* angles) {
  const T& x = point[0];
  const T& y = point[1];
  const T w = -point[2];
  if (kind == 1) {
    angles[0] = ProjectTwoRotorAxis(x, y, w, calibration);
    angles[1] = ProjectTwoRotorAxis(T(-y), x, w, calibration + BaseStationInfo::kValuesPerAxis);
    return true;
  }
  if (kind < 2 || kind > 5) return false;
  const SinglePlaneLayout axis0 = SinglePlaneLayoutOf(kind, 0);
  const SinglePlaneLayout axis1 = SinglePlaneLayoutOf(kind, 1);
  const bool swap_planes = axis0.plane == 1;
  if (!ProjectSinglePlaneAxis(x, T(y - axis0.y_offset), w, calibration, curveCoefficients, 0,
                              swap_planes, &angles[0])) {
    return false;
  }
  return ProjectSinglePlaneAxis(x, T(y - axis1.y_offset), w,
                                calibration + BaseStationInfo::kValuesPerAxis, curveCoefficients, 1,
                                swap_planes, &angles[1]);
}

// Brings an angle difference back near [-pi, pi) with at most one step of 2 pi each way:
// exactly pi stays pi, and a difference beyond 3 pi in size stays outside the range.
template <typename T>
T WrapAngle(const T& d) {
  constexpr double kPi = 3.141592653589793;
  constexpr double kTwoPi = 6.283185307179586;
  if (d >= -kPi && d < kPi) return d;
  T wrapped = d;
  if (wrapped > kPi) wrapped = wrapped - kTwoPi;
  if (!(wrapped >= -kPi)) wrapped = wrapped + kTwoPi;
  return wrapped;
}

extern template bool ProjectToSweepAngles<double>(int, const double*, const double*, const double*,
                                                  double*);
extern template double WrapAngle<double>(const double&);

}  // namespace corvan
