#include "corvanlib/pose/photonarch_pose_solver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "corvanlib/pose/pose_functors.h"
#include "corvanlib/pose/pose_test_support.h"
#include "testing/config/room_records.h"
#include "testing/room/room_pose.h"
#include "testing/room/sensor_sweeps.h"
#include "testing/room/sweep_model.h"

namespace corvan {
namespace {

using room_records::DomeSensors;
using room_records::RecordOf;

constexpr double kPi = 3.141592653589793;

// The device's sensor block and the solver's model of it.
CSensorModel ModelOf(const std::vector<room::RoomSensor>& sensors) {
  return CSensorModel(room_records::SensorBlockOf(sensors), CSensorModel::kIdentity);
}

// The room's base of `kind` with its known calibration, and the library's record of it.
room::RoomBaseCalibration RoomBaseOfKind(int kind) {
  return room::KnownBaseCalibration(0x5EED0000u + kind, pose_test::ModelIdOfKind(kind));
}

PoseResult ToResult(const room::RoomPose& pose) {
  const std::array<double, 7> v = room::ToPoseResultOrder(pose);
  PoseResult r;
  r.qx = v[0];
  r.qy = v[1];
  r.qz = v[2];
  r.qw = v[3];
  r.tx = v[4];
  r.ty = v[5];
  r.tz = v[6];
  return r;
}

room::RoomPose ToRoom(const PoseResult& r) {
  return room::FromPoseResultOrder({r.qx, r.qy, r.qz, r.qw, r.tx, r.ty, r.tz});
}

double PositionErrorMm(const PoseResult& solved, const room::RoomPose& truth) {
  return room::PositionErrorMm(ToRoom(solved), truth);
}

double AngleErrorMrad(const PoseResult& solved, const room::RoomPose& truth) {
  return room::AngleErrorMrad(ToRoom(solved), truth);
}

// The sweep angles the room's base measures on every sensor that sees it, with Gaussian noise
// of `noise_rad`, as one sample per sensor and axis.
std::vector<OpticalSample> SweepSamples(const room::RoomBaseCalibration& base,
                                        const room::RoomPose& truth,
                                        const std::vector<room::RoomSensor>& sensors,
                                        double noise_rad, std::mt19937* rng) {
  std::vector<room::SensorSweep> sweeps = room::VisibleSweeps(base, truth, sensors);
  if (noise_rad > 0) room::AddAngleNoise(noise_rad, rng, &sweeps);
  std::vector<OpticalSample> out;
  for (const room::SensorSweep& sweep : sweeps) {
    for (int axis = 0; axis < 2; ++axis) {
      OpticalSample s;
      s.id = static_cast<int32_t>(sweep.sensor);
      s.axis = axis;
      s.time = 1.0;
      s.width = 1e-5;
      s.angle = sweep.angle_rad[axis];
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

// Fixture: the dome device (sensors_, model_) before a base (room_base_, base_), and a solver
// set up as the device console sets it up.
class PoseSolverTest : public testing::Test {
 protected:
  PoseSolverTest() : sensors_(DomeSensors()), model_(ModelOf(sensors_)) {
    UseBase(1);
    solver_.model = &model_;
    solver_.base = &base_;
    solver_.sigma = 0.002;
  }

  void UseBase(int kind) {
    room_base_ = RoomBaseOfKind(kind);
    base_ = RecordOf(room_base_);
  }

  std::vector<OpticalSample> Samples(const room::RoomPose& truth, double noise_rad = 0.0) {
    return SweepSamples(room_base_, truth, sensors_, noise_rad, &rng_);
  }

  const std::vector<room::RoomSensor> sensors_;
  const CSensorModel model_;
  room::RoomBaseCalibration room_base_;
  BaseStationInfo base_;
  CPhotonarchPoseSolver solver_;
  std::mt19937 rng_{7};
};

room::RoomPose Truth(const room::Vec3& axis_angle, const room::Vec3& metres) {
  return room::PoseFromAxisAngle(axis_angle, metres);
}

// Angles from the room's own sweep model, for every kind of base with its known calibration.
// Noise-free, the fit lands within 0.05 mm and 0.05 mrad: the step search stops a percent or
// two short of each Gauss-Newton step, so the last pass leaves a few micrometres.
// With noise of 20 microradians (about 3 ticks of a 60 Hz sweep) the error grows with
// distance d (metres): depth with d^2, tilt with d, as the sensors that face the base lie
// within 1.5 to 3 cm of a plane. The tolerances, max(0.5 mm, 0.6 mm * d^2) and
// max(1 mrad, 3 mrad * d), are about three times the RMS errors of 200 draws per case.
TEST_F(PoseSolverTest, RecoversKnownPosesFromNoisyAngles) {
  struct Case {
    const char* name;
    int kind;
    room::RoomPose truth;
  };
  const Case kCases[] = {
      {"two rotors, straight ahead", 1, Truth({0, 0, 0}, {0, 0, -2})},
      {"two rotors, off to the side", 1, Truth({0.1, -0.2, 0.05}, {0.3, 1.2, -2.5})},
      {"two rotors, far and turned", 1, Truth({0, 0.4, 0}, {-0.8, -0.3, -3.5})},
      {"two rotors, close", 1, Truth({-0.3, 0.1, 0.2}, {0.1, 0.1, -0.8})},
      {"single rotor", 2, Truth({0.1, -0.2, 0.05}, {0.3, 0.5, -2.5})},
      {"single rotor, lowered plane on axis 1", 3, Truth({0.3, 0, 0.1}, {0, -0.5, -2})},
      {"single rotor, lowered plane on axis 0", 4, Truth({-0.2, 0.2, 0}, {0.5, 0.3, -1.8})},
      {"single rotor, swapped and lowered", 5, Truth({0.2, 0.1, -0.3}, {-0.4, -0.2, -1.5})},
  };
  constexpr double kNoise = 20e-6;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    UseBase(c.kind);
    PoseResult exact;
    ASSERT_TRUE(solver_.Solve(Samples(c.truth), &exact));
    EXPECT_LT(PositionErrorMm(exact, c.truth), 0.05);
    EXPECT_LT(AngleErrorMrad(exact, c.truth), 0.05);

    const std::vector<OpticalSample> samples = Samples(c.truth, kNoise);
    ASSERT_GE(samples.size(), 16u);  // at least 8 sensors see the base
    PoseResult solved;
    ASSERT_TRUE(solver_.Solve(samples, &solved));
    EXPECT_EQ(solver_.status, kPoseSolved);
    const double d = room::Norm(c.truth.position);
    EXPECT_LT(PositionErrorMm(solved, c.truth), std::max(0.5, 0.6 * d * d));
    EXPECT_LT(AngleErrorMrad(solved, c.truth), std::max(1.0, 3.0 * d));
    // The residual variance is the noise's, less the share the 6 free values absorb.
    EXPECT_LT(solver_.variance, 2 * kNoise * kNoise);
    EXPECT_GT(solver_.variance, 0.3 * kNoise * kNoise);
  }
}

TEST_F(PoseSolverTest, SampleOrderDoesNotMatter) {
  std::vector<OpticalSample> samples = Samples(Truth({0.1, -0.2, 0.05}, {0.3, 1.2, -2.5}), 20e-6);
  PoseResult sorted, shuffled;
  ASSERT_TRUE(solver_.Solve(samples, &sorted));
  std::shuffle(samples.begin(), samples.end(), rng_);
  ASSERT_TRUE(solver_.Solve(samples, &shuffled));
  EXPECT_EQ(sorted.tx, shuffled.tx);
  EXPECT_EQ(sorted.qw, shuffled.qw);
}

TEST_F(PoseSolverTest, TooFewSamplesLeaveTheResultUntouched) {
  const std::vector<OpticalSample> samples = Samples(Truth({0, 0, 0}, {0, 0, -2}));
  // Three sensors keep axis 0; ten keep axis 1.
  std::vector<OpticalSample> few;
  int axis0 = 0, axis1 = 0;
  for (const OpticalSample& s : samples) {
    if (s.axis == 0 && axis0 < 3) {
      few.push_back(s);
      ++axis0;
    } else if (s.axis == 1 && axis1 < 10) {
      few.push_back(s);
      ++axis1;
    }
  }
  ASSERT_EQ(axis1, 10);
  PoseResult result = ToResult(Truth({0, 0, 0}, {7, 7, 7}));
  solver_.iterations = 5;
  EXPECT_FALSE(solver_.Solve(few, &result));
  EXPECT_EQ(solver_.status, kPoseTooFewSamples);
  EXPECT_EQ(result.tx, 7);
  EXPECT_EQ(solver_.iterations, 0);
}

// A sample of a sensor the model does not have cannot be placed: the set is refused like
// one with too few samples, whether the stranger is seen on one axis or on both.
TEST_F(PoseSolverTest, UnknownSensorIdIsRefusedAndLeavesTheResultUntouched) {
  const std::vector<OpticalSample> samples = Samples(Truth({0, 0, 0}, {0, 0, -2}));
  ASSERT_FALSE(model_.idToIndex.count(25));
  OpticalSample stranger = samples.front();
  stranger.id = 25;
  for (const std::vector<int32_t>& axes : {std::vector<int32_t>{0}, std::vector<int32_t>{0, 1}}) {
    SCOPED_TRACE(axes.size());
    std::vector<OpticalSample> input = samples;
    for (int32_t axis : axes) {
      stranger.axis = axis;
      input.push_back(stranger);
    }
    PoseResult result = ToResult(Truth({0, 0, 0}, {7, 7, 7}));
    const PoseResult before = result;
    solver_.iterations = 5;
    EXPECT_FALSE(solver_.Solve(input, &result));
    EXPECT_EQ(solver_.status, kPoseTooFewSamples);
    EXPECT_EQ(solver_.iterations, 0);
    EXPECT_EQ(std::memcmp(&result, &before, sizeof result), 0);
  }
}

// A start on the truth, with noise-free angles, needs one pass: Gauss-Newton's step is 0 when
// the solver's model agrees with the room's.
TEST_F(PoseSolverTest, StartsTwoMetresAheadUnrotated) {
  const room::RoomPose truth = Truth({0, 0, 0}, {0, 0, -2});
  PoseResult solved;
  ASSERT_TRUE(solver_.Solve(Samples(truth), &solved));
  EXPECT_EQ(solver_.iterations, 1);
  EXPECT_LT(PositionErrorMm(solved, truth), 1e-6);
  EXPECT_LE(solver_.evaluations, 32);
}

TEST_F(PoseSolverTest, PullsAFarStartBackToOneMetre) {
  const room::RoomPose truth = Truth({0.1, 0.2, 0}, {0.6, 0, -0.8});
  PoseResult start = ToResult(truth);
  start.tx *= 25;
  start.tz *= 25;  // 25 m away in the same direction
  PoseResult solved;
  ASSERT_TRUE(solver_.Solve(Samples(truth), &solved, &start));
  EXPECT_EQ(solver_.iterations, 1);
  EXPECT_LT(PositionErrorMm(solved, truth), 1e-6);
}

TEST_F(PoseSolverTest, NormalisesTheResultQuaternion) {
  const room::RoomPose truth = Truth({0.1, -0.2, 0.05}, {0.3, 0.2, -1.5});
  PoseResult start = ToResult(truth);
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
  const std::vector<OpticalSample> samples =
      Samples(Truth({0.1, -0.2, 0.05}, {0.3, 1.2, -2.5}), 50e-6);
  PoseResult solved;
  ASSERT_TRUE(solver_.Solve(samples, &solved));
  const double distance = room::Norm({solved.tx, solved.ty, solved.tz});
  EXPECT_DOUBLE_EQ(solver_.error, std::sqrt(solver_.variance * distance));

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
  const room::RoomPose truth = Truth({0.1, -0.2, 0.05}, {0.3, 1.2, -2.5});
  PoseResult solved;
  EXPECT_FALSE(solver_.Solve(Samples(truth, 20e-6), &solved));
  EXPECT_EQ(solver_.status, kPoseNotConverged);
  EXPECT_LE(solver_.iterations, 40);
  EXPECT_GE(solver_.iterations, 1);
  EXPECT_LE(solver_.evaluations, 32 * solver_.iterations);
  EXPECT_LT(PositionErrorMm(solved, truth), 1.0);
}

TEST_F(PoseSolverTest, NumericalFailuresStopWithAFinitePose) {
  std::vector<OpticalSample> samples = Samples(Truth({0, 0, 0}, {0, 0, -2}));
  struct Case {
    const char* name;
    BaseStationInfo base;
    bool nan_angle;
  };
  BaseStationInfo no_calibration = base_;
  no_calibration.baseCalibration.clear();  // every sensor functor fails: a singular system
  const Case kCases[] = {
      {"not-a-number angle", base_, true},
      {"singular normal equations", no_calibration, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<OpticalSample> input = samples;
    if (c.nan_angle) input[5].angle = std::numeric_limits<double>::quiet_NaN();
    solver_.base = &c.base;
    PoseResult solved = ToResult(Truth({0, 0, 0}, {7, 7, 7}));
    EXPECT_FALSE(solver_.Solve(input, &solved));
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
  const std::vector<OpticalSample> samples = Samples(Truth({0, 0, 0}, {0, 0, -2}));
  PoseResult zero_rotation = ToResult(Truth({0, 0, 0}, {0, 0, -2}));
  zero_rotation.qw = 0;
  PoseResult not_finite = ToResult(Truth({0, 0, 0}, {0, 0, -2}));
  not_finite.ty = std::nan("");
  for (const PoseResult& start : {zero_rotation, not_finite}) {
    PoseResult solved = ToResult(Truth({0, 0, 0}, {7, 7, 7}));
    EXPECT_FALSE(solver_.Solve(samples, &solved, &start));
    EXPECT_EQ(solver_.status, kPoseNotConverged);
    EXPECT_EQ(solved.tx, 7);
  }
}

TEST_F(PoseSolverTest, LineCostRejectsCandidatesNotInFrontOfTheBase) {
  const std::vector<OpticalSample> samples = Samples(Truth({0, 0, 0}, {0, 0, -2}));
  const FullProblem problem = ProblemOf(samples, model_, base_);
  // One functor per sensor seen on both axes, and the normaliser.
  EXPECT_EQ(problem.functors->size(), samples.size() / 2 + 1);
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
