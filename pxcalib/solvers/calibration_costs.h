#pragma once

#include <array>
#include <vector>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/config/pose.h"
#include "corvanlib/config/sensor_model.h"

namespace ceres {
class CostFunction;
}  // namespace ceres

namespace corvan {

// Residual functors of the calibration solves. Each evaluation is a template over the scalar
// (double, or Ceres' Jet for the Jacobians); the bodies live in calibration_costs_impl.h so that
// only sources that build problems pull in Ceres. A pose block is translation (metres) then
// angle-axis (radians) and maps points of the first frame into the second: R·p + t.
// The functors only read the records they point to; those must outlive the problem and stay
// unchanged while it runs. Angle residuals are milliradians of the wrapped difference
// predicted - observed, axis 0 then axis 1.

// One hit of the primary base: blocks pose (6), base calibration (14); 2 residuals.
struct BaseCalibrationCost {
  template <typename T>
  bool operator()(const T* pose, const T* calibration, T* residuals) const;

  const CSensorModel* sensorModel = nullptr;  // the caller guarantees sensorIndex is valid
  int sensorIndex = 0;
  int kind = 0;  // BasestationModelKind of the primary base
  std::array<double, 2> observedAngles = {0.0, 0.0};
};

// One hit against a sensor position that is solved too; the base's calibration is held fixed.
// Blocks pose (6), sensor (3); or relation (6: primary-base to this base), pose (6), sensor (3).
struct ModelPointCalibrationCost {
  template <typename T>
  bool operator()(const T* pose, const T* sensor, T* residuals) const;
  template <typename T>
  bool operator()(const T* relation, const T* pose, const T* sensor, T* residuals) const;

  int kind = 0;                           // BasestationModelKind of the hit's base
  const BaseStationInfo* base = nullptr;  // must hold 14 calibration values
  std::array<double, 2> observedAngles = {0.0, 0.0};
};

// Distance (metres) of one solved sensor position, after a similarity transform, from the
// model's point moved along its normal. Blocks scale (1), normal shift (1), translation (3),
// rotation quaternion (4, w first, normalised before use); 1 residual. Never fails.
struct RealignmentResidual {
  template <typename T>
  bool operator()(const T* scale, const T* shift, const T* translation, const T* rotation,
                  T* residual) const;

  const std::vector<Vec3d>* solvedPositions = nullptr;
  int index = 0;
  const CSensorModel* model = nullptr;
};

// Update rule of a unit quaternion (w first): x' = exp(delta) ⊗ x, so a step of length n turns
// x by the angle 2n. Always true.
struct QuaternionPlus {
  template <typename T>
  bool operator()(const T* x, const T* delta, T* result) const;
};

// The automatically differentiated wrappers, each owning a copy of its functor.
ceres::CostFunction* MakeBaseCalibrationCostFunction(const BaseCalibrationCost& cost);
ceres::CostFunction* MakeModelPointCostFunction(const ModelPointCalibrationCost& cost);
ceres::CostFunction* MakeRelatedModelPointCostFunction(const ModelPointCalibrationCost& cost);
ceres::CostFunction* MakeRealignmentCostFunction(const RealignmentResidual& cost);

}  // namespace corvan
