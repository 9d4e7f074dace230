/*
 * Wraps each residual functor in a Ceres automatic-differentiation cost function whose template
 * arguments give the residual count and then each parameter block's size, in the order operator()
 * takes them.
 */
#include "pxcalib/solvers/calibration_costs.h"

#include <ceres/autodiff_cost_function.h>

#include "pxcalib/solvers/calibration_costs_impl.h"

namespace corvan {

ceres::CostFunction* MakeBaseCalibrationCostFunction(const BaseCalibrationCost& cost) {
  return new ceres::AutoDiffCostFunction<BaseCalibrationCost, 2, 6, 14>(
      new BaseCalibrationCost(cost));
}

ceres::CostFunction* MakeModelPointCostFunction(const ModelPointCalibrationCost& cost) {
  return new ceres::AutoDiffCostFunction<ModelPointCalibrationCost, 2, 6, 3>(
      new ModelPointCalibrationCost(cost));
}

ceres::CostFunction* MakeRelatedModelPointCostFunction(const ModelPointCalibrationCost& cost) {
  // Same functor as above, but the block sizes 6, 6, 3 select its four-argument operator(), the
  // one taking a relation before the pose.
  return new ceres::AutoDiffCostFunction<ModelPointCalibrationCost, 2, 6, 6, 3>(
      new ModelPointCalibrationCost(cost));
}

ceres::CostFunction* MakeRealignmentCostFunction(const RealignmentResidual& cost) {
  return new ceres::AutoDiffCostFunction<RealignmentResidual, 1, 1, 1, 3, 4>(
      new RealignmentResidual(cost));
}

}  // namespace corvan
