/*
 * Templated bodies of the calibration residuals, each evaluated with plain doubles and with Ceres
 * Jets. The angle costs move a sensor point into a base's frame with a pose block (rotate, then
 * translate). AngleResiduals projects that point with the base's 14 calibration values and turns
 * the two angles into wrapped milliradian errors. The relation form composes two poses and reuses
 * the two-block operator. RealignmentResidual is a point distance under a similarity transform,
 * and QuaternionPlus a multiplicative quaternion update; both stand apart from the projection.
 */
#pragma once

// Bodies of the calibration functors; include only from sources that build or test problems.

#include <cmath>
#include <limits>

#include <ceres/rotation.h>

#include "pxcalib/solvers/calibration_costs.h"
#include "pxcalib/solvers/sweep_angle_model.h"

namespace corvan {
namespace calibration_costs_detail {

template <typename T>
bool AngleResiduals(int kind, const T* point, const T* calibration,
                    const std::array<double, 2>& observed, T* residuals) {
  T predicted[2];
  // A false return from the projection is passed straight up, so Ceres counts the evaluation as
  // failed and the residuals are left unwritten; the tests show this for a kind 2 base with the
  // sensor out of reach.
  if (!ProjectToSweepAngles(kind, point, calibration, SweepCurveCoefficients.data(), predicted)) {
    return false;
  }
  // WrapAngle keeps the difference within one turn before the ×1000, so observing 6.2 rad below
  // the prediction gives 1000·(6.2 − 2π) ≈ −83.2, not 6200.
  for (int i = 0; i < 2; ++i) residuals[i] = 1000.0 * WrapAngle(T(predicted[i] - observed[i]));
  return true;
}

// R(angleAxis)·p for a point without derivatives, by Rodrigues' formula: the point stays a
// plain vector, so only the rotation's terms are carried with derivatives (half the work of
// turning the point into Jets and rotating it by a quaternion). Near zero the first-order
// form, exact in value and slope there.
template <typename T>
void RotateFixedPoint(const T* angleAxis, const Vec3d& p, T* out) {
  using std::cos;
  using std::sin;
  using std::sqrt;
  const T& a0 = angleAxis[0];
  const T& a1 = angleAxis[1];
  const T& a2 = angleAxis[2];
  const T theta2 = a0 * a0 + a1 * a1 + a2 * a2;
  // The threshold is on theta squared, so the switch happens near θ ≈ 1.5e-8 rad; the test's
  // angle-axis (1e-9, −2e-9, 5e-10) has θ² ≈ 5.3e-18 and takes the first-order branch. With Jets
  // only the value part is compared.
  if (theta2 > std::numeric_limits<double>::epsilon()) {
    const T theta = sqrt(theta2);
    const T c = cos(theta);
    const T s = sin(theta);
    const T inverse = 1.0 / theta;
    const T w[3] = {a0 * inverse, a1 * inverse, a2 * inverse};
    // k is the along-axis part (w·p)(1 − cos θ); the three lines below add cos θ·p and sin θ·(w ×
    // p) to it.
    const T k = (w[0] * p[0] + w[1] * p[1] + w[2] * p[2]) * (1.0 - c);
    out[0] = c * p[0] + s * (w[1] * p[2] - w[2] * p[1]) + w[0] * k;
    out[1] = c * p[1] + s * (w[2] * p[0] - w[0] * p[2]) + w[1] * k;
    out[2] = c * p[2] + s * (w[0] * p[1] - w[1] * p[0]) + w[2] * k;
  } else {
    // p + a × p: at a = 0 its value is p and its derivative against a is exactly that of the full
    // rotation.
    out[0] = p[0] + (a1 * p[2] - a2 * p[1]);
    out[1] = p[1] + (a2 * p[0] - a0 * p[2]);
    out[2] = p[2] + (a0 * p[1] - a1 * p[0]);
  }
}

}  // namespace calibration_costs_detail

template <typename T>
bool BaseCalibrationCost::operator()(const T* pose, const T* calibration, T* residuals) const {
  T point[3];
  // Only pose and calibration are parameter blocks here; the model's sensor position is a
  // constant, which is why the fixed-point rotation applies.
  calibration_costs_detail::RotateFixedPoint(pose + 3, sensorModel->positions[sensorIndex], point);
  // Translation after rotation gives R·p + t, the sensor in the primary base's frame.
  for (int i = 0; i < 3; ++i) point[i] += pose[i];
  return calibration_costs_detail::AngleResiduals(kind, point, calibration, observedAngles,
                                                  residuals);
}

template <typename T>
bool ModelPointCalibrationCost::operator()(const T* pose, const T* sensor, T* residuals) const {
  T point[3];
  // Here the sensor position is itself a block, so Ceres' general rotation is needed to carry its
  // derivatives.
  ceres::AngleAxisRotatePoint(pose + 3, sensor, point);
  for (int i = 0; i < 3; ++i) point[i] += pose[i];
  // The base calibration is fixed: its stored values become T with no derivative part, and the
  // base must hold at least kValueCount of them.
  T calibration[BaseStationInfo::kValueCount];
  for (int i = 0; i < BaseStationInfo::kValueCount; ++i) {
    calibration[i] = T(base->baseCalibration[i]);
  }
  return calibration_costs_detail::AngleResiduals(kind, point, calibration, observedAngles,
                                                  residuals);
}

template <typename T>
bool ModelPointCalibrationCost::operator()(const T* relation, const T* pose, const T* sensor,
                                           T* residuals) const {
  T q1[4], q2[4], q[4];
  // Composition relation ∘ pose: rotation q1⊗q2, translation R1·t_pose + t_relation. A zero
  // relation makes q1 the identity and leaves the pose as it is.
  ceres::AngleAxisToQuaternion(relation + 3, q1);
  ceres::AngleAxisToQuaternion(pose + 3, q2);
  T composed[6];
  ceres::QuaternionRotatePoint(q1, pose, composed);
  for (int i = 0; i < 3; ++i) composed[i] += relation[i];
  ceres::QuaternionProduct(q1, q2, q);
  ceres::QuaternionToAngleAxis(q, composed + 3);
  // The cast selects the three-argument overload; the composed pose then goes through the direct
  // form unchanged.
  return (*this)(static_cast<const T*>(composed), sensor, residuals);
}

template <typename T>
bool RealignmentResidual::operator()(const T* scale, const T* shift, const T* translation,
                                     const T* rotation, T* residual) const {
  using std::sqrt;
  // index must be valid in the solved positions and in the model's positions and normals alike.
  const Vec3d& P = (*solvedPositions)[index];
  const Vec3d& M = model->positions[index];
  const Vec3d& N = model->normals[index];
  // The quaternion is normalised here, so only its direction counts: (2, 0, 0, 0) gives the same
  // residual as the identity.
  const T length = sqrt(rotation[0] * rotation[0] + rotation[1] * rotation[1] +
                        rotation[2] * rotation[2] + rotation[3] * rotation[3]);
  const T unit[4] = {rotation[0] / length, rotation[1] / length, rotation[2] / length,
                     rotation[3] / length};
  // Scale first, then rotate, then translate; the target is the model point moved shift metres
  // along its normal.
  const T scaled[3] = {scale[0] * P[0], scale[0] * P[1], scale[0] * P[2]};
  T v[3];
  ceres::UnitQuaternionRotatePoint(unit, scaled, v);
  T squared = T(0.0);
  for (int i = 0; i < 3; ++i) {
    const T d = v[i] + translation[i] - (M[i] + shift[0] * N[i]);
    squared += d * d;
  }
  // sqrt has no derivative at 0: a perfect fit contributes a flat zero.
  residual[0] = squared > 0.0 ? T(sqrt(squared)) : T(0.0);
  return true;
}

template <typename T>
bool QuaternionPlus::operator()(const T* x, const T* delta, T* result) const {
  using std::cos;
  using std::sin;
  using std::sqrt;
  // s = exp of the pure quaternion delta: (cos n, sin n · delta/n).
  const T n2 = delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2];
  T s[4];
  // At a zero step the form (1, delta) avoids 0/0 in sin(n)/n. With Jets it keeps the exact
  // first-order slope, since the comparison sees only the value 0.
  if (n2 > 0.0) {
    const T n = sqrt(n2);
    const T k = sin(n) / n;
    s[0] = cos(n);
    s[1] = delta[0] * k;
    s[2] = delta[1] * k;
    s[3] = delta[2] * k;
  } else {
    s[0] = T(1.0);
    s[1] = delta[0];
    s[2] = delta[1];
    s[3] = delta[2];
  }
  // s ⊗ x with w first. For x the identity and delta = (π/2, 0, 0), s = (cos π/2, sin π/2, 0, 0) ≈
  // (0, 1, 0, 0): a turn of π about the first axis.
  result[0] = s[0] * x[0] - s[1] * x[1] - s[2] * x[2] - s[3] * x[3];
  result[1] = s[0] * x[1] + s[1] * x[0] + s[2] * x[3] - s[3] * x[2];
  result[2] = s[0] * x[2] - s[1] * x[3] + s[2] * x[0] + s[3] * x[1];
  result[3] = s[0] * x[3] + s[1] * x[2] - s[2] * x[1] + s[3] * x[0];
  return true;
}

}  // namespace corvan
