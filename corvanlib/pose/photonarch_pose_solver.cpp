#include "corvanlib/pose/photonarch_pose_solver.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Dense>

#include "corvanlib/pose/golden_section_search.h"
#include "corvanlib/pose/pose_functors.h"
#include "corvanlib/pose/sensor_coverage.h"
#include "corvanlib/pose/wrap_angle_once.h"
#include "corvanlib/sync/model_kind.h"

namespace corvan {
namespace {

using S = PoseStateTraits;
constexpr int kStateSize = S::kSize;
constexpr int kMaxPasses = 40;
constexpr double kFailedCost = 1e50;
constexpr double kMaxDistance = 20.0;  // metres; a state beyond is pulled back to 1 m

template <class F>
std::unique_ptr<ICeresFunctor<double>> Wrap(std::unique_ptr<F> functor) {
  return std::make_unique<CCeresFunctor<F, double, kStateSize>>(std::move(functor));
}

// Residual k of predictions p: a wrapped angle difference, except the normaliser's (the last).
double Residual(const std::vector<double>& p, const std::vector<double>& targets, size_t k) {
  return k + 1 < p.size() ? WrapAngleOnce(p[k] - targets[k]) : p[k];
}

double Norm3(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

// Divides the state's quaternion by its length; false when the length is 0 or not finite.
bool NormalizeQuaternion(CPhotonarchPoseSolver::State* state) {
  double* q = state->data() + S::kQw;
  const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (!(norm > 0) || !std::isfinite(norm)) return false;
  for (int i = 0; i < 4; ++i) q[i] /= norm;
  return true;
}

bool AllFinite(const CPhotonarchPoseSolver::State& state) {
  return std::all_of(state.begin(), state.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

bool CPhotonarchPoseSolver::Solve(std::vector<OpticalSample> samples, PoseResult* result,
                                  const PoseResult* initial) {
  std::sort(samples.begin(), samples.end(), [](const OpticalSample& a, const OpticalSample& b) {
    return a.id != b.id ? a.id < b.id : a.axis < b.axis;
  });
  iterations = 0;
  evaluations = 0;
  variance = 0.0;
  // A sensor the model cannot place makes the set unusable, like a set with too few samples.
  const auto unknown = [this](const OpticalSample& s) { return model->idToIndex.count(s.id) == 0; };
  if (model == nullptr || std::any_of(samples.begin(), samples.end(), unknown) ||
      !SensorCoverageCheck(samples, *model, kSensorSpreadThreshold)) {
    status = kPoseTooFewSamples;
    return false;
  }
  const bool solved = SolvePose(samples, result, initial);
  status = solved ? kPoseSolved : kPoseNotConverged;
  return solved;
}

std::unique_ptr<CPhotonarchPoseSolver::Functors> CPhotonarchPoseSolver::BuildFunctors(
    const std::vector<OpticalSample>& sorted, const CSensorModel& model,
    const BaseStationInfo* base) {
  const int32_t kind = base != nullptr ? ModelKindFromModelId(base->modelId) : 0;
  auto functors = std::make_unique<Functors>();
  for (size_t k = 0; k < sorted.size(); ++k) {
    const OpticalSample& s = sorted[k];
    const int32_t index = model.idToIndex.at(s.id);
    if (s.axis != 0) {
      functors->Add(Wrap(std::make_unique<PoseFunctors::CSensorPositionAngular<-1, 0>>(
          &model, index, kind, base)));
    } else if (k + 1 < sorted.size() && sorted[k + 1].id == s.id && sorted[k + 1].axis == 1) {
      functors->Add(Wrap(
          std::make_unique<PoseFunctors::CSensorPositionAngular<0, 1>>(&model, index, kind, base)));
      ++k;
    } else {
      functors->Add(Wrap(std::make_unique<PoseFunctors::CSensorPositionAngular<0, -1>>(
          &model, index, kind, base)));
    }
  }
  return functors;
}

double CPhotonarchPoseSolver::LineCost(const Functors& functors, const std::vector<double>& targets,
                                       const State& state, const State& delta, double x) {
  State candidate;
  for (int i = 0; i < kStateSize; ++i) candidate[i] = state[i] - x * delta[i];
  double* q = candidate.data() + S::kQw;
  const double norm_squared = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  if (norm_squared > 0) {
    const double norm = std::sqrt(norm_squared);
    for (int i = 0; i < 4; ++i) q[i] /= norm;
  }
  const double failed = (x + 1) * kFailedCost;
  if (!(candidate[S::kTz] < 0)) return failed;

  std::vector<double> p(functors.NumResiduals());
  const double* parameters[] = {candidate.data()};
  if (!functors.Evaluate(parameters, p.data())) return failed;
  double cost = 0.0;
  for (size_t k = 0; k < p.size(); ++k) {
    const double r = Residual(p, targets, k);
    if (std::isnan(r)) return failed;
    cost += r * r;
  }
  return cost;
}

bool CPhotonarchPoseSolver::SolvePose(const std::vector<OpticalSample>& sorted, PoseResult* result,
                                      const PoseResult* initial) {
  std::unique_ptr<Functors> functors = BuildFunctors(sorted, *model, base);
  State state = {0.0, 0.0, -2.0, 1.0, 0.0, 0.0, 0.0};
  if (initial != nullptr) {
    state = {initial->tx, initial->ty, initial->tz, initial->qw,
             initial->qx, initial->qy, initial->qz};
    // Nothing can be solved, nor written, from a start that is not a pose.
    State check = state;
    if (!AllFinite(state) || !NormalizeQuaternion(&check)) return false;
  }
  const int32_t N = functors->NumResiduals();
  const double budget = sigma * sigma * N;
  functors->Add(Wrap(std::make_unique<PoseFunctors::CQuaternionNormalizer>()));
  const int32_t M = N + 1;
  std::vector<double> targets(M, 0.0);
  for (int32_t k = 0; k < N; ++k) targets[k] = sorted[k].angle;

  std::vector<double> predictions(M);
  std::vector<double> jacobian(static_cast<size_t>(M) * kStateSize);
  bool converged = false;
  bool numeric_failure = false;
  for (int passes = 0;;) {
    ++iterations;
    const double t_norm = Norm3(state[S::kTx], state[S::kTy], state[S::kTz]);
    if (t_norm > kMaxDistance) {
      if (t_norm * t_norm > 0) {
        for (int i = S::kTx; i <= S::kTz; ++i) state[i] /= t_norm;
      }
      converged = false;
    }

    // A functor that cannot predict its sensor here (the single-rotor model out of its domain)
    // writes nothing and so sits this pass out: its prediction stays the target (residual 0)
    // and its jacobian rows stay 0.
    predictions = targets;
    std::fill(jacobian.begin(), jacobian.end(), 0.0);
    const double* parameters[] = {state.data()};
    double* jacobian_blocks[] = {jacobian.data()};
    functors->EvaluateWithJacobian(parameters, predictions.data(), jacobian_blocks);

    Eigen::VectorXd r(M);
    for (int32_t k = 0; k < M; ++k) r[k] = Residual(predictions, targets, k);
    const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>
        jacobian_rows(jacobian.data(), M, kStateSize);
    const Eigen::MatrixXd J = jacobian_rows;
    if (!r.allFinite() || !J.allFinite()) {
      numeric_failure = true;
      break;
    }
    const double D = r.squaredNorm();

    // The normal equations, as written: fine for 7 unknowns and well-spread sensors. A matrix
    // singular to working precision would give a step of noise, so it ends the solve instead.
    const Eigen::MatrixXd JtJ = J.transpose() * J;
    const Eigen::PartialPivLU<Eigen::MatrixXd> lu(JtJ);
    if (!(lu.rcond() >= std::numeric_limits<double>::epsilon())) {
      numeric_failure = true;
      break;
    }
    const Eigen::VectorXd step = lu.inverse() * (J.transpose() * r);
    if (!step.allFinite()) {
      numeric_failure = true;
      break;
    }
    State delta;
    for (int i = 0; i < kStateSize; ++i) delta[i] = step[i];

    double C = 0.0;
    int line_evaluations = 0;
    const double lambda =
        GoldenSectionSearch([&](double x) { return LineCost(*functors, targets, state, delta, x); },
                            D, &C, &line_evaluations);
    evaluations += line_evaluations;
    if (C > D && converged) break;  // the state keeps this pass's start

    State next;
    for (int i = 0; i < kStateSize; ++i) next[i] = state[i] - lambda * delta[i];
    if (!NormalizeQuaternion(&next)) {
      numeric_failure = true;
      break;
    }
    state = next;
    variance = C;
    const double distance = Norm3(state[S::kTx], state[S::kTy], state[S::kTz]);
    if (C < budget && C < budget / distance) converged = true;
    if ((J * step).squaredNorm() < 1e-8 * (C + 1)) break;
    if (++passes == kMaxPasses) break;
  }
  if (numeric_failure) converged = false;

  variance = variance / (M - 1);
  const double distance = Norm3(state[S::kTx], state[S::kTy], state[S::kTz]);
  error = std::sqrt(variance * distance);
  const double* q = state.data() + S::kQw;
  const double q_norm = std::sqrt(q[1] * q[1] + q[2] * q[2] + q[3] * q[3] + q[0] * q[0]);
  result->qx = q[1] / q_norm;
  result->qy = q[2] / q_norm;
  result->qz = q[3] / q_norm;
  result->qw = q[0] / q_norm;
  result->tx = state[S::kTx];
  result->ty = state[S::kTy];
  result->tz = state[S::kTz];
  return converged;
}

}  // namespace corvan
