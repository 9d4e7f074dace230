/*
 * Fits a base station's sweep angles of a tracked device over one or more datasets. Each
 * observation's pose is built by CircleArcPose from a per-dataset centre, frame rotation, radius
 * and track-reference rotation plus that observation's own arc angle, and each sensor hit becomes
 * a two-angle residual through the station calibration. AddDataset copies a dataset, seeds its
 * CircleState from the given circle and the observed poses, and adds its blocks and residuals.
 * Solve checks that there are enough residuals and runs Ceres with this object as the
 * per-iteration callback. It then writes the fitted blocks back into the states and, when the
 * calibration is solved, into the base and every dataset copy.
 */
#include "pxcalib/solvers/sensor_circle_fit.h"

#include <cmath>
#include <cstdio>

#include <ceres/autodiff_cost_function.h>

#include <Eigen/Geometry>

#include "corvanlib/platform/math_constants.h"
#include "corvanlib/pose/sweep_model_constants.h"
#include "corvanlib/records/model_kind.h"
#include "pxcalib/solvers/double_pose_compose.h"
#include "pxcalib/solvers/solve_report.h"
#include "pxcalib/solvers/sweep_angle_model.h"

namespace corvan {

namespace {

using ArcCostFunction = ceres::AutoDiffCostFunction<CircularArcFitCost, 2, 14, 3, 3, 1, 3, 1>;

Quatd Conjugate(const Quatd& q) { return {-q[0], -q[1], -q[2], q[3]}; }

Quatd FromWxyz(const double* q) { return {q[1], q[2], q[3], q[0]}; }

// Ceres gives w first; dividing by the length keeps the result at unit length after rounding.
Quatd AngleAxisToXyzw(const double* angleAxis) {
  double q[4];
  ceres::AngleAxisToQuaternion(angleAxis, q);
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  return {q[1] / n, q[2] / n, q[3] / n, q[0] / n};
}

bool AllFinite(const double* values, int count) {
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

bool StateFinite(const CircleState& s) {
  return AllFinite(s.centreBlock, 3) && AllFinite(s.baseFromCircleAngleAxis, 3) &&
         AllFinite(s.radiusBlock, 1) && AllFinite(s.circleFromTrackRefAngleAxis, 3) &&
         AllFinite(s.arcAngles.data(), static_cast<int>(s.arcAngles.size()));
}

}  // namespace

// Residual for one hit: the sensor's model position is moved by the arc pose into the base frame,
// projected to sweep angles through the calibration, and compared with the observed angles, each
// difference passed through WrapAngle. Returning false on a failed projection tells Ceres that
// this evaluation failed.
template <typename T>
bool CircularArcFitCost::operator()(const T* calibration, const T* centre, const T* baseFromCircle,
                                    const T* radius, const T* circleFromTrackRef, const T* arcAngle,
                                    T* residuals) const {
  T rotation[4], translation[3];
  CircleArcPose(centre, baseFromCircle, radius, circleFromTrackRef, arcAngle, rotation,
                translation);
  const Vec3d& s = sensorModel->positions[sensorIndex];
  const T sensor[3] = {T(s[0]), T(s[1]), T(s[2])};
  T point[3];
  ceres::UnitQuaternionRotatePoint(rotation, sensor, point);
  for (int i = 0; i < 3; ++i) point[i] += translation[i];
  T predicted[2];
  if (!ProjectToSweepAngles(kind, point, calibration, SweepCurveCoefficients.data(), predicted)) {
    return false;
  }
  for (int k = 0; k < 2; ++k) residuals[k] = WrapAngle(T(predicted[k] - observedAngles[k]));
  return true;
}

// Double form for callers: the rotation comes back w first and is reordered into the DoublePose.
DoublePose CircleArcPose(const double* centre, const double* baseFromCircle, double radius,
                         const double* circleFromTrackRef, double arcAngle) {
  double rotation[4];
  DoublePose out;
  CircleArcPose(centre, baseFromCircle, &radius, circleFromTrackRef, &arcAngle, rotation,
                out.p.data());
  out.q = FromWxyz(rotation);
  return out;
}

// Seeds a state. baseFromCircle sits at the circle centre, with a rotation built from the normal
// and the direction towards the first observation's position. circleFromTrackRef is the first pose
// as seen from that frame, and each arc angle is the atan2 of an observation's position in the
// circle frame.
void InitCircleState(CircleState* state, const CPhotonarchObservations& dataset,
                     const Circle3d& circle) {
  DoublePose pose0;
  dataset.GetObservationPose(&pose0, 0);
  const Eigen::Vector3d c(circle.centre[0], circle.centre[1], circle.centre[2]);
  const Eigen::Vector3d n(circle.normal[0], circle.normal[1], circle.normal[2]);
  Eigen::Vector3d x = Eigen::Vector3d(pose0.p[0], pose0.p[1], pose0.p[2]) - c;
  // A first pose at the centre gives no direction: any one in the plane will do.
  if (!(x.norm() > 0.0)) x = n.unitOrthogonal();
  x.normalize();
  Eigen::Matrix3d m;
  m.col(0) = x;
  m.col(1) = n.cross(x);
  m.col(2) = n;
  // Normalised, so that the conjugate below is the inverse rotation.
  const Eigen::Quaterniond q = Eigen::Quaterniond(m).normalized();
  state->baseFromCircle.q = {q.x(), q.y(), q.z(), q.w()};
  state->baseFromCircle.p = circle.centre;

  DoublePose inverse;
  inverse.q = Conjugate(state->baseFromCircle.q);
  // The inverse of (R, c) is (R^T, -R^T c): rotating -c by the conjugate gives its translation.
  inverse.p = DoublePoseRotate(inverse.q, {-c[0], -c[1], -c[2]});
  state->circleFromTrackRef = DoublePoseCompose(inverse, pose0);

  state->arcAngles.clear();
  const uint32_t count = dataset.GetObservationCount();
  for (uint32_t i = 0; i < count; ++i) {
    DoublePose pose;
    dataset.GetObservationPose(&pose, i);
    const Vec3d p =
        DoublePoseRotate(inverse.q, {pose.p[0] - c[0], pose.p[1] - c[1], pose.p[2] - c[2]});
    state->arcAngles.push_back(std::atan2(p[1], p[0]));
  }
}

// Each axis holds two phase and magnitude pairs, at offsets 3, 4 and 5, 6. A phase is wrapped into
// [-pi, pi], and a negative one is moved up by pi with its magnitude's sign flipped, so the phase
// ends in [0, pi]: phase -0.5 with magnitude 0.01 becomes 2.6416 with -0.01. Pairs past the end of
// the vector are skipped.
void WrapCalibrationPhases(std::vector<double>* calibration) {
  constexpr int kPairs[2][2] = {{3, 4}, {5, 6}};
  for (int axis = 0; axis < 2; ++axis) {
    for (const auto& pair : kPairs) {
      const size_t phase = axis * BaseStationInfo::kValuesPerAxis + pair[0];
      const size_t magnitude = axis * BaseStationInfo::kValuesPerAxis + pair[1];
      if (magnitude >= calibration->size()) continue;
      double& p = (*calibration)[phase];
      p = std::remainder(p, 2 * kPi);
      if (!(p >= 0.0)) {
        p += kPi;
        (*calibration)[magnitude] = -(*calibration)[magnitude];
      }
    }
  }
}

// Seeds the calibration block from the base only when the base holds exactly kValueCount values,
// and holds that block constant unless the calibration is solved.
CSensorCircleFitProblem::CSensorCircleFitProblem(const BaseStationInfo& base, bool solveCalibration,
                                                 bool facingOnly, uint32_t maxDatasets,
                                                 ceres::LossFunction* lossFunction)
    : base(base),
      maxDatasets(maxDatasets),
      solveCalibration(solveCalibration),
      facingOnly(facingOnly),
      lossFunction_(lossFunction) {
  solverOptions.linear_solver_type = ceres::SPARSE_NORMAL_CHOLESKY;
  solverOptions.max_num_iterations = 1000;
  solverOptions.function_tolerance = 1e-9;
  solverOptions.gradient_tolerance = 1.0000000000000002e-13;
  solverOptions.num_threads = SolverThreads(16);  // the linear solver shares the solver's threads
  solverOptions.logging_type = ceres::SILENT;
  solverOptions.minimizer_progress_to_stdout = true;
  // Ceres writes each iterate into the blocks before the callback runs, so operator() sees the
  // current calibration.
  solverOptions.update_state_every_iteration = true;
  solverOptions.callbacks.push_back(this);

  if (base.baseCalibration.size() == BaseStationInfo::kValueCount) {
    for (int i = 0; i < BaseStationInfo::kValueCount; ++i) {
      calibrationBlock[i] = base.baseCalibration[i];
    }
  }
  problem_.AddParameterBlock(calibrationBlock, BaseStationInfo::kValueCount);
  if (!solveCalibration) problem_.SetParameterBlockConstant(calibrationBlock);
  // Ceres keeps pointers into states and into the dataset copies' sensor models. Reserving
  // maxDatasets, with AddDataset refusing any more, keeps these vectors from moving their
  // elements.
  datasets.reserve(maxDatasets);
  states.reserve(maxDatasets);
}

CSensorCircleFitProblem::~CSensorCircleFitProblem() {
  // The problem frees only the losses its residual blocks use.
  if (!lossUsed_) delete lossFunction_;
}

void CSensorCircleFitProblem::AddDataset(const CPhotonarchObservations& dataset,
                                         const Circle3d& circle) {
  if (datasets.size() >= maxDatasets) {
    printf("ERROR:  Exceeded maximum number of circle datasets in a sensor circle fit problem.\n");
    return;
  }
  if (dataset.GetObservationCount() == 0) {
    printf("ERROR:  Circle dataset without observations left out of the sensor circle fit.\n");
    return;
  }
  datasets.push_back(dataset);
  states.emplace_back();
  const CPhotonarchObservations& copy = datasets.back();
  CircleState& state = states.back();
  InitCircleState(&state, copy, circle);

  for (int i = 0; i < 3; ++i) state.centreBlock[i] = state.baseFromCircle.p[i];
  const Vec3d a1 = QuaternionXyzwToAngleAxis(state.baseFromCircle.q);
  const Vec3d a2 = QuaternionXyzwToAngleAxis(state.circleFromTrackRef.q);
  for (int i = 0; i < 3; ++i) {
    state.baseFromCircleAngleAxis[i] = a1[i];
    state.circleFromTrackRefAngleAxis[i] = a2[i];
  }
  // The radius is the first pose's x offset in the circle frame; after Solve the offset is rebuilt
  // as (radius, 0, 0).
  state.radiusBlock[0] = state.circleFromTrackRef.p[0];
  // Only the first arc angle is held. Every other arc angle with hits becomes a free block through
  // its residuals, and one with no hits never enters the problem.
  problem_.AddParameterBlock(&state.arcAngles[0], 1);
  problem_.SetParameterBlockConstant(&state.arcAngles[0]);

  const int kind = ModelKindFromModelId(base.modelId);
  const CSensorModel* model = copy.sensorModel.get();
  int unknown_sensors = 0;
  for (uint32_t i = 0; i < copy.GetObservationCount(); ++i) {
    std::vector<SensorAngles> hits;
    copy.GetObservationHits(&hits, i, facingOnly);
    for (const SensorAngles& hit : hits) {
      // Files can name sensors the model lacks; such a hit has no position to predict from.
      const auto index = model->idToIndex.find(hit.sensorId);
      if (index == model->idToIndex.end()) {
        ++unknown_sensors;
        continue;
      }
      auto* cost = new CircularArcFitCost;
      cost->sensorModel = model;
      cost->sensorIndex = index->second;
      cost->kind = kind;
      cost->observedAngles = hit.angle;
      problem_.AddResidualBlock(new ArcCostFunction(cost), lossFunction_, calibrationBlock,
                                state.centreBlock, state.baseFromCircleAngleAxis, state.radiusBlock,
                                state.circleFromTrackRefAngleAxis, &state.arcAngles[i]);
      lossUsed_ = lossUsed_ || lossFunction_ != nullptr;
    }
  }
  if (unknown_sensors > 0) {
    printf("WARNING:  %d hits of sensors missing from the sensor model left out.\n",
           unknown_sensors);
  }
}

// Prints the iteration, the time and the RMS in milliradians, and, when the calibration is solved,
// one mark per value: O for a relative change under 1e-4, o under 1e-3, a dot otherwise. The solve
// continues on iteration 0, after a failed step, while any calibration value still moves by 1e-4
// or more relative, or while the RMS drops by more than 1e-8 rad; otherwise it ends as a success.
ceres::CallbackReturnType CSensorCircleFitProblem::operator()(
    const ceres::IterationSummary& summary) {
  const double blocks = problem_.NumResidualBlocks();
  // The Ceres cost is half the sum of squares, so this is the root mean squared norm per residual
  // block: 1000 blocks at cost 0.0005 give 0.001 rad, printed as 1.0000 mrad. Adding back
  // cost_change gives the cost before the step.
  const double rms = std::sqrt(2.0 * summary.cost / blocks);
  const double previous_rms = std::sqrt(2.0 * (summary.cost + summary.cost_change) / blocks);
  const double down = previous_rms - rms;
  printf("%4d: %4.1fs %.4f mrad", summary.iteration, summary.cumulative_time_in_seconds,
         rms * 1000.0);
  if (summary.step_is_successful) printf(" (down %0.5f)", down * 1000.0);
  bool keep_going = summary.iteration == 0 || !summary.step_is_successful;
  if (solveCalibration && summary.step_is_successful && !previousCalibration.empty()) {
    printf(" ");
    const size_t count = previousCalibration.size();
    for (size_t i = 0; i < count; ++i) {
      if (i == count / 2) printf(" ");
      // The 0.0001 keeps values near zero from dividing by zero: a value of 2.0 moving by 0.0001
      // gives about 5e-5, an O.
      const double rel = std::fabs(calibrationBlock[i] - previousCalibration[i]) /
                         (0.0001 + std::fabs(calibrationBlock[i]));
      printf("%c", rel < 0.0001 ? 'O' : (rel < 0.001 ? 'o' : '.'));
      if (!(rel < 0.0001)) keep_going = true;
    }
  }
  printf("\n");
  if (summary.iteration == 0) {
    previousCalibration.assign(calibrationBlock, calibrationBlock + BaseStationInfo::kValueCount);
  } else if (summary.step_is_successful) {
    if (down > 1e-8) keep_going = true;
    previousCalibration.assign(calibrationBlock, calibrationBlock + BaseStationInfo::kValueCount);
  }
  return keep_going ? ceres::SOLVER_CONTINUE : ceres::SOLVER_TERMINATE_SUCCESSFULLY;
}

// Returns true when Ceres converged or the callback ended the solve, with *rmsOut set. It returns
// false on too few residuals or any non-finite result, without rebuilding the states' poses, the
// base or the datasets.
bool CSensorCircleFitProblem::Solve(double* rmsOut) {
  // Fewer residuals than unknowns leave the circles undetermined, whatever Ceres would report.
  std::vector<double*> blocks;
  problem_.GetParameterBlocks(&blocks);
  int unknowns = 0;
  for (double* block : blocks) {
    if (!problem_.IsParameterBlockConstant(block)) unknowns += problem_.ParameterBlockSize(block);
  }
  const int residuals = problem_.NumResiduals();
  // Example: one dataset with the calibration held and three observations of one hit each has 10
  // frame unknowns plus 2 free arc angles, 12 in all, against 6 residuals.
  if (residuals == 0 || residuals < unknowns) {
    printf("ERROR:  Too few sensor hits for the sensor circle fit (%d residuals, %d unknowns).\n",
           residuals, unknowns);
    return false;
  }

  previousCalibration.clear();
  ceres::Solve(solverOptions, &problem_, &solverSummary);
  printf("%s\n", solverSummary.BriefReport().c_str());
  bool ok = solverSummary.termination_type == ceres::CONVERGENCE ||
            solverSummary.termination_type == ceres::USER_SUCCESS;

  // A solve that ran into NaN leaves the states and the calibration as they were.
  for (const CircleState& state : states) {
    if (!StateFinite(state)) return false;
  }
  if (!AllFinite(calibrationBlock, BaseStationInfo::kValueCount)) return false;

  double cost = 0.0;
  ceres::Problem::EvaluateOptions evaluate;
  // The cost is taken without the loss, so the RMS reflects the raw angle errors.
  evaluate.apply_loss_function = false;
  evaluate.num_threads = 1;
  if (!problem_.Evaluate(evaluate, &cost, nullptr, nullptr, nullptr) || !std::isfinite(cost)) {
    return false;
  }

  for (CircleState& state : states) {
    state.baseFromCircle.p = {state.centreBlock[0], state.centreBlock[1], state.centreBlock[2]};
    state.baseFromCircle.q = AngleAxisToXyzw(state.baseFromCircleAngleAxis);
    state.circleFromTrackRef.p = {state.radiusBlock[0], 0.0, 0.0};
    state.circleFromTrackRef.q = AngleAxisToXyzw(state.circleFromTrackRefAngleAxis);
  }
  *rmsOut = std::sqrt(2.0 * cost / problem_.NumResidualBlocks());

  if (solveCalibration) {
    base.baseCalibration.assign(calibrationBlock, calibrationBlock + BaseStationInfo::kValueCount);
    // The calibration goes back into the base, is normalised and has its phases wrapped, and then
    // every dataset copy takes the new base.
    base.NormalizeCalibration();
    WrapCalibrationPhases(&base.baseCalibration);
    for (CPhotonarchObservations& dataset : datasets) dataset.SetBaseConfig(base);
  }
  return ok;
}

Circle3d CSensorCircleFitProblem::GetCircle(uint32_t index) const {
  Circle3d circle;
  if (index >= states.size()) return circle;
  const CircleState& state = states[index];
  circle.centre = state.baseFromCircle.p;
  circle.radius = state.circleFromTrackRef.p[0];
  const double x = state.baseFromCircle.q[0], y = state.baseFromCircle.q[1];
  const double z = state.baseFromCircle.q[2], w = state.baseFromCircle.q[3];
  // The normal is the frame's third axis: the third column of the rotation matrix of
  // baseFromCircle's quaternion.
  circle.normal = {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)};
  return circle;
}

}  // namespace corvan
