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
namespace photonarch_pose_solver_test {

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

// The solver's residuals for `samples` (sorted).
PoseProblem ProblemOf(const std::vector<OpticalSample>& samples, const CSensorModel& model,
                      const BaseStationInfo& base) {
  PoseProblem problem;
  problem.Build(samples, model, &base);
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

// Noise-free solves land within rounding of the truth: a few nanometres, which move with the
// optimiser's inlining and constant folding. 0.1 um is still far below any real error.
constexpr double kRoundingMm = 1e-4;

// A start on the truth, with noise-free angles, needs one pass: Gauss-Newton's step is 0 when
// the solver's model agrees with the room's.
TEST_F(PoseSolverTest, StartsTwoMetresAheadUnrotated) {
  const room::RoomPose truth = Truth({0, 0, 0}, {0, 0, -2});
  PoseResult solved;
  ASSERT_TRUE(solver_.Solve(Samples(truth), &solved));
  EXPECT_EQ(solver_.iterations, 1);
  EXPECT_LT(PositionErrorMm(solved, truth), kRoundingMm);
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
  EXPECT_LT(PositionErrorMm(solved, truth), kRoundingMm);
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
  const PoseProblem problem = ProblemOf(samples, model_, base_);
  const CPhotonarchPoseSolver::State state = {solved.tx, solved.ty, solved.tz, solved.qw,
                                              solved.qx, solved.qy, solved.qz};
  const double cost = CPhotonarchPoseSolver::LineCost(problem, state, {}, 0.0);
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
  const PoseProblem problem = ProblemOf(samples, model_, base_);
  ASSERT_EQ(problem.num_residuals(), static_cast<int32_t>(samples.size()) + 1);
  const CPhotonarchPoseSolver::State delta = {0, 0, 1, 0, 0, 0, 0};
  for (double x : {0.0, 0.5}) {
    SCOPED_TRACE(x);
    // state - x * delta has tz = 0: not in front of the base.
    const CPhotonarchPoseSolver::State on_plane = {0, 0, x, 1, 0, 0, 0};
    EXPECT_EQ(CPhotonarchPoseSolver::LineCost(problem, on_plane, delta, x), (x + 1) * 1e50);
    const CPhotonarchPoseSolver::State just_in_front = {0, 0, x - 0.001, 1, 0, 0, 0};
    EXPECT_LT(CPhotonarchPoseSolver::LineCost(problem, just_in_front, delta, x), 1e3);
  }
}

// Room problems and the solver's results on them as first recorded: every kind of base,
// noise-free and noisy angles, starts at the default, near the truth and beyond 20 m, sensors
// seen on one axis only, and fits that never converge. A faster solver must walk the same
// passes to the same poses: status, passes and cost evaluations as recorded, poses within
// 1e-12 (evaluations may round differently in the last place).
//
// One row starts on the truth with exact angles: its Gauss-Newton step is rounding noise, and
// so are the costs the step search compares, so the way the search shrinks (11 or 32
// evaluations) follows the last bits of the arithmetic. Its status, passes and pose hold.
TEST_F(PoseSolverTest, ResultsStayAsRecorded) {
  enum Start { kDefault, kNearTruth, kFarAway };
  struct Problem {
    int kind;
    room::Vec3 axis_angle;
    room::Vec3 metres;
    double noise_rad;
    double sigma;
    Start start;
    bool one_axis_some;  // drop axis 1 of every third sensor and axis 0 of every fifth
  };
  struct Recorded {
    int32_t status;
    int32_t iterations;
    int32_t evaluations;
  };
  struct Case {
    const char* name;
    Problem problem;
    Recorded recorded;
    std::array<double, 4> quaternion;  // x, y, z, w
    std::array<double, 3> translation;
    bool search_on_rounding_noise = false;
  };
  const Case kCases[] = {
      {"two rotors, straight ahead",
       {1, {0, 0, 0}, {0, 0, -2}, 0, 0.002, kDefault, false},
       {0, 1, 32},
       {0, 0, 0, 1},
       {0, 0, -2},
       /*search_on_rounding_noise=*/true},
      {"two rotors, off to the side",
       {1, {0.1, -0.2, 0.05}, {0.3, 1.2, -2.5}, 0, 0.002, kDefault, false},
       {0, 4, 44},
       {0.049891006975076098, -0.099780940640338212, 0.024945610474634686, 0.9934446979203172},
       {0.300001546018139, 1.2000062240383629, -2.5000129190635771}},
      {"two rotors, noisy",
       {1, {0.1, -0.2, 0.05}, {0.3, 1.2, -2.5}, 2e-05, 0.002, kDefault, false},
       {0, 4, 44},
       {0.051023495452902461, -0.10013971866053169, 0.024582613817194964, 0.99336012339748769},
       {0.29995281070646268, 1.1997454539915529, -2.4991479544127744}},
      {"two rotors, far and turned, noisy",
       {1, {0, 0.4, 0}, {-0.8, -0.3, -3.5}, 5e-05, 0.002, kDefault, false},
       {0, 5, 55},
       {-0.004465237241192954, 0.1990900455518585, 0.0010172765940168066, 0.97997049984520967},
       {-0.79904583042262034, -0.30003225971117747, -3.4958170388601748}},
      {"two rotors, close",
       {1, {-0.3, 0.1, 0.2}, {0.1, 0.1, -0.8}, 2e-05, 0.002, kDefault, false},
       {0, 3, 34},
       {-0.14916077230570338, 0.049772452099077519, 0.099418363841925969, 0.98254249574672625},
       {0.099993261568608008, 0.099998652505962113, -0.799954475593458}},
      {"two rotors, one axis for some sensors",
       {1, {0.2, 0.1, -0.1}, {-0.4, 0.6, -2.2}, 2e-05, 0.002, kDefault, true},
       {0, 4, 44},
       {0.098273896882602033, 0.049520526649431858, -0.050138579245217293, 0.99266111110647515},
       {-0.39984857280731168, 0.59970170205155604, -2.1993689685355098}},
      {"two rotors, start near the truth",
       {1, {0.1, -0.2, 0.05}, {0.3, 0.2, -1.5}, 2e-05, 0.002, kNearTruth, false},
       {0, 3, 33},
       {0.05003010884986437, -0.10092696291678922, 0.024841461869976187, 0.99332453817321276},
       {0.3000635937593632, 0.19999022082632664, -1.499653014794236}},
      {"two rotors, start beyond 20 m",
       {1, {0.1, 0.2, 0}, {0.6, 0, -1.8}, 2e-05, 0.002, kFarAway, false},
       {0, 5, 55},
       {0.050218580802877916, 0.099867141413930605, 0.00011418056428881547, 0.99373267792236442},
       {0.60033785015737118, 5.6884042386556971e-05, -1.8009537937857023}},
      {"two rotors, no noise budget",
       {1, {0.1, -0.2, 0.05}, {0.3, 1.2, -2.5}, 2e-05, 0.0, kDefault, false},
       {1, 4, 44},
       {0.051023495452902461, -0.10013971866053169, 0.024582613817194964, 0.99336012339748769},
       {0.29995281070646268, 1.1997454539915529, -2.4991479544127744}},
      {"single rotor",
       {2, {0.1, -0.2, 0.05}, {0.3, 0.5, -2.5}, 2e-05, 0.002, kDefault, false},
       {0, 4, 44},
       {0.049471334127333726, -0.10029291553160037, 0.025084231474042887, 0.99341063992952572},
       {0.30025388143903786, 0.50027813035727642, -2.5017367797485397}},
      {"single rotor, noise-free",
       {2, {0.1, -0.2, 0.05}, {0.3, 0.5, -2.5}, 0, 0.002, kDefault, false},
       {0, 4, 44},
       {0.04989074564643646, -0.099781394911066426, 0.024945347991663532, 0.99344467200847131},
       {0.29999991348652766, 0.49999985623092352, -2.4999999161377779}},
      {"single rotor, lowered plane on axis 1",
       {3, {0.3, 0, 0.1}, {0, -0.5, -2}, 2e-05, 0.002, kDefault, false},
       {0, 4, 44},
       {0.14806794565858911, -0.00023927751298040436, 0.049891186322396829, 0.98771792316534424},
       {2.4433500014460383e-05, -0.50000033604579874, -1.9996120593202706}},
      {"single rotor, lowered plane on axis 0",
       {4, {-0.2, 0.2, 0}, {0.5, 0.3, -1.8}, 2e-05, 0.002, kDefault, true},
       {0, 4, 44},
       {-0.10011724890566757, 0.09938295205944743, 1.0533110488144523e-05, 0.98999978040430081},
       {0.50031864128882919, 0.30010475642412232, -1.8010457811608187}},
      {"single rotor, swapped and lowered",
       {5, {0.2, 0.1, -0.3}, {-0.4, -0.2, -1.5}, 2e-05, 0.002, kNearTruth, false},
       {0, 3, 33},
       {0.098325114745719824, 0.049400053396660454, -0.14880565677728325, 0.98272513097291325},
       {-0.39988757294589938, -0.20004447130059338, -1.4996367396490746}},
      {"single rotor, no noise budget",
       {5, {0.2, 0.1, -0.3}, {-0.4, -0.2, -1.5}, 2e-05, 0.0, kDefault, false},
       {1, 3, 33},
       {0.0983257912659906, 0.049401989356130944, -0.1488073289274203, 0.98272471276398665},
       {-0.39988837525328658, -0.20004483079049887, -1.4996391629340795}},
      {"single rotor, heavy noise",
       {3, {0.3, 0, 0.1}, {0.2, -0.5, -3}, 0.0003, 0.002, kFarAway, false},
       {0, 6, 66},
       {0.12869877469967478, -0.016018474627700917, 0.053824810552704473, 0.99009238136164324},
       {0.19990588396880138, -0.49693250629278318, -2.9746689288003676}},
  };
  for (const Case& c : kCases) {
    const Problem& p = c.problem;
    SCOPED_TRACE(c.name);
    UseBase(p.kind);
    solver_.sigma = p.sigma;
    const room::RoomPose truth = Truth(p.axis_angle, p.metres);
    std::mt19937 rng(11);
    std::vector<OpticalSample> samples =
        SweepSamples(room_base_, truth, sensors_, p.noise_rad, &rng);
    if (p.one_axis_some) {
      std::vector<OpticalSample> kept;
      for (const OpticalSample& s : samples) {
        if (!(s.axis == 1 && s.id % 3 == 0) && !(s.axis == 0 && s.id % 5 == 1)) kept.push_back(s);
      }
      samples = kept;
    }
    PoseResult start = ToResult(Truth({p.axis_angle[0] + 0.05, p.axis_angle[1], p.axis_angle[2]},
                                      {p.metres[0] + 0.1, p.metres[1], p.metres[2] - 0.2}));
    if (p.start == kFarAway) {
      start.tx *= 12;
      start.ty *= 12;
      start.tz *= 12;
    }
    PoseResult solved;
    solver_.Solve(samples, &solved, p.start == kDefault ? nullptr : &start);
    EXPECT_EQ(solver_.status, c.recorded.status);
    EXPECT_EQ(solver_.iterations, c.recorded.iterations);
    if (!c.search_on_rounding_noise) {
      EXPECT_EQ(solver_.evaluations, c.recorded.evaluations);
    }
    const std::array<double, 4> q = {solved.qx, solved.qy, solved.qz, solved.qw};
    const std::array<double, 3> t = {solved.tx, solved.ty, solved.tz};
    // The optimiser's flags move these by rounding, up to about 6e-8 on the noisy cases; a
    // change to the solve itself moves them by far more than 1e-6.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], c.quaternion[i], 1e-6) << i;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(t[i], c.translation[i], 1e-6) << i;
  }
}

}  // namespace photonarch_pose_solver_test
}  // namespace corvan
