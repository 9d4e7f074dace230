#include "corvanlib/pose/photonarch_pose_solver.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Dense>

#include "corvanlib/pose/golden_section_search.h"
#include "corvanlib/pose/pose_functors.h"
#include "corvanlib/pose/sensor_coverage.h"
#include "corvanlib/records/model_kind.h"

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

// The largest column sum of absolute values.
template <typename Matrix>
double L1Norm(const Matrix& m) {
  return m.cwiseAbs().colwise().sum().maxCoeff();
}

}  // namespace

bool CPhotonarchPoseSolver::Solve(const std::vector<OpticalSample>& samples, PoseResult* result,
                                  const PoseResult* initial) {
  sorted_.assign(samples.begin(), samples.end());
  std::sort(sorted_.begin(), sorted_.end(), [](const OpticalSample& a, const OpticalSample& b) {
    return a.id != b.id ? a.id < b.id : a.axis < b.axis;
  });
  iterations = 0;
  evaluations = 0;
  variance = 0.0;
  // A sensor the model cannot place makes the set unusable, like a set with too few samples.
  Vec3d unused;
  const auto unplaced = [&](const OpticalSample& s) {
    return !SensorPosition(*model, s.id, &unused);
  };
  if (model == nullptr || std::any_of(sorted_.begin(), sorted_.end(), unplaced) ||
      !coverage_.Check(sorted_, *model, kSensorSpreadThreshold)) {
    status = kPoseTooFewSamples;
    return false;
  }
  const bool solved = SolvePose(result, initial);
  status = solved ? kPoseSolved : kPoseNotConverged;
  return solved;
}

std::unique_ptr<CPhotonarchPoseSolver::Functors> CPhotonarchPoseSolver::BuildFunctors(
    const std::vector<OpticalSample>& sorted, const CSensorModel& model,
    const BaseStationInfo* base) {
  const int32_t kind = base != nullptr ? ModelKindFromModelId(base->modelId) : 0;
  auto functors = std::make_unique<Functors>();
  ForEachSensorOf(sorted, [&](size_t first, bool axis0, bool axis1) {
    const int32_t index = model.idToIndex.at(sorted[first].id);
    if (axis0 && axis1) {
      functors->Add(Wrap(
          std::make_unique<PoseFunctors::CSensorPositionAngular<0, 1>>(&model, index, kind, base)));
    } else if (axis0) {
      functors->Add(Wrap(std::make_unique<PoseFunctors::CSensorPositionAngular<0, -1>>(
          &model, index, kind, base)));
    } else {
      functors->Add(Wrap(std::make_unique<PoseFunctors::CSensorPositionAngular<-1, 0>>(
          &model, index, kind, base)));
    }
  });
  return functors;
}

double CPhotonarchPoseSolver::LineCost(const PoseProblem& problem, const State& state,
                                       const State& delta, double x) {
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
  double cost = 0.0;
  return problem.Cost(candidate, &cost) ? cost : failed;
}

bool CPhotonarchPoseSolver::SolvePose(PoseResult* result, const PoseResult* initial) {
  using RowMajorRows = Eigen::Matrix<double, Eigen::Dynamic, kStateSize, Eigen::RowMajor>;
  using Matrix7 = Eigen::Matrix<double, kStateSize, kStateSize>;
  using Vector7 = Eigen::Matrix<double, kStateSize, 1>;

  State state = {0.0, 0.0, -2.0, 1.0, 0.0, 0.0, 0.0};
  if (initial != nullptr) {
    state = {initial->tx, initial->ty, initial->tz, initial->qw,
             initial->qx, initial->qy, initial->qz};
    // Nothing can be solved, nor written, from a start that is not a pose.
    State check = state;
    if (!AllFinite(state) || !NormalizeQuaternion(&check)) return false;
  }
  problem_.Build(sorted_, *model, base);
  const int32_t N = problem_.num_sensor_residuals();
  const double budget = sigma * sigma * N;
  const int32_t M = problem_.num_residuals();
  residuals_.resize(M);
  jacobian_.resize(static_cast<size_t>(M) * kStateSize);
  const Eigen::Map<const Eigen::VectorXd> r(residuals_.data(), M);
  const Eigen::Map<const RowMajorRows> J(jacobian_.data(), M, kStateSize);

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

    problem_.Evaluate(state, residuals_.data(), jacobian_.data());
    if (!r.allFinite() || !J.allFinite()) {
      numeric_failure = true;
      break;
    }
    const double D = r.squaredNorm();

    // The normal equations, as written: fine for 7 unknowns and well-spread sensors. A matrix
    // singular to working precision would give a step of noise, so it ends the solve instead.
    // JtJ and Jt r, row by row of J into sums the compiler keeps side by side: one chain of
    // additions per entry would leave the processor waiting on each.
    double products[kStateSize][kStateSize + 1] = {};  // JtJ, then Jt r as the last column
    const double* jacobian = jacobian_.data();
    for (int32_t k = 0; k < M; ++k) {
      const double* row = jacobian + static_cast<size_t>(k) * kStateSize;
      double extended[kStateSize + 1];
      for (int j = 0; j < kStateSize; ++j) extended[j] = row[j];
      extended[kStateSize] = residuals_[k];
      for (int i = 0; i < kStateSize; ++i) {
        for (int j = 0; j <= kStateSize; ++j) products[i][j] += row[i] * extended[j];
      }
    }
    Matrix7 JtJ;
    Vector7 Jtr;
    for (int i = 0; i < kStateSize; ++i) {
      for (int j = 0; j < kStateSize; ++j) JtJ(i, j) = products[i][j];
      Jtr[i] = products[i][kStateSize];
    }
    // The inverse column by column: inverse() would take a blocked solve built for large
    // matrices, slow for 7 x 7.
    const Eigen::PartialPivLU<Matrix7> lu(JtJ);
    Matrix7 inverse;
    for (int j = 0; j < kStateSize; ++j) inverse.col(j) = lu.solve(Vector7::Unit(j));
    const double rcond = 1.0 / (L1Norm(JtJ) * L1Norm(inverse));
    if (!(rcond >= std::numeric_limits<double>::epsilon())) {
      numeric_failure = true;
      break;
    }
    const Vector7 step = inverse * Jtr;
    if (!step.allFinite()) {
      numeric_failure = true;
      break;
    }
    State delta;
    for (int i = 0; i < kStateSize; ++i) delta[i] = step[i];

    double C = 0.0;
    int line_evaluations = 0;
    const double lambda = GoldenSectionSearch(
        [&](double x) { return LineCost(problem_, state, delta, x); }, D, &C, &line_evaluations);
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
    double predicted_change = 0.0;  // |J step|^2, row by row: J * step would allocate
    for (int32_t k = 0; k < M; ++k) {
      const double change = J.row(k).dot(step);
      predicted_change += change * change;
    }
    if (predicted_change < 1e-8 * (C + 1)) break;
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
