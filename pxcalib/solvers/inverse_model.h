#pragma once

// The sweep-angle model solved backwards, one coordinate at a time: residuals of one free
// variable u that Newton's method drives to zero, differentiated with a one-derivative Jet.

#include <cmath>
#include <limits>

#include <ceres/jet.h>
#include <ceres/rotation.h>

#include "corvanlib/config/base_station_info.h"
#include "pxcalib/solvers/sweep_angle_model.h"

namespace corvan {

namespace inverse_model_detail {

// The record's 14 values as constants of the scalar; false when it holds fewer.
template <typename T>
bool CalibrationConstants(const BaseStationInfo& base, T* values) {
  if (base.baseCalibration.size() < BaseStationInfo::kValueCount) return false;
  for (int i = 0; i < BaseStationInfo::kValueCount; ++i) values[i] = T(base.baseCalibration[i]);
  return true;
}

}  // namespace inverse_model_detail

// target − the angle of `axis` at a point of the plane z = planeZ whose other coordinate is
// `given` (see BasestationPlaneModel::InverseAxis0 and InverseAxis1 for which is which).
// False when the record lacks some of its 14 values, the kind is not 1 to 5, or the model
// cannot be evaluated there.
struct PlaneLineResidual {
  template <typename T>
  bool operator()(const T* u, T* residual) const {
    T values[BaseStationInfo::kValueCount];
    if (!inverse_model_detail::CalibrationConstants(*base, values)) return false;
    T point[3] = {T(0.0), T(0.0), T(planeZ)};
    if (kind == 1 && axis == 1) {
      point[0] = T(given);
      point[1] = u[0];
    } else if (kind >= 1 && kind <= 5) {
      point[0] = u[0];
      point[1] = T(given);
    }
    T angle;
    if (!ProjectToSweepAngle(kind, axis, point, values, SweepCurveCoefficients.data(), &angle)) {
      return false;
    }
    residual[0] = WrapAngle(T(target - angle));
    return true;
  }

  int kind = 0;
  int axis = 0;
  const BaseStationInfo* base = nullptr;
  double target = 0.0;  // radians
  double given = 0.0;   // metres
  double planeZ = -1.0;
};

// target − the axis-0 angle of the point at `distance`, `elevation` and azimuth u, the azimuth
// measured about the y axis from x towards −z: (R cos e cos u, R sin e, −R cos e sin u).
struct FovAzimuthResidual {
  template <typename T>
  bool operator()(const T* u, T* residual) const {
    T values[BaseStationInfo::kValueCount];
    if (!inverse_model_detail::CalibrationConstants(*base, values)) return false;
    using std::cos;
    using std::sin;
    const T start[3] = {T(distance * cos(elevation)), T(distance * sin(elevation)), T(0.0)};
    const T turn[3] = {T(0.0), u[0], T(0.0)};
    T point[3];
    ceres::AngleAxisRotatePoint(turn, start, point);
    T angle;
    if (!ProjectToSweepAngle(kind, 0, point, values, SweepCurveCoefficients.data(), &angle)) {
      return false;
    }
    residual[0] = WrapAngle(T(target - angle));
    return true;
  }

  int kind = 0;
  const BaseStationInfo* base = nullptr;
  double target = 0.0;     // radians
  double elevation = 0.0;  // radians
  double distance = 1.0;   // metres
};

// The residual's value and slope at u; false when it cannot be evaluated there.
template <typename Residual>
bool EvaluateWithSlope(const Residual& residual, double u, double* value, double* slope) {
  const ceres::Jet<double, 1> x(u, 0);
  ceres::Jet<double, 1> r;
  if (!residual(&x, &r)) return false;
  *value = r.a;
  *slope = r.v[0];
  return true;
}

// The steps the model's inverses give Newton's method.
constexpr int kNewtonSteps = 20;

// Newton's method from u: at most maxSteps steps, the last one taken from a residual below
// 1e-7 rad. Not-a-number when an evaluation fails.
template <typename Residual>
double SolveByNewton(const Residual& residual, double u, int maxSteps) {
  for (int step = 0; step < maxSteps; ++step) {
    double f, slope;
    if (!EvaluateWithSlope(residual, u, &f, &slope))
      return std::numeric_limits<double>::quiet_NaN();
    u -= f / slope;
    if (std::fabs(f) < 1e-7) break;
  }
  return u;
}

}  // namespace corvan
