#include "pxcalib/solvers/sensor_circle_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "pxcalib/solvers/circle_test_support.h"
#include "pxcalib/solvers/observation_test_support.h"
#include "testing/room/room_pose.h"
#include "testing/room/sweep_model.h"

namespace corvan {
namespace sensor_circle_fit_test {

// " OOOOOOO O.o...." at the end of a progress line: two groups of seven change marks.
bool EndsWithChangeMap(const std::string& line) {
  if (line.size() < 16) return false;
  const std::string map = line.substr(line.size() - 16);
  for (size_t i = 0; i < map.size(); ++i) {
    const bool blank = i == 0 || i == 8;
    if (blank != (map[i] == ' ')) return false;
    if (!blank && map[i] != 'O' && map[i] != 'o' && map[i] != '.') return false;
  }
  return true;
}

// "%4d: %4.1fs %.4f mrad", optionally " (down %0.5f)".
bool IsProgressLine(const std::string& line, bool* down) {
  int iteration = 0, used = 0;
  double seconds = 0, rms = 0;
  if (sscanf(line.c_str(), "%d: %lfs %lf mrad%n", &iteration, &seconds, &rms, &used) != 3 ||
      used == 0) {
    return false;
  }
  const std::string rest = line.substr(static_cast<size_t>(used));
  *down = rest.rfind(" (down ", 0) == 0 && rest.find(')') != std::string::npos;
  return rest.empty() || *down;
}

using observation_test::ConfigOf;
using observation_test::DomeSensors;
using observation_test::RecordOf;

constexpr uint32_t kSerial = 0x2468ACE1u;
constexpr double kNoise = 20e-6;  // radians

using circle_test::CircleTruth;
using circle_test::E;

class SensorCircleFitTest : public testing::Test {
 protected:
  SensorCircleFitTest() : truth_(room::KnownBaseCalibration(kSerial, 0)) {}

  CPhotonarchObservations Capture(const CircleTruth& circle, int count, uint32_t seed,
                                  int maxHits = 100) {
    return circle_test::CaptureArc(truth_, sensors_, circle, count, seed, kNoise, maxHits);
  }

  static Circle3d Estimate(const CPhotonarchObservations& store) {
    Circle3d circle;
    double rms = 0;
    std::string report;
    EXPECT_TRUE(EstimateCircleFromPoses(&circle, &rms, &report, store)) << report;
    return circle;
  }

  static void ExpectCircle(const Circle3d& got, const CircleTruth& want, double centreMm = 0.5) {
    EXPECT_LT((E(got.centre) - E(want.centre)).norm() * 1000, centreMm);
    EXPECT_LT(std::fabs(got.radius - want.radius) * 1000, 0.5);
    const double dot = E(got.normal).dot(E(want.normal).normalized());
    EXPECT_LT(std::acos(std::min(1.0, std::fabs(dot))) * 1000, 1.0);  // mrad
    EXPECT_NEAR(E(got.normal).norm(), 1.0, 1e-9);
  }

  const std::vector<room::RoomSensor> sensors_ = DomeSensors(0.1);
  room::RoomBaseCalibration truth_;
};

const CircleTruth kFirst = {{0.1, -0.05, -2.0}, 0.25, {0.1, 0.2, 1.0}, {0.1, -0.05, 0.3}};
const CircleTruth kSecond = {{-0.3, 0.2, -2.6}, 0.35, {-0.25, 0.1, 1.0}, {-0.1, 0.15, -0.6}};

// With the base's calibration held, the fit finds the circle from the sweep angles alone, far
// closer than the noisy poses that seeded it.
TEST_F(SensorCircleFitTest, RecoversTheCircleWithTheCalibrationHeld) {
  const CPhotonarchObservations store = Capture(kFirst, 30, 7);
  CSensorCircleFitProblem problem(RecordOf(truth_), false, false, 2, new ceres::CauchyLoss(0.1));
  const Circle3d seed = Estimate(store);
  // The poses alone are millimetres off.
  EXPECT_GT((E(seed.centre) - E(kFirst.centre)).norm() * 1000, 1.0);
  problem.AddDataset(store, seed);
  testing::internal::CaptureStdout();
  double rms = -1;
  const bool ok = problem.Solve(&rms);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << out;
  ExpectCircle(problem.GetCircle(0), kFirst);
  EXPECT_EQ(problem.GetCircle(0).radius, problem.states[0].radiusBlock[0]);
  // Two noisy angles per hit.
  EXPECT_LT(rms, 2.0 * kNoise);
  EXPECT_GT(rms, 0.5 * kNoise);
  // Held calibration: no change map on any progress line.
  EXPECT_EQ(out.find(" OOOOOOO"), std::string::npos);
  for (int i = 0; i < BaseStationInfo::kValueCount; ++i) {
    EXPECT_EQ(problem.calibrationBlock[i], truth_.baseCalibration[i]);
  }
}

// Two circles about different axes share the calibration: started from the truth, the joint
// solve keeps both circles and prints the change map on each successful step. A free
// calibration trades a little of its phases against the centres' places, hence the wider
// centre bound.
TEST_F(SensorCircleFitTest, SolvesCalibrationWithTwoCircles) {
  const CPhotonarchObservations first = Capture(kFirst, 30, 8);
  const CPhotonarchObservations second = Capture(kSecond, 30, 9);
  CSensorCircleFitProblem problem(RecordOf(truth_), true, false, 2, nullptr);
  problem.AddDataset(first, Estimate(first));
  problem.AddDataset(second, Estimate(second));
  testing::internal::CaptureStdout();
  double rms = -1;
  const bool ok = problem.Solve(&rms);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << out;
  ExpectCircle(problem.GetCircle(0), kFirst, 3.0);
  ExpectCircle(problem.GetCircle(1), kSecond, 3.0);
  EXPECT_LT(rms, 2.0 * kNoise);

  std::istringstream lines(out);
  std::string line;
  int maps = 0;
  while (std::getline(lines, line)) {
    if (line.find(" mrad") == std::string::npos) continue;
    SCOPED_TRACE(line);
    bool down = false;
    if (EndsWithChangeMap(line)) {
      // The map follows the " (down ...)" part of a successful step.
      const std::string head = line.substr(0, line.size() - 16);
      EXPECT_TRUE(IsProgressLine(head, &down) && down && head.back() == ')');
      ++maps;
    } else {
      EXPECT_TRUE(IsProgressLine(line, &down));
    }
  }
  EXPECT_GT(maps, 0) << out;
  // The solved calibration reaches the base and every dataset copy.
  ASSERT_EQ(problem.base.baseCalibration.size(), 14u);
  for (const CPhotonarchObservations& dataset : problem.datasets) {
    EXPECT_EQ(dataset.GetBaseConfig(kSerial)->baseCalibration, problem.base.baseCalibration);
  }
}

TEST_F(SensorCircleFitTest, ExtraDatasetIsRefused) {
  const CPhotonarchObservations store = Capture(kFirst, 10, 1);
  CSensorCircleFitProblem problem(RecordOf(truth_), false, false, 1, nullptr);
  problem.AddDataset(store, Estimate(store));
  testing::internal::CaptureStdout();
  problem.AddDataset(store, Estimate(store));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR:  Exceeded maximum number of circle datasets in a sensor circle fit "
            "problem.\n");
  EXPECT_EQ(problem.datasets.size(), 1u);
  EXPECT_EQ(problem.states.size(), 1u);
}

TEST_F(SensorCircleFitTest, ShortCalibrationStartsAtZero) {
  BaseStationInfo base = RecordOf(truth_);
  base.baseCalibration.resize(10);
  CSensorCircleFitProblem problem(base, false, false, 1, nullptr);
  for (double value : problem.calibrationBlock) EXPECT_EQ(value, 0.0);
}

// Too few hits for the circle's unknowns: a failure without a solve, nothing written.
TEST_F(SensorCircleFitTest, TooFewResidualsFail) {
  const CPhotonarchObservations store = Capture(kFirst, 6, 2, 1);
  CSensorCircleFitProblem problem(RecordOf(truth_), true, false, 1, nullptr);
  problem.AddDataset(store, Estimate(store));
  const std::vector<double> before = problem.base.baseCalibration;
  double rms = -1;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(problem.Solve(&rms));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR:  Too few sensor hits"),
            std::string::npos);
  EXPECT_EQ(rms, -1);
  EXPECT_EQ(problem.base.baseCalibration, before);
}

TEST(WrapCalibrationPhases, KeepsTheSinusoid) {
  constexpr double kPi = 3.141592653589793;
  struct Case {
    int phase;  // index of the phase; its magnitude follows it
    double value, magnitude, wantValue, wantMagnitude;
  };
  const Case cases[] = {
      {3, 7.0, 0.002, 7.0 - 2 * kPi, 0.002},
      {3, -1.0, 0.002, kPi - 1.0, -0.002},
      {5, 0.5, -0.001, 0.5, -0.001},
      {10, 4.0, 0.003, 4.0 - 2 * kPi + kPi, -0.003},
      {12, -7.0, 0.004, -7.0 + 2 * kPi + kPi, -0.004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    std::vector<double> calibration(14, 0.0);
    calibration[c.phase] = c.value;
    calibration[c.phase + 1] = c.magnitude;
    WrapCalibrationPhases(&calibration);
    EXPECT_NEAR(calibration[c.phase], c.wantValue, 1e-12);
    EXPECT_EQ(calibration[c.phase + 1], c.wantMagnitude);
  }
}

// The pose on the arc agrees with composing the circle frame, the turn and the mount.
TEST(CircleArcPose, ComposesFrameTurnAndMount) {
  const double centre[3] = {0.1, 0.2, -2.0};
  const double frame[3] = {0.3, -0.2, 0.1};
  const double mount[3] = {-0.1, 0.4, 0.2};
  const double radius = 0.3, theta = 0.7;
  const DoublePose pose = CircleArcPose(centre, frame, radius, mount, theta);
  const room::RoomPose f =
      room::PoseFromAxisAngle({frame[0], frame[1], frame[2]}, {centre[0], centre[1], centre[2]});
  const room::RoomPose turn = room::PoseFromAxisAngle({0, 0, theta}, {0, 0, 0});
  const room::RoomPose m = room::PoseFromAxisAngle({mount[0], mount[1], mount[2]}, {radius, 0, 0});
  const room::Vec3 s = {0.05, -0.02, 0.03};
  const room::Vec3 want =
      room::TransformPoint(f, room::TransformPoint(turn, room::TransformPoint(m, s)));
  const room::Vec3 got = room::TransformPoint({pose.q, pose.p}, s);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-12);
}

}  // namespace sensor_circle_fit_test
}  // namespace corvan
