/*
 * Fits a scale, a rotation, a translation and, unless disableNormalShift holds it, a common shift
 * that bring the solved sensor positions onto the sensor model, with one RealignmentResidual per
 * model sensor. It then applies the scale, rotation and translation to the positions in place.
 * Every failure prints the not-converged message and returns false, and the positions are only
 * rewritten after all checks have passed.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <ceres/autodiff_local_parameterization.h>

#include "pxcalib/solvers/calibration_costs.h"
#include "pxcalib/solvers/calibration_costs_impl.h"
#include "pxcalib/solvers/photonarch_observations.h"
#include "pxcalib/solvers/solve_report.h"

namespace corvan {

namespace {

constexpr char kNotConverged[] = "ERROR:  Model realignment step did not converge.\n";

// The quaternion's update rule is kept as a local parameterization, which this Ceres marks
// deprecated; the rule itself is ours and tested on its own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
ceres::LocalParameterization* CreateQuaternionPlus() {
  // A four-number quaternion that is updated through three local coordinates by QuaternionPlus.
  return new ceres::AutoDiffLocalParameterization<QuaternionPlus, 4, 3>;
}
void SetQuaternionPlus(ceres::Problem* problem, double* rotation) {
  problem->SetParameterization(rotation, CreateQuaternionPlus());
}
#pragma GCC diagnostic pop

}  // namespace

bool CPhotonarchObservations::RealignToModel(std::vector<Vec3d>* positions) {
  printf("\nRealigning point cloud to original model:\n");
  const size_t count = sensorModel->positions.size();
  // The body calibration always hands one position per model sensor; anything else cannot be
  // matched sensor by sensor.
  if (positions->size() != count) {
    printf(kNotConverged);
    return false;
  }

  double scale = 1.0;
  double shift = 0.0;
  double translation[3] = {0.0, 0.0, 0.0};
  // Stored w first, the order UnitQuaternionRotatePoint reads below.
  double rotation[4] = {1.0, 0.0, 0.0, 0.0};  // w first
  ceres::Problem problem;
  problem.AddParameterBlock(&scale, 1);
  problem.AddParameterBlock(&shift, 1);
  problem.AddParameterBlock(translation, 3);
  problem.AddParameterBlock(rotation, 4);
  SetQuaternionPlus(&problem, rotation);
  if (disableNormalShift) problem.SetParameterBlockConstant(&shift);
  for (size_t i = 0; i < count; ++i) {
    RealignmentResidual cost;
    cost.solvedPositions = positions;
    cost.index = static_cast<int>(i);
    cost.model = sensorModel.get();
    problem.AddResidualBlock(MakeRealignmentCostFunction(cost), nullptr, &scale, &shift,
                             translation, rotation);
  }
  // Scale, translation, rotation and perhaps the shift: fewer sensors leave it undetermined.
  const size_t unknowns = disableNormalShift ? 7 : 8;
  // The sensor count is checked against the unknowns: six sensors fail even with the shift held,
  // since 6 < 7.
  if (count < unknowns) {
    printf(kNotConverged);
    return false;
  }

  ceres::Solver::Options options;
  options.minimizer_type = ceres::LINE_SEARCH;
  options.linear_solver_type = ceres::DENSE_QR;
  options.max_num_iterations = 100;
  options.parameter_tolerance = 1e-6;
  options.num_threads = SolverThreads(16);  // the linear solver shares the solver's threads
  options.minimizer_progress_to_stdout = false;
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);

  // The rotation block is not assumed to have unit length. This length normalises it below, and it
  // must be finite and non-zero.
  const double length = std::sqrt(rotation[0] * rotation[0] + rotation[1] * rotation[1] +
                                  rotation[2] * rotation[2] + rotation[3] * rotation[3]);
  const bool finite = std::isfinite(scale) && std::isfinite(shift) && std::isfinite(length) &&
                      length > 0.0 && std::isfinite(translation[0]) &&
                      std::isfinite(translation[1]) && std::isfinite(translation[2]);
  if (summary.termination_type != ceres::CONVERGENCE || !finite) {
    printf(kNotConverged);
    return false;
  }

  // The Ceres cost is half the sum of squares, so this is the root mean per sensor.
  printf("> Realignment RMS: %.3g\n", std::sqrt(2.0 * summary.final_cost / count));
  printf("> %s\n", summary.BriefReport().c_str());
  printf("> Corrected scale of %.4f\n", scale);
  printf("> Corrected normal shift of %.4f\n", shift);
  // Taking |w| gives q and -q the same angle, and the clamp keeps acos in its domain. The factor
  // is 360/pi, turning the half angle into whole degrees: a 10-degree turn has w = cos 5°, acos
  // gives 0.0873 rad, and times 114.59 that is 10.0.
  const double w = std::min(1.0, std::max(-1.0, std::fabs(rotation[0])));
  printf("> Corrected rotation of %.4f deg\n", std::acos(w) * 114.59155902616465);
  printf("> Corrected translation of %.4f mm\n",
         std::sqrt(translation[0] * translation[0] + translation[1] * translation[1] +
                   translation[2] * translation[2]) *
             1000.0);

  const double unit[4] = {rotation[0] / length, rotation[1] / length, rotation[2] / length,
                          rotation[3] / length};
  // Each point becomes R(scale p) + t with the normalised rotation; the shift is fitted but not
  // applied to the positions.
  for (Vec3d& p : *positions) {
    const double scaled[3] = {scale * p[0], scale * p[1], scale * p[2]};
    double moved[3];
    ceres::UnitQuaternionRotatePoint(unit, scaled, moved);
    for (int k = 0; k < 3; ++k) p[k] = moved[k] + translation[k];
  }
  return true;
}

}  // namespace corvan
