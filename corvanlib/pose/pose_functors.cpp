/*
 * Defines the call operators of the two residual functors and instantiates their CCeresFunctor
 * wrappers over a 7-value double state. The sensor functor rotates the model's sensor position by
 * the state's quaternion and adds the translation. It then passes that point to SweepAngle once
 * for each observed axis; axis 1 reads the calibration block that starts kValuesPerAxis values in.
 * The normaliser reads only the four quaternion values and ignores the translation.
 */
#include "corvanlib/pose/pose_functors.h"

#include <ceres/jet.h>
#include <ceres/rotation.h>

#include "corvanlib/pose/ceres_functor_impl.h"
#include "corvanlib/pose/sweep_angle.h"

namespace corvan {

template <class S>
template <int A0, int A1>
template <typename T>
bool CPhotonarchModel<S>::Functors::CSensorPositionAngular<A0, A1>::operator()(const T* state,
                                                                               T* residuals) const {
  static_assert(S::kQx == S::kQw + 1 && S::kQy == S::kQw + 2 && S::kQz == S::kQw + 3,
                "the quaternion is stored scalar first, as Ceres reads it");
  if (base_ == nullptr || base_->baseCalibration.size() < BaseStationInfo::kValueCount) {
    return false;
  }
  if (model_ == nullptr || sensor_index_ < 0 ||
      static_cast<size_t>(sensor_index_) >= model_->positions.size()) {
    return false;
  }
  const Vec3d& s = model_->positions[sensor_index_];
  const T sensor[3] = {T(s[0]), T(s[1]), T(s[2])};
  T p[3];
  ceres::UnitQuaternionRotatePoint(state + S::kQw, sensor, p);
  p[0] += state[S::kTx];
  p[1] += state[S::kTy];
  p[2] += state[S::kTz];

  const double* calibration = base_->baseCalibration.data();
  T angle0{};
  T angle1{};
  // Axis 0 is worked out completely before axis 1 starts, and both angles stay in locals until
  // both have succeeded, so a failure on either axis leaves every residual slot as it was.
  if (A0 >= 0 && !SweepAngle(kind_, 0, p, calibration, &angle0)) return false;
  if (A1 >= 0 && !SweepAngle(kind_, 1, p, calibration + BaseStationInfo::kValuesPerAxis, &angle1)) {
    return false;
  }
  // The A0 < 0 ? 0 : A0 form keeps the subscript non-negative in the compiled text for an
  // unobserved axis; the guard in front of it means -1 never reaches it.
  if (A0 >= 0) residuals[A0 < 0 ? 0 : A0] = angle0;
  if (A1 >= 0) residuals[A1 < 0 ? 0 : A1] = angle1;
  return true;
}

template <class S>
template <typename T>
bool CPhotonarchModel<S>::Functors::CQuaternionNormalizer::operator()(const T* state,
                                                                      T* residuals) const {
  const T& qw = state[S::kQw];
  const T& qx = state[S::kQx];
  const T& qy = state[S::kQy];
  const T& qz = state[S::kQz];
  // Example: q = (2, 0, 0, 0) gives (1 - 4) * 0.25 = -0.75. The derivative along each quaternion
  // value is -0.5 times that value, and every translation derivative is zero.
  residuals[0] = (1.0 - qw * qw - qx * qx - qy * qy - qz * qz) * 0.25;
  return true;
}

template class CCeresFunctor<PoseFunctors::CSensorPositionAngular<0, 1>, double, 7>;
template class CCeresFunctor<PoseFunctors::CSensorPositionAngular<0, -1>, double, 7>;
template class CCeresFunctor<PoseFunctors::CSensorPositionAngular<-1, 0>, double, 7>;
template class CCeresFunctor<PoseFunctors::CQuaternionNormalizer, double, 7>;

}  // namespace corvan
