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

// The angle of one axis (0 or 1) of `point` for a base of model kind 1 to 5; `calibration` is
// all 14 values. False for any other kind or axis, or where the axis' single-rotor plane misses
// the point; the other axis is not evaluated, so its failure does not matter here.
template <typename T>
bool ProjectToSweepAngle(int kind, int axis, const T* point, const T* calibration,
                         const double* curveCoefficients, T* angle) {
  if (axis < 0 || axis > 1) return false;
  const T& x = point[0];
  const T& y = point[1];
  const T w = -point[2];
  const T* values = calibration + axis * BaseStationInfo::kValuesPerAxis;
  if (kind == 1) {
    // Axis 1 is axis 0 turned a quarter turn about the view direction.
    *angle =
        axis == 0 ? ProjectTwoRotorAxis(x, y, w, values) : ProjectTwoRotorAxis(T(-y), x, w, values);
    return true;
  }
  const SinglePlaneLayout layout = SinglePlaneLayoutOf(kind, axis);
  if (layout.plane < 0) return false;
  return ProjectSinglePlaneAxis(x, T(y - layout.y_offset), w, values, curveCoefficients, axis,
                                layout.plane != axis, angle);
}

// Both angles of `point` for a base of model kind 1 to 5; curveCoefficients is the four-value
// SweepCurveCoefficients table. False for any other kind or where a single-rotor plane misses
// the point (axis 1 is then not evaluated); angles are unspecified on false.
template <typename T>
bool ProjectToSweepAngles(int kind, const T* point, const T* calibration,
                          const double* curveCoefficients, T* angles) {
  return ProjectToSweepAngle(kind, 0, point, calibration, curveCoefficients, &angles[0]) &&
         ProjectToSweepAngle(kind, 1, point, calibration, curveCoefficients, &angles[1]);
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
