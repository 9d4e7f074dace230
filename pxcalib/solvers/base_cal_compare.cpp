/*
 * Estimates the rigid motion that best reconciles two base-station calibrations. A fixed
 * pseudo-random cloud of 10000 points is built by rejection sampling, and each point becomes one
 * block with two residuals. Each residual is the wrapped difference between A's sweep angle at the
 * point and B's sweep angle at the point after the shared rotation and translation are applied.
 * Ceres solves for those six values, and the remaining RMS angle and the motion are printed and
 * returned. The engine is seeded with 1 on every call, so the cloud and the report repeat exactly
 * from run to run.
 */
#include "pxcalib/solvers/base_cal_compare.h"

#include <ceres/autodiff_cost_function.h>
#include <ceres/problem.h>
#include <ceres/rotation.h>
#include <ceres/solver.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>

#include "corvanlib/records/model_kind.h"
#include "pxcalib/solvers/solve_report.h"
#include "pxcalib/solvers/sweep_angle_model.h"

namespace corvan {

namespace {

// Counts accepted points, not draws: the loop keeps drawing until this many pass InsideView, which
// gives 2 × 10000 = 20000 residuals.
constexpr int kSamplePoints = 10000;

// Cost for one sample point, with 2 residuals over the 3 angle-axis rotation values and the 3
// translation values.
struct BaseCalCompareCost {
  // Copies the three coordinates, so the caller's point array may go out of scope once the block
  // is added; the two records are only pointed to and must outlive the solve.
  BaseCalCompareCost(const BaseStationInfo* a, const BaseStationInfo* b, int kind_a, int kind_b,
                     const double* p)
      : baseA(a), baseB(b), kindA(kind_a), kindB(kind_b), point{p[0], p[1], p[2]} {}

  template <typename T>
  bool operator()(const T* rotation, const T* translation, T* residual) const {
    // Calibration values are lifted to T on each evaluation; exactly kValueCount of them must
    // exist, which RunBaseCalCompare checks before building any block.
    T calibration_a[BaseStationInfo::kValueCount];
    T calibration_b[BaseStationInfo::kValueCount];
    for (int i = 0; i < BaseStationInfo::kValueCount; ++i) {
      calibration_a[i] = T(baseA->baseCalibration[i]);
      calibration_b[i] = T(baseB->baseCalibration[i]);
    }
    const T p[3] = {T(point[0]), T(point[1]), T(point[2])};
    T q[3];
    // B's point is A's point rotated by the angle-axis vector and then translated, the order that
    // BaseCalAlignment documents.
    ceres::AngleAxisRotatePoint(rotation, p, q);
    for (int i = 0; i < 3; ++i) q[i] += translation[i];
    T angles_a[2];
    if (!ProjectToSweepAngles(kindA, p, calibration_a, SweepCurveCoefficients.data(), angles_a)) {
      return false;
    }
    T angles_b[2];
    if (!ProjectToSweepAngles(kindB, q, calibration_b, SweepCurveCoefficients.data(), angles_b)) {
      return false;
    }
    for (int axis = 0; axis < 2; ++axis)
      residual[axis] = WrapAngle(T(angles_b[axis] - angles_a[axis]));
    return true;
  }

  // Borrowed, not owned; they point at RunBaseCalCompare's arguments.
  const BaseStationInfo* baseA;
  const BaseStationInfo* baseB;
  int kindA;
  int kindB;
  double point[3];
};

// 53-bit variate from two engine outputs, low word first; may reach 1 by rounding.
double Uniform(std::mt19937& engine) {
  const double g1 = static_cast<double>(engine());
  const double g2 = static_cast<double>(engine());
  return (g1 + g2 * 4294967296.0) / 18446744073709551616.0;
}

// Accepts a point only within radius 5 of the origin (25 is the squared radius), with both
// atan2(-z, x) and atan2(-z, y) between kLow and kHigh. For (0, 0, -1) both are atan2(1, 0) ≈
// 1.571, inside the band; (1, 0, 0) gives 0, below kLow, so it is rejected; (3, 4, -1) fails on
// radius, since 26 > 25.
bool InsideView(double x, double y, double z) {
  constexpr double kLow = 0.5235987755982988;
  constexpr double kHigh = 2.6179938779914944;
  if (x * x + y * y + z * z > 25.0) return false;
  const double ax = std::atan2(-z, x);
  const double ay = std::atan2(-z, y);
  return !(ax < kLow || ax > kHigh || ay < kLow || ay > kHigh);
}

}  // namespace

// Both records are checked before any block is built, so a wrong-sized record prints one line and
// nothing is sampled or solved.
bool RunBaseCalCompare(const BaseStationInfo& baseA, const BaseStationInfo& baseB, double* rms,
                       BaseCalAlignment* alignment) {
  // The cost reads 14 values from each record unchecked; a short record must not get there.
  for (const BaseStationInfo* base : {&baseA, &baseB}) {
    if (base->baseCalibration.size() != static_cast<size_t>(BaseStationInfo::kValueCount)) {
      printf("ERROR:  Basestation %08X holds %zu calibration values, %d are needed.\n",
             base->serialNumber, base->baseCalibration.size(), BaseStationInfo::kValueCount);
      return false;
    }
  }
  const int kind_a = ModelKindFromModelId(baseA.modelId);
  const int kind_b = ModelKindFromModelId(baseB.modelId);

  // The solve starts from the identity motion, so identical calibrations begin at zero cost; Ceres
  // updates these arrays in place, and afterwards they hold the answer.
  double rotation[3] = {0, 0, 0};
  double translation[3] = {0, 0, 0};
  ceres::Problem problem;
  // Seed 1 on every call gives the same cloud each time, which repeated reports and the test's own
  // copy of this sampler depend on.
  std::mt19937 engine(1);
  for (int accepted = 0; accepted < kSamplePoints;) {
    // x and y fall in [-5, 5] and z in [-5, 0] (Uniform may reach 1, so z can be 0); each attempt
    // draws x, y and z in that order, even when the point is then rejected.
    const double x = 10.0 * Uniform(engine) - 5.0;
    const double y = 10.0 * Uniform(engine) - 5.0;
    const double z = 5.0 * Uniform(engine) - 5.0;
    if (!InsideView(x, y, z)) continue;
    const double point[3] = {x, y, z};
    // Each block gets its own cost object, which the Problem owns by default; with no loss
    // function the residuals are squared plainly, and all blocks share the same two parameter
    // arrays.
    problem.AddResidualBlock(new ceres::AutoDiffCostFunction<BaseCalCompareCost, 2, 3, 3>(
                                 new BaseCalCompareCost(&baseA, &baseB, kind_a, kind_b, point)),
                             nullptr, rotation, translation);
    ++accepted;
  }

  ceres::Solver::Options options;
  options.linear_solver_type = ceres::ITERATIVE_SCHUR;
  options.max_num_iterations = 10000;
  options.function_tolerance = 1e-9;
  options.gradient_tolerance = 1e-9 * 1e-4;
  options.num_threads = SolverThreads(16);  // the linear solver shares the solver's threads
  options.minimizer_progress_to_stdout = true;
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);
  // NO_CONVERGENCE, FAILURE or any other termination returns here before *rms or *alignment is
  // written.
  if (summary.termination_type != ceres::CONVERGENCE) {
    printf("ERROR:  Did not converge.\n");
    return false;
  }

  // Ceres's cost is half the sum of squared residuals, so 2 × cost / 20000 is the mean square; if
  // every residual were 0.001, cost would be 0.5 × 20000 × 1e-6 = 0.01, and sqrt(2 × 0.01 / 20000)
  // = 0.001.
  const double rmse = std::sqrt(2.0 * summary.final_cost / problem.NumResiduals());
  const double angle =
      std::sqrt(rotation[0] * rotation[0] + rotation[1] * rotation[1] + rotation[2] * rotation[2]);
  // Without rotation the axis is 0/0 and prints as not-a-number, as the report always has.
  const double axis[3] = {rotation[0] / angle, rotation[1] / angle, rotation[2] / angle};
  // Flushes anything already buffered on stdout before the report lines are printed.
  fflush(stdout);
  printf("solved, final cost (RMSE) = %f\n", rmse);
  printf("%s\n", summary.BriefReport().c_str());
  printf("\n");
  printf("Aligning Translation (meters):  %f  %f  %f\n", translation[0], translation[1],
         translation[2]);
  printf("\n");
  // The angle-axis norm is the angle in radians, printed in degrees, around the unit axis computed
  // above.
  printf("Aligning Rotation:  %f degrees around (  %f  %f  %f  )\n", angle * 57.29577951308232,
         axis[0], axis[1], axis[2]);
  *rms = rmse;
  if (alignment != nullptr) {
    for (int i = 0; i < 3; ++i) {
      alignment->rotation[i] = rotation[i];
      alignment->translation[i] = translation[i];
    }
  }
  return true;
}

}  // namespace corvan
