// The base-model commands end to end, PxcalibMain in-process on a single-rotor scene: a timed
// capture, the laser lines "/polyfit" draws from the base it decoded, the calibrations
// "/polycal" solves from those lines and "/pointcal" from the capture's own points, and
// "/polytest" of the lines; every file checked against the scene's truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/json/json.h"
#include "corvanlib/platform/file_io.h"
#include "pxcalib/pxcalib_scene_fixture.h"
#include "pxcalib/solvers/base_config_file.h"
#include "pxcalib/solvers/base_model_test_support.h"
#include "pxcalib/solvers/fixed_point_calibration.h"
#include "pxcalib/solvers/photonarch_observations.h"
#include "pxcalib/solvers/polynomial_line.h"
#include "testing/programs/program_runner.h"
#include "testing/room/room_pose.h"
#include "testing/room/sweep_model.h"
#include "testing/scene/optical_scene.h"
#include "testing/scene/truth_record.h"
#include "testing/support/one_processor.h"

namespace corvan {
namespace pxcalib_base_model_test {

using programs::ProgramResult;

const char* const kTimedFile = "timed_test_observations_1234ABCD_PX-1001.json";
const char* const kSolvedFile = "auto_1234ABCD.json";

constexpr double kHoldSeconds = 0.1;
constexpr double kHiddenSeconds = 0.05;
constexpr double kFirstPoseAt = 1.0;
constexpr int kPoses = 200;

// The scene time at which the device holds its k-th pose.
double HeldAt(int k) {
  return kFirstPoseAt + (kHoldSeconds + kHiddenSeconds) * k + kHoldSeconds / 2;
}

// The device jumps between poses spread over the base's view, holding each for a tenth of a
// second, and turns its sensors away from the base between two of them: a rotation of the base
// never sees two poses, so every observation is of one held pose.
scene::Trajectory JumpsInFrontOfBase() {
  const room::RoomPose base = scene::BaseLookingAt(kBasePosition, kTarget);
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> depth(1.4, 3.0);
  std::vector<scene::KeyPose> keys;
  for (int k = 0; k < kPoses; ++k) {
    const double d = depth(rng);
    const room::RoomPose inBase =
        room::PoseFromAxisAngle({0.35 * unit(rng), 0.35 * unit(rng), unit(rng)},
                                {0.6 * d * unit(rng), 0.5 * d * unit(rng), -d});
    scene::KeyPose held;
    held.time = kFirstPoseAt + (kHoldSeconds + kHiddenSeconds) * k;
    held.pose = room::ComposePoses(base, inBase);
    held.hold = true;
    keys.push_back(held);
    scene::KeyPose away = held;
    away.time += kHoldSeconds;
    away.pose = room::ComposePoses(held.pose, room::PoseFromAxisAngle({M_PI, 0, 0}, {0, 0, 0}));
    keys.push_back(away);
  }
  return scene::Trajectory(keys);
}

room::BaseCalibrationValues ValuesOf(const BaseStationInfo& base) {
  room::BaseCalibrationValues values = {};
  std::copy_n(base.baseCalibration.begin(), std::min(base.baseCalibration.size(), values.size()),
              values.begin());
  return values;
}

// Over the stretch of the view the capture covers: 1.5 to 3 m, 25 degrees each way.
double WorstPredictionError(const BaseStationInfo& truth, const BaseStationInfo& solved,
                            double offset) {
  return base_model_test::WorstPredictionError(room::RoomModelKind(truth.modelId), ValuesOf(truth),
                                               solved.baseCalibration, offset, {1.5, 2.25, 3.0},
                                               0.45);
}

// An observation's pose: the device in the base's frame.
room::RoomPose ObservedPose(const PoseObservation& observation) {
  const DoublePose pose = observation.GetPose();
  room::RoomPose room_pose;
  room_pose.quaternion = {pose.q[0], pose.q[1], pose.q[2], pose.q[3]};
  room_pose.position = {pose.p[0], pose.p[1], pose.p[2]};
  return room_pose;
}

class PxcalibBaseModelTest : public PxcalibSceneTest {
 protected:
  PxcalibBaseModelTest() : PxcalibSceneTest("pxcalib_base_model_test") {}

  // A single-rotor base of model `modelId`, its calibration the room's known one, and the dome
  // jumping through its view.
  void InstallScene(uint8_t modelId) {
    scene::SceneSetup setup = DomeDeviceScene(JumpsInFrontOfBase());
    scene::SceneBase& base = setup.bases[0];
    base = scene::SingleRotorSceneBase(kBase, scene::BaseLookingAt(kBasePosition, kTarget));
    base.model_id = modelId;
    const room::RoomBaseCalibration known = room::KnownBaseCalibration(kBase, modelId);
    std::copy(known.baseCalibration.begin(), known.baseCalibration.end(), base.calibration.begin());
    Install(setup);
    truth_ = scene::TruthRecord(*scene_);
  }

  // The command's output, with what it wrote to standard error (the lines of "/polyfit").
  ProgramResult RunWithStderr(const std::vector<std::string>& args, std::string* errors) {
    testing::internal::CaptureStderr();
    const ProgramResult result = Run(args, 0);
    *errors = testing::internal::GetCapturedStderr();
    return result;
  }

  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name).string();
  }

  BaseStationInfo truth_;
};

// Kind 4 (model 11): the line search of "/polycal" converges on it, where on kind 3 it can
// cycle just short of the minimum past its iteration limit.
TEST_F(PxcalibBaseModelTest, TimedCaptureLinesAndCalibrationsMatchTheTruth) {
  InstallScene(11);
  const int kind = room::RoomModelKind(truth_.modelId);
  ASSERT_EQ(kind, 4);

  // The timed capture: the base as decoded, every observation at one of the poses the device
  // held, and every hit where the truth puts its sensor there (noise-free angles).
  const ProgramResult captured = Run({"/timedcapture", "4"});
  ASSERT_EQ(captured.exit_code, 0) << captured.output;
  const std::unique_ptr<CPhotonarchObservations> timed =
      CPhotonarchObservations::LoadFromFile(Path(kTimedFile).string());
  ASSERT_NE(timed, nullptr);
  const BaseStationInfo* decoded = timed->GetBaseConfig(kBase);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->modelId, truth_.modelId);
  EXPECT_EQ(decoded->baseCalibration, truth_.baseCalibration);
  const std::vector<PoseObservation>& observations = timed->bases.at(kBase).observations;
  ASSERT_GE(observations.size(), 15u);
  std::vector<room::RoomPose> held;
  for (int k = 0; k < kPoses; ++k) held.push_back(scene_->DevicePoseInBase(kDevice, 0, HeldAt(k)));
  const std::vector<room::RoomSensor> sensors = DomeSensors();
  double worstMm = 0.0;
  double worstMrad = 0.0;
  double worstHit = 0.0;
  Json::Value points;
  for (int axis = 0; axis < 2; ++axis) points["data"][axis]["axis"] = axis;
  for (const PoseObservation& observation : observations) {
    const room::RoomPose pose = ObservedPose(observation);
    const auto nearest = std::min_element(
        held.begin(), held.end(), [&](const room::RoomPose& a, const room::RoomPose& b) {
          return room::PositionErrorMm(pose, a) < room::PositionErrorMm(pose, b);
        });
    worstMm = std::max(worstMm, room::PositionErrorMm(pose, *nearest));
    worstMrad = std::max(worstMrad, room::AngleErrorMrad(pose, *nearest));
    for (const SensorAngles& hit : observation.hits) {
      const room::Vec3 at = room::TransformPoint(pose, sensors.at(hit.sensorId).position);
      std::array<double, 2> angles;
      ASSERT_TRUE(room::ModelSweepAngles(kind, at, ValuesOf(truth_), &angles));
      for (int axis = 0; axis < 2; ++axis) {
        worstHit = std::max(worstHit, std::fabs(angles[axis] - hit.angle[axis]));
        Json::Value& point = points["data"][axis]["points"].append(Json::Value());
        for (double c : at) point["pos"].append(JsonNumber(c));
        point["angle"] = JsonNumber(hit.angle[axis]);
      }
    }
  }
  // A pose is solved to the solver's tolerance, loosest about the view for the frames that
  // caught only a few sensors.
  EXPECT_LT(worstMm, 0.3);
  EXPECT_LT(worstMrad, 0.5);
  EXPECT_LT(worstHit, 1e-5) << "radians";

  // The lines of the decoded base: each lies where the truth sweeps its angle, to the 0.1 mrad
  // a quadratic follows the conic of a tilted plane, over the 35 degrees of elevation fitted.
  Json::Value timedRoot;
  std::string errors;
  ASSERT_TRUE(ParseJsonText(Path_ReadTextFile(Path(kTimedFile).string()), &timedRoot, &errors))
      << errors;
  const std::string baseFile = Write("base.json", WriteJsonStyled(timedRoot["base_config"]));
  std::string fits;
  const ProgramResult fitted = RunWithStderr({"/polyfit", baseFile}, &fits);
  ASSERT_EQ(fitted.exit_code, 0) << fitted.output;
  const std::string linesFile = Write("lines.txt", fits);
  const std::vector<PolynomialLine> lines = ReadPolynomialFile(linesFile, -1.0);
  ASSERT_EQ(lines.size(), 30u) << fits;
  double worstLine = 0.0;
  int samples = 0;
  for (const PolynomialLine& line : lines) {
    ASSERT_LE(line.xMin, line.xMax);
    for (int i = 0; i <= 20; ++i) {
      const double x = line.xMin + (line.xMax - line.xMin) * i / 20;
      const double y = line.Evaluate(x);
      if (std::fabs(std::atan2(y, std::sqrt(1 + x * x))) > 0.6) continue;
      std::array<double, 2> angles;
      if (!room::ModelSweepAngles(kind, {x, y, -1.0}, ValuesOf(truth_), &angles)) continue;
      worstLine = std::max(worstLine, std::fabs(angles[line.axis] - line.angle));
      ++samples;
    }
  }
  EXPECT_GT(samples, 300);
  EXPECT_LT(worstLine, 2e-4) << "radians";

  // "/polycal" from the lines, starting from zeros: the solved values and offset predict the
  // truth's angles to a fraction of the lines' own error.
  const ProgramResult polycal = [&] {
    const OneProcessorScope sameSumsEveryRun;
    return Run({"/polycal", baseFile, linesFile}, 0);
  }();
  ASSERT_EQ(polycal.exit_code, 0) << polycal.output;
  BaseStationInfo solved;
  ASSERT_TRUE(ReadBaseConfigFile(Path(kSolvedFile).string(), &solved));
  EXPECT_EQ(solved.serialNumber, kBase);
  EXPECT_EQ(solved.modelId, truth_.modelId);
  ASSERT_EQ(solved.baseCalibration.size(), 14u);
  EXPECT_LT(WorstPredictionError(truth_, solved, base_model_test::PrintedOffset(polycal.output)), 5e-5);

  // "/polytest" of the solved calibration against the lines: one row per sample of the R1
  // lines, the differences (mean removed) within the lines' error over the elevations fitted
  // and within a few times that beyond, summing to nothing.
  const ProgramResult polytest = Run({"/polytest", Path(kSolvedFile).string(), linesFile}, 0);
  ASSERT_EQ(polytest.exit_code, 0) << polytest.output;
  std::istringstream rows(polytest.output);
  int rowCount = 0;
  double sum = 0.0;
  for (std::string row; std::getline(rows, row);) {
    double direction = 0, fromUp = 0, difference = 0;
    if (std::sscanf(row.c_str(), "%lf,%lf,%lf", &direction, &fromUp, &difference) != 3) {
      continue;  // the banner
    }
    ++rowCount;
    sum += difference;
    const bool fitted = std::fabs(M_PI / 2 - fromUp) < 0.6;
    EXPECT_LT(std::fabs(difference), fitted ? 2e-4 : 1e-3) << row;
  }
  EXPECT_GT(rowCount, 100) << polytest.output;
  EXPECT_LT(std::fabs(sum), 1e-6 * rowCount);

  // "/pointcal" from the capture's hits at its solved poses: the same truth, to the poses'
  // precision. It writes the same file over the last one.
  const std::string pointFile = Write("points.json", WriteJsonStyled(points));
  const ProgramResult pointcal = Run({"/pointcal", baseFile, pointFile}, 0);
  ASSERT_EQ(pointcal.exit_code, 0) << pointcal.output;
  ASSERT_TRUE(ReadBaseConfigFile(Path(kSolvedFile).string(), &solved));
  EXPECT_EQ(solved.serialNumber, kBase);
  EXPECT_LT(WorstPredictionError(truth_, solved, base_model_test::PrintedOffset(pointcal.output)), 2e-5);
}

}  // namespace pxcalib_base_model_test
}  // namespace corvan
