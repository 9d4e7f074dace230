#include "corvanlib/pose/photonarch_pose_solver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "corvanlib/pose/pose_functors.h"
#include "corvanlib/pose/pose_test_support.h"
#include "corvanlib/sync/model_kind.h"

namespace corvan {
namespace {

using pose_test::BaseOfKind;
using pose_test::ModelAt;

constexpr double kPi = 3.141592653589793;

// 20 sensors on a dome of 6 cm radius whose top (+z) faces the base when unrotated.
std::vector<Vec3d> DomeSensors() {
  std::vector<Vec3d> out;
  for (int ring = 0; ring < 4; ++ring) {
    const double elevation = kPi / 2 - ring * 0.35;
    const int count = ring == 0 ? 2 : 6;
    for (int k = 0; k < count; ++k) {
      const double azimuth = 2 * kPi * k / count + ring * 0.4;
      out.push_back({0.06 * std::cos(elevation) * std::cos(azimuth) + (ring == 0 ? 0.01 * k : 0),
                     0.06 * std::cos(elevation) * std::sin(azimuth), 0.06 * std::sin(elevation)});
    }
  }
  return out;
}

PoseResult MakePose(const Vec3d& axis_angle, const Vec3d& metres) {
  const double angle = std::sqrt(axis_angle[0] * axis_angle[0] + axis_angle[1] * axis_angle[1] +
                                 axis_angle[2] * axis_angle[2]);
  PoseResult pose;
  pose.tx = metres[0];
  pose.ty = metres[1];
  pose.tz = metres[2];
  if (angle > 0) {
    const double s = std::sin(angle / 2) / angle;
    pose.qx = axis_angle[0] * s;
    pose.qy = axis_angle[1] * s;
    pose.qz = axis_angle[2] * s;
    pose.qw = std::cos(angle / 2);
  }
  return pose;
}

double PositionErrorMm(const PoseResult& a, const PoseResult& b) {
  return 1000 * std::sqrt((a.tx - b.tx) * (a.tx - b.tx) + (a.ty - b.ty) * (a.ty - b.ty) +
                          (a.tz - b.tz) * (a.tz - b.tz));
}

// The angle of the rotation between two poses; q and -q are the same rotation.
double AngleErrorMrad(const PoseResult& a, const PoseResult& b) {
  const double dot = a.qx * b.qx + a.qy * b.qy + a.qz * b.qz + a.qw * b.qw;
  return 1000 * 2 * std::acos(std::min(1.0, std::fabs(dot)));
}

// The sweep angles `base` measures on every sensor of `model` at `truth`, plus Gaussian noise.
// For now from the solver's own functors: a self-consistency check of the solve, not of the
// model.
std::vector<OpticalSample> SweepSamples(const CSensorModel& model, const BaseStationInfo& base,
                                        const PoseResult& truth, double noise_rad,
                                        std::mt19937* rng) {
  using Both = PoseFunctors::CSensorPositionAngular<0, 1>;
  const std::array<double, 7> state = {truth.tx, truth.ty, truth.tz, truth.qw,
                                       truth.qx, truth.qy, truth.qz};
  const double* parameters[] = {state.data()};
  std::normal_distribution<double> noise(0.0, noise_rad);
  std::vector<OpticalSample> out;
  for (size_t k = 0; k < model.ids.size(); ++k) {
    CCeresFunctor<Both, double, 7> functor(std::make_unique<Both>(
        &model, static_cast<int32_t>(k), ModelKindFromModelId(base.modelId), &base));
    double angles[2];
    if (!functor.Evaluate(parameters, angles)) continue;
    for (int axis = 0; axis < 2; ++axis) {
      OpticalSample s;
      s.id = model.ids[k];
      s.axis = axis;
      s.time = 1.0;
      s.width = 1e-5;
      s.angle = angles[axis] + (noise_rad > 0 ? noise(*rng) : 0.0);
      out.push_back(s);
    }
  }
  return out;
}

// The solver's residual list for `samples` (sorted) with the normaliser, and its targets.
struct FullProblem {
  std::unique_ptr<CPhotonarchPoseSolver::Functors> functors;
  std::vector<double> targets;
};

FullProblem ProblemOf(const std::vector<OpticalSample>& samples, const CSensorModel& model,
                      const BaseStationInfo& base) {
  FullProblem problem;
  problem.functors = CPhotonarchPoseSolver::BuildFunctors(samples, model, &base);
  problem.functors->Add(
      std::make_unique<CCeresFunctor<PoseFunctors::CQuaternionNormalizer, double, 7>>(
          std::make_unique<PoseFunctors::CQuaternionNormalizer>()));
  for (const OpticalSample& s : samples) problem.targets.push_back(s.angle);
  problem.targets.push_back(0.0);
  return problem;
}

class PoseSolverTest : public testing::Test {
 protected:
  PoseSolverTest() : model_(ModelAt(DomeSensors())) {
    solver_.model = &model_;
    solver_.base = &base_;
    solver_.sigma = 0.002;
  }

  void UseBase(const BaseStationInfo& base) { base_ = base; }

  std::vector<OpticalSample> Samples(const PoseResult& truth, double noise_rad = 0.0) {
    return SweepSamples(model_, base_, truth, noise_rad, &rng_);
  }

  const CSensorModel model_;
  BaseStationInfo base_ = BaseOfKind(1);
  CPhotonarchPoseSolver solver_;
  std::mt19937 rng_{7};
};

const std::vector<double> kCalibration = {0.01,  0.02, 0.03,  0.4, 0.002, 0.3,  0.01,
                                          -0.02, 0.05, -0.02, 1.3, 0.003, -0.4, 0.015};

double DistanceOf(const PoseResult& pose) {
  return std::sqrt(pose.tx * pose.tx + pose.ty * pose.ty + pose.tz * pose.tz);
}

// Noise of 20 microradians (about 3 ticks of a 60 Hz sweep) on each angle. What it leaves in
// the pose grows with distance: depth with its square over the sensors' 12 cm spread, tilt
// with distance over their 6 cm depth. The tolerances, max(0.5 mm, 0.4 mm * d^2) and
// max(1 mrad, 1.5 mrad * d) with d in metres, are 2 to 10 times the errors of these draws.
TEST_F(PoseSolverTest, RecoversKnownPosesFromNoisyAngles) {
  struct Case {
    const char* name;
    int kind;
    PoseResult truth;
  };
  const Case kCases[] = {
      {"two rotors, straight ahead", 1, MakePose({0, 0, 0}, {0, 0, -2})},
      {"two rotors, off to the side", 1, MakePose({0.1, -0.2, 0.05}, {0.3, 1.2, -2.5})},
      {"two rotors, far and turned", 1, MakePose({0, 0.4, 0}, {-0.8, -0.3, -3.5})},
      {"two rotors, close", 1, MakePose({-0.3, 0.1, 0.2}, {0.1, 0.1, -0.8})},
      {"single rotor", 2, MakePose({0.1, -0.2, 0.05}, {0.3, 0.5, -2.5})},
      {"single rotor, offset planes", 5, MakePose({0.2, 0.1, -0.3}, {-0.4, -0.2, -1.5})},
  };
  constexpr double kNoise = 20e-6;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    UseBase(BaseOfKind(c.kind, kCalibration));
    PoseResult solved;
    ASSERT_TRUE(solver_.Solve(Samples(c.truth, kNoise), &solved));
    EXPECT_EQ(solver_.status, kPoseSolved);
    const double d = DistanceOf(c.truth);
    EXPECT_LT(PositionErrorMm(solved, c.truth), std::max(0.5, 0.4 * d * d));
    EXPECT_LT(AngleErrorMrad(solved, c.truth), std::max(1.0, 1.5 * d));
    // The residual variance is the noise's, less the share the 6 free values absorb.
    EXPECT_LT(solver_.variance, 2 * kNoise * kNoise);
    EXPECT_GT(solver_.variance, 0.3 * kNoise * kNoise);
  }
}

TEST_F(PoseSolverTest, SampleOrderDoesNotMatter) {
  const PoseResult truth = MakePose({0.1, -0.2, 0.05}, {0.3, 1.2, -2.5});
  std::vector<OpticalSample> samples = Samples(truth, 20e-6);
  PoseResult sorted, shuffled;
  ASSERT_TRUE(solver_.Solve(samples, &sorted));
  std::shuffle(samples.begin(), samples.end(), rng_);
  ASSERT_TRUE(solver_.Solve(samples, &shuffled));
  EXPECT_EQ(sorted.tx, shuffled.tx);
  EXPECT_EQ(sorted.qw, shuffled.qw);
}

TEST_F(PoseSolverTest, TooFewSamplesLeaveTheResultUntouched) {
  std::vector<OpticalSample> samples = Samples(MakePose({0, 0, 0}, {0, 0, -2}));
  // Three sensors keep axis 0; ten keep axis 1.
  std::vector<OpticalSample> few;
  for (const OpticalSample& s : samples) {
    if ((s.axis == 0 && s.id < 3) || (s.axis == 1 && s.id < 10)) few.push_back(s);
  }
  PoseResult result = MakePose({0, 0, 0}, {7, 7, 7});
  solver_.iterations = 5;
  EXPECT_FALSE(solver_.Solve(few, &result));
  EXPECT_EQ(solver_.status, kPoseTooFewSamples);
  EXPECT_EQ(result.tx, 7);
  EXPECT_EQ(solver_.iterations, 0);
}

// A start on the truth (with noise-free angles) needs one pass: Gauss-Newton's step is 0.
TEST_F(PoseSolverTest, StartsTwoMetresAheadUnrotated) {
  const PoseResult truth = MakePose({0, 0, 0}, {0, 0, -2});
  PoseResult solved;
  ASSERT_TRUE(solver_.Solve(Samples(truth), &solved));
  EXPECT_EQ(solver_.iterations, 1);
  EXPECT_LT(PositionErrorMm(solved, truth), 1e-6);
  EXPECT_LE(solver_.evaluations, 32);
}

TEST_F(PoseSolverTest, PullsAFarStartBackToOneMetre) {
  const PoseResult truth = MakePose({0.1, 0.2, 0}, {0.6, 0, -0.8});
  PoseResult start = truth;
  start.tx *= 25;
  start.tz *= 25;  // 25 m away in the same direction
  PoseResult solved;
  ASSERT_TRUE(solver_.Solve(Samples(truth), &solved, &start));
  EXPECT_EQ(solver_.iterations, 1);
  EXPECT_LT(PositionErrorMm(solved, truth), 1e-6);
}

TEST_F(PoseSolverTest, NormalisesTheResultQuaternion) {
  const PoseResult truth = MakePose({0.1, -0.2, 0.05}, {0.3, 0.2, -1.5});
  PoseResult start = truth;
  start.qx *= 3;
  start.qy *= 3;
  start.qz *= 3;
  start.qw *= 3;
  PoseResult solved;
  ASSERT_TRUE(solver_.Solve(Samples(truth, 20e-6), &solved, &start));
  EXPECT_NEAR(
      solved.qx * solved.qx + solved.qy * solved.qy + solved.qz * solved.qz + solved.qw * solved.qw,
      1.0, 1e-12);
  EXPECT_LT(AngleErrorMrad(solved, truth), 1.0);
}

TEST_F(PoseSolverTest, ErrorFigureIsTheVarianceScaledByDistance) {
  const PoseResult truth = MakePose({0.1, -0.2, 0.05}, {0.3, 1.2, -2.5});
  const std::vector<OpticalSample> samples = Samples(truth, 50e-6);
  PoseResult solved;
  ASSERT_TRUE(solver_.Solve(samples, &solved));
  EXPECT_DOUBLE_EQ(solver_.error, std::sqrt(solver_.variance * DistanceOf(solved)));

  // The variance is the best cost over the sample count.
  const FullProblem problem = ProblemOf(samples, model_, base_);
  const CPhotonarchPoseSolver::State state = {solved.tx, solved.ty, solved.tz, solved.qw,
                                              solved.qx, solved.qy, solved.qz};
  const double cost =
      CPhotonarchPoseSolver::LineCost(*problem.functors, problem.targets, state, {}, 0.0);
  EXPECT_NEAR(solver_.variance, cost / samples.size(), 1e-3 * solver_.variance);
}

// With no noise budget the fit can never be called converged: it runs out of passes or
// stops on a step too small to matter, reports failure and still leaves a finite pose.
TEST_F(PoseSolverTest, UnconvergedSolveReportsFailureWithAFinitePose) {
  solver_.sigma = 0.0;
  const PoseResult truth = MakePose({0.1, -0.2, 0.05}, {0.3, 1.2, -2.5});
  PoseResult solved;
  EXPECT_FALSE(solver_.Solve(Samples(truth, 20e-6), &solved));
  EXPECT_EQ(solver_.status, kPoseNotConverged);
  EXPECT_LE(solver_.iterations, 40);
  EXPECT_GE(solver_.iterations, 1);
  EXPECT_LE(solver_.evaluations, 32 * solver_.iterations);
  EXPECT_LT(PositionErrorMm(solved, truth), 1.0);
}

TEST_F(PoseSolverTest, NumericalFailuresStopWithAFinitePose) {
  const PoseResult truth = MakePose({0, 0, 0}, {0, 0, -2});
  struct Case {
    const char* name;
    BaseStationInfo base;
    bool nan_angle;
  };
  BaseStationInfo no_calibration = BaseOfKind(1);
  no_calibration.baseCalibration.clear();  // every sensor functor fails: a singular system
  const Case kCases[] = {
      {"not-a-number angle", BaseOfKind(1), true},
      {"singular normal equations", no_calibration, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    UseBase(BaseOfKind(1));
    std::vector<OpticalSample> samples = Samples(truth);
    if (c.nan_angle) samples[5].angle = std::numeric_limits<double>::quiet_NaN();
    UseBase(c.base);
    PoseResult solved = MakePose({0, 0, 0}, {7, 7, 7});
    EXPECT_FALSE(solver_.Solve(samples, &solved));
    EXPECT_EQ(solver_.status, kPoseNotConverged);
    EXPECT_EQ(solver_.iterations, 1);
    for (double v : {solved.qx, solved.qy, solved.qz, solved.qw, solved.tx, solved.ty, solved.tz}) {
      EXPECT_TRUE(std::isfinite(v));
    }
    EXPECT_EQ(solved.tz, -2.0);  // the start, untouched by a step
    EXPECT_TRUE(std::isfinite(solver_.error));
  }
}

TEST_F(PoseSolverTest, AStartThatIsNoPoseWritesNothing) {
  const std::vector<OpticalSample> samples = Samples(MakePose({0, 0, 0}, {0, 0, -2}));
  PoseResult zero_rotation = MakePose({0, 0, 0}, {0, 0, -2});
  zero_rotation.qw = 0;
  PoseResult not_finite = MakePose({0, 0, 0}, {0, std::nan(""), -2});
  for (const PoseResult& start : {zero_rotation, not_finite}) {
    PoseResult solved = MakePose({0, 0, 0}, {7, 7, 7});
    EXPECT_FALSE(solver_.Solve(samples, &solved, &start));
    EXPECT_EQ(solver_.status, kPoseNotConverged);
    EXPECT_EQ(solved.tx, 7);
  }
}

TEST_F(PoseSolverTest, LineCostRejectsCandidatesNotInFrontOfTheBase) {
  const std::vector<OpticalSample> samples = Samples(MakePose({0, 0, 0}, {0, 0, -2}));
  const FullProblem problem = ProblemOf(samples, model_, base_);
  // One per sensor seen on both axes, and the normaliser.
  EXPECT_EQ(problem.functors->size(), model_.ids.size() + 1);
  const CPhotonarchPoseSolver::State delta = {0, 0, 1, 0, 0, 0, 0};
  for (double x : {0.0, 0.5}) {
    SCOPED_TRACE(x);
    // state - x * delta has tz = 0: not in front of the base.
    const CPhotonarchPoseSolver::State on_plane = {0, 0, x, 1, 0, 0, 0};
    EXPECT_EQ(
        CPhotonarchPoseSolver::LineCost(*problem.functors, problem.targets, on_plane, delta, x),
        (x + 1) * 1e50);
    const CPhotonarchPoseSolver::State just_in_front = {0, 0, x - 0.001, 1, 0, 0, 0};
    EXPECT_LT(CPhotonarchPoseSolver::LineCost(*problem.functors, problem.targets, just_in_front,
                                              delta, x),
              1e3);
  }
}

}  // namespace
}  // namespace corvan
