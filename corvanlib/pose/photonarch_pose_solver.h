#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/config/sensor_model.h"
#include "corvanlib/pose/ceres_functor.h"
#include "corvanlib/pose/pose_problem.h"
#include "corvanlib/pose/pose_state.h"
#include "corvanlib/pose/sensor_coverage.h"
#include "corvanlib/records/optical_frame.h"

namespace corvan {

// A solved pose: the quaternion (x, y, z, w), then the translation (metres), the order of the
// pose arrays in the JSON files. Maps device coordinates into the base frame.
struct PoseResult {
  double qx = 0.0;
  double qy = 0.0;
  double qz = 0.0;
  double qw = 1.0;
  double tx = 0.0;
  double ty = 0.0;
  double tz = 0.0;
};

// Values of CPhotonarchPoseSolver::status. Callers count and store these numbers.
constexpr int32_t kPoseSolved = 0;
constexpr int32_t kPoseNotConverged = 1;   // also a step that came out not-a-number or singular
constexpr int32_t kPoseTooFewSamples = 2;  // too few samples, sensors too close to a plane, or
                                           // a sensor the model lacks

// The static pose of a tracked device relative to one base station, from one set of sweep
// angles taken at (nearly) one instant: Gauss-Newton on PoseStateTraits' state with a
// golden-section search for the step length, solved from scratch on every call.
//
// Set model, base and sigma, call Solve, then read the figures. The model and the base record
// are only read; the caller keeps them alive and unchanged during a call. One call at a time.
class CPhotonarchPoseSolver {
 public:
  using CStateTraits = PoseStateTraits;
  using State = PoseProblem::State;
  using Functors = CCeresFunctors<double, 1>;

  // Solves `samples` (sorted here, by id then axis, in a copy the solver keeps). Each (id, axis)
  // pair, axis 0 or 1 and id 0 to 31, may occur once: FilterSensorSamples with the model sees to
  // that. A sample whose id is not in model->idToIndex fails the solve with kPoseTooFewSamples.
  // Without `initial` the solve starts 2 m in front of the base, unrotated.
  //
  // True, status kPoseSolved, when the fit converged. With kPoseTooFewSamples *result is
  // untouched. With kPoseNotConverged *result holds the final state's pose (always finite),
  // except for an initial pose that is not finite or has a zero quaternion, which writes
  // nothing. iterations, evaluations, variance (radians squared) and error are set.
  //
  // The solver keeps its working storage between calls: a solve of no more samples than an
  // earlier one allocates nothing.
  bool Solve(const std::vector<OpticalSample>& samples, PoseResult* result,
             const PoseResult* initial = nullptr);

  // The residual functors of `sorted`, one per sensor (two residuals when both axes are seen),
  // in sample order, so that residual k predicts the angle of sorted sample k. Solve evaluates
  // the same residuals through a PoseProblem; the functors are their reference form.
  static std::unique_ptr<Functors> BuildFunctors(const std::vector<OpticalSample>& sorted,
                                                 const CSensorModel& model,
                                                 const BaseStationInfo* base);

  // The cost of the state - x * delta, quaternion renormalised: the problem's sum of squared
  // residuals. (x + 1) * 1e50 for a candidate not in front of the base (tz not negative), a
  // sensor that cannot be predicted or a not-a-number residual.
  static double LineCost(const PoseProblem& problem, const State& state, const State& delta,
                         double x);

  const CSensorModel* model = nullptr;
  const BaseStationInfo* base = nullptr;
  double sigma = 0.0;       // expected noise of one angle residual, radians
  int32_t iterations = 0;   // Gauss-Newton passes of the last solve, at most 40
  int32_t evaluations = 0;  // line-cost evaluations of the last solve
  double variance = 0.0;    // best cost of the last solve divided by the sample count
  double error = 0.0;       // sqrt(variance * distance to the base)
  int32_t status = kPoseSolved;

 private:
  bool SolvePose(PoseResult* result, const PoseResult* initial);

  // Working storage of one solve, kept for the next.
  std::vector<OpticalSample> sorted_;
  SensorCoverage coverage_;
  PoseProblem problem_;
  std::vector<double> residuals_;
  std::vector<double> jacobian_;  // row-major, PoseProblem::kStateSize values a row
};

}  // namespace corvan
