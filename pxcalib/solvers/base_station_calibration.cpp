#include <cstdio>
#include <vector>

#include "corvanlib/records/model_kind.h"
#include "pxcalib/solvers/calibration_costs.h"
#include "pxcalib/solvers/photonarch_observations.h"
#include "pxcalib/solvers/solve_report.h"

namespace corvan {

bool CPhotonarchObservations::CalibrateBasestation(BaseStationInfo* out) {
  if (primaryBaseSerial == 0) {
    printf("ERROR:  No primary basestation set.\n");
    return false;
  }
  PerBaseObservations& primary = bases[primaryBaseSerial];
  const int kind = ModelKindFromModelId(primary.baseInfo.modelId);

  std::vector<double> calibration(BaseStationInfo::kValueCount, 0.0);
  ceres::Problem problem;
  ceres::LossFunction* loss = CreateCalibrationLoss();
  bool loss_used = false;
  size_t pose_blocks = 0;
  for (PoseObservation& observation : primary.observations) {
    // A failed pose solve left the device at the base's own origin: no start to solve from,
    // and no place where a single-rotor model can be evaluated.
    if (!observation.HasPose()) continue;
    bool pose_used = false;
    for (const SensorAngles& hit : observation.hits) {
      // Hits can come from a file: a sensor the model lacks is passed over, not trusted.
      const auto index = sensorModel->idToIndex.find(hit.sensorId);
      if (index == sensorModel->idToIndex.end()) continue;
      BaseCalibrationCost cost;
      cost.sensorModel = sensorModel.get();
      cost.sensorIndex = index->second;
      cost.kind = kind;
      cost.observedAngles = hit.angle;
      problem.AddResidualBlock(MakeBaseCalibrationCostFunction(cost), loss, observation.pose.data(),
                               calibration.data());
      loss_used = true;
      pose_used = true;
    }
    if (pose_used) ++pose_blocks;
  }
  if (!loss_used) delete loss;
  // Fewer residuals than unknowns leave the solve undetermined, whatever Ceres would report.
  const size_t residuals = 2 * static_cast<size_t>(problem.NumResidualBlocks());
  if (residuals < BaseStationInfo::kValueCount + 6 * pose_blocks) {
    printf("ERROR:  Basestation calibration did not converge.\n");
    return false;
  }

  const ceres::Solver::Options options = CalibrationSolverOptions(1.52587890625e-06);
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);
  printf("\n");
  PrintSolveReport(summary, problem, &lastSolveReport);

  if (summary.termination_type != ceres::CONVERGENCE) {
    printf("ERROR:  Basestation calibration did not converge.\n");
    return false;
  }
  printf("\nBasestation calibration:\n");
  PrintCalibrationListing(calibration);
  primary.baseInfo.baseCalibration = calibration;
  if (out != nullptr) *out = primary.baseInfo;
  return true;
}

void CPhotonarchObservations::ResolveObservationPoses() {
  for (auto& [serial, base] : bases) {
    std::vector<PoseObservation> taken;
    taken.swap(base.observations);
    base.sensorHitCounts.clear();
    for (const PoseObservation& old : taken) {
      std::vector<OpticalSample> samples;
      for (const SensorAngles& hit : old.hits) {
        // The pose solver only takes sensors of the model; a file may name others.
        if (sensorModel->idToIndex.count(hit.sensorId) == 0) continue;
        for (int axis = 0; axis < 2; ++axis) {
          OpticalSample s;
          s.id = hit.sensorId;
          s.axis = axis;
          s.time = old.time;
          s.angle = hit.angle[axis];
          samples.push_back(s);
        }
      }
      PoseObservation solved;
      if (SolveObservation(serial, samples, &solved) == UpdateOkay) base.AddObservation(solved);
    }
  }
}

}  // namespace corvan
