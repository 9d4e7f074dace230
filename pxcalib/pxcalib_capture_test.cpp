// The capture commands end to end: PxcalibMain in-process against optical scenes, each run
// under a wall-clock limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <json/json.h>

#include "corvanlib/config/device_config.h"
#include "pxcalib/driver/imu/imu_commands.h"
#include "pxcalib/driver/output_files.h"
#include "pxcalib/driver/wait_reporter.h"
#include "pxcalib/pxcalib_main.h"
#include "pxcalib/pxcalib_scene_fixture.h"
#include "pxcalib/solvers/base_cal_compare.h"
#include "pxcalib/solvers/base_config_file.h"
#include "pxcalib/solvers/photonarch_observations.h"
#include "testing/hidsim/hidsim.h"
#include "testing/programs/program_runner.h"
#include "testing/room/bdx_frame_encoder.h"
#include "testing/room/bdx_od_text.h"
#include "testing/room/bdx_payload_builder.h"
#include "testing/room/room_pose.h"
#include "testing/scene/optical_scene.h"
#include "testing/scene/truth_record.h"
#include "testing/support/file_size_limit.h"
#include "testing/support/sim_device_arrivals.h"
#include "testing/support/temporary_folder.h"
#include "testing/support/wait_until.h"

namespace corvan {
namespace pxcalib_capture_test {

using programs::ProgramResult;
using programs::ProgramRun;
using scene::SceneSetup;

// The device jumps between poses spread over the base's view, holding each for `hold` seconds:
// every pose gives one clean observation.
scene::Trajectory JumpsInFrontOfBase(int count, double hold) {
  const room::RoomPose base = scene::BaseLookingAt(kBasePosition, kTarget);
  std::mt19937 rng(20);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> depth(1.5, 3.2);
  std::vector<scene::KeyPose> keys;
  for (int k = 0; k < count; ++k) {
    const double d = depth(rng);
    const room::RoomPose inBase = room::PoseFromAxisAngle(
        {0.35 * unit(rng), 0.35 * unit(rng), unit(rng)}, {0.8 * d * unit(rng), 0.6 * d * unit(rng), -d});
    scene::KeyPose key;
    key.time = 1.0 + hold * k;
    key.pose = room::ComposePoses(base, inBase);
    key.hold = true;
    keys.push_back(key);
  }
  return scene::Trajectory(keys);
}

SceneSetup CaptureScene(double noise) {
  SceneSetup setup = DomeDeviceScene(JumpsInFrontOfBase(800, 0.05));
  setup.noise.angle_sigma_rad = noise;
  return setup;
}

class PxcalibCaptureTest : public PxcalibSceneTest {
 protected:
  PxcalibCaptureTest() : PxcalibSceneTest("pxcalib_capture_test") {}
};

// The base calibration recovers the scene's: 200 observations, with and without noise.
TEST_F(PxcalibCaptureTest, BaseCalRecoversTheBasesCalibration) {
  struct Case {
    double noise;
    double limitMrad;
  };
  // With noise: 0.08 mrad on an idle build, 0.12 under ASan on a loaded machine (which frames
  // make the 200 observations depends on the timing).
  for (const Case& c : {Case{0.0, 0.05}, Case{20e-6, 0.15}}) {
    SCOPED_TRACE(c.noise);
    hidsim::Reset();
    Install(CaptureScene(c.noise));
    const ProgramResult result = Run({"/basecal", "200", "1"});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // The source's own lines may come between these.
    EXPECT_NE(result.output.find(" PX-1001: Captured configuration data for basestation 1234ABCD.\n"),
              std::string::npos);
    EXPECT_NE(result.output.find("\nReady to run capture position number 0.\n"
                                 "Press <enter> key to begin:."),
              std::string::npos);
    EXPECT_NE(result.output.find("\nCalibration capture complete.\n"), std::string::npos);
    EXPECT_EQ(result.output.substr(result.output.size() - 29), "\nCalibration solve complete.\n");
    // Progress: a dot per observation and a line end after every 50.
    EXPECT_NE(result.output.find("\n" + std::string(50, '.') + "\n"), std::string::npos);

    const std::string observations = ReadText(Path("calib_observations_1234ABCD_PX-1001.json"));
    EXPECT_EQ(observations.find('\n'), observations.size() - 1);  // one line
    EXPECT_NE(observations.find("\"file_tracking\""), std::string::npos);

    BaseStationInfo found;
    ASSERT_TRUE(ReadBaseConfigFile(Path("auto_1234ABCD.json").string(), &found));
    double rms = 1.0;
    testing::internal::CaptureStdout();
    const bool compared = RunBaseCalCompare(scene::TruthRecord(*scene_), found, &rms);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(compared);
    EXPECT_LT(rms * 1000.0, c.limitMrad);
    std::filesystem::remove_all(folder_.path());
    std::filesystem::create_directory(folder_.path());
  }
}

// An earlier file of the same name is kept under a numbered name.
TEST_F(PxcalibCaptureTest, TimedCaptureWritesItsFileAfterTheTime) {
  Install(CaptureScene(0.0));
  std::ofstream(Path("timed_test_observations_1234ABCD_PX-1001.json")) << "earlier\n";
  ProgramRun run(PxcalibMain, {"pxcalib", "/timedcapture", "2"}, kLimitSeconds, folder_.path());
  ASSERT_TRUE(run.WaitForOutput("Press <enter> key to begin:", 30.0));
  const auto pressed = std::chrono::steady_clock::now();
  run.PushLine("");
  const ProgramResult result = run.Wait();
  const double lasted =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_GE(lasted, 2.0);
  EXPECT_NE(result.output.find("Checking for basestation sync -- do not disturb basestation after "
                               "this point.\n\nReady to run capture.\nPress <enter> key to begin:"),
            std::string::npos);
  EXPECT_EQ(result.output.substr(result.output.size() - 19), "\nCapture complete.\n");
  EXPECT_EQ(EntryNamesIn(folder_.path()),
            (std::vector<std::string>{"timed_test_observations_1234ABCD_PX-1001.json",
                                      "timed_test_observations_1234ABCD_PX-1001_2.json"}));
  EXPECT_EQ(ReadText(Path("timed_test_observations_1234ABCD_PX-1001_2.json")), "earlier\n");
  EXPECT_NE(ReadText(Path("timed_test_observations_1234ABCD_PX-1001.json")), "earlier\n");
}

// With an all-zero calibration the poses are exact: the dump prints them and writes nothing.
TEST_F(PxcalibCaptureTest, DumpPosesPrintsPosesOfTheTruth) {
  SceneSetup setup = CaptureScene(0.0);
  setup.bases[0].calibration = {};
  const room::RoomPose inBase = room::PoseFromAxisAngle({0.1, -0.2, 0.3}, {0.2, -0.1, -2.0});
  setup.devices[0].trajectory = scene::Trajectory::Static(
      room::ComposePoses(scene::BaseLookingAt(kBasePosition, kTarget), inBase));
  Install(setup);
  const ProgramResult result = Run({"/dumpposes", "1"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_TRUE(EntryNamesIn(folder_.path()).empty());
  const std::regex obs(R"(OBS: raw/cleaned/retimed \( *\d+ +\d+ +\d+ \), rms \d+\.\d{3} \(threshold=2\.0\), UpdateOkay\n)");
  EXPECT_TRUE(std::regex_search(result.output, obs)) << result.output;
  const std::regex pose(
      R"(POSE: rot \( (\S+) : (\S+), (\S+), (\S+) \) trans\( (\S+), (\S+), (\S+) \)\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(result.output, m, pose)) << result.output;
  const double angle = std::stod(m[1]);
  const room::Vec3 axis = {std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
  const room::RoomPose solved = room::PoseFromAxisAngle(
      {angle * axis[0], angle * axis[1], angle * axis[2]},
      {std::stod(m[5]), std::stod(m[6]), std::stod(m[7])});
  EXPECT_LT(room::PositionErrorMm(inBase, solved), 2.0);
  EXPECT_LT(room::AngleErrorMrad(inBase, solved), 2.0);
  EXPECT_EQ(result.output.find("...."), std::string::npos);  // no progress characters
}

// The CAD layout: the truth a little off, written as a device configuration file.
void WriteCad(const std::filesystem::path& path, const std::vector<room::RoomSensor>& sensors,
              double offMm, size_t normals = 1000) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> off(-offMm / 1000, offMm / 1000);
  Json::Value root;
  Json::Value& block = root["photonarch_config"];
  for (const room::RoomSensor& sensor : sensors) {
    block["channelMap"].append(sensor.id);
    Json::Value point;
    Json::Value normal;
    for (int a = 0; a < 3; ++a) {
      point.append(sensor.position[a] + off(rng));
      normal.append(sensor.normal[a]);
    }
    block["modelPoints"].append(point);
    if (block["modelNormals"].size() < normals) block["modelNormals"].append(normal);
  }
  std::ofstream(path) << root;
}

// Worst error, over every pair of sensors, of their distance apart (mm).
double WorstPairError(const PhotonarchConfig& solved, const std::vector<room::RoomSensor>& truth) {
  double worst = 0.0;
  for (size_t i = 0; i < solved.channelMap.size(); ++i) {
    for (size_t j = i + 1; j < solved.channelMap.size(); ++j) {
      const room::RoomSensor& a = truth[solved.channelMap[i]];
      const room::RoomSensor& b = truth[solved.channelMap[j]];
      double found = 0.0;
      double want = 0.0;
      for (int k = 0; k < 3; ++k) {
        found += std::pow(solved.modelPoints[i][k] - solved.modelPoints[j][k], 2);
        want += std::pow(a.position[k] - b.position[k], 2);
      }
      worst = std::max(worst, 1000.0 * std::fabs(std::sqrt(found) - std::sqrt(want)));
    }
  }
  return worst;
}

TEST_F(PxcalibCaptureTest, BodyCalSolvesTheSensorLayout) {
  SceneSetup setup = CaptureScene(20e-6);
  setup.devices[0].config_extra["revision"] = 3;
  Install(setup);
  const auto cad = std::filesystem::path(folder_.path()) / "cad.json";
  WriteCad(cad, setup.devices[0].sensors, 0.5);
  const ProgramResult result = Run({"/bodycal", cad.string(), "100", "5"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("\nSolving for sensor locations.\n"), std::string::npos);
  EXPECT_NE(result.output.find("Comparison to CAD and existing (old) object calibration:\n\n"
                               "  channel  distance  distance   inlier\n"),
            std::string::npos);
  EXPECT_TRUE(std::regex_search(result.output, std::regex(R"(\n    23       \d\.\d\d    )")));
  DeviceConfig written;
  std::string error;
  ASSERT_TRUE(written.LoadFile(&error, Path("auto_PX-1001.json").string(), false)) << error;
  EXPECT_EQ(written.revision, 4);
  EXPECT_EQ(written.photonarch_config.channelMap.size(), 24u);
  EXPECT_LT(WorstPairError(written.photonarch_config, setup.devices[0].sensors), 0.5);

  // Solved again from its observations with no device attached: no old column.
  hidsim::Reset();
  const ProgramResult again = Run({"/rebodycal", "calib_observations_1234ABCD_PX-1001.json"}, 0);
  EXPECT_EQ(again.exit_code, 0) << again.output;
  const std::regex row(R"( +\d+       \d\.\d\d     missing    \d\.\d{3}[ <]{2}\n)");
  const auto rows = std::distance(
      std::sregex_iterator(again.output.begin(), again.output.end(), row), std::sregex_iterator());
  EXPECT_EQ(rows, 24) << again.output;
  EXPECT_TRUE(std::regex_search(again.output, std::regex(R"(   min       \d\.\d\d     999\.00  \n)")));
  EXPECT_TRUE(std::regex_search(again.output, std::regex(R"(  avg z      \d\.\d\d      0\.00  \n)")));
}

// A sensor that faces away from the base is never seen: deleted, and missing in the table.
TEST_F(PxcalibCaptureTest, BlindSensorIsDeletedAndRebodyCalRunsWithoutTheDevice) {
  SceneSetup setup = CaptureScene(0.0);
  room::RoomSensor& blind = setup.devices[0].sensors[5];
  blind.normal = {-blind.normal[0], -blind.normal[1], -blind.normal[2]};
  blind.position[2] -= 0.3;  // behind the dome
  Install(setup);
  const auto cad = std::filesystem::path(folder_.path()) / "cad.json";
  WriteCad(cad, setup.devices[0].sensors, 0.0);
  ProgramResult result = Run({"/bodycal", cad.string(), "60", "3", "/deletemissingsensors"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("\n     5      missing   missing    0.000  \n"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("WARNING:  1 sensors deleted from calibration because they "
                               "weren't seen.\n"),
            std::string::npos);

  // Solved again from the file without the option, the blind sensor fails the solve: exit 1,
  // the solve's messages kept.
  hidsim::Reset();
  result = Run({"/rebodycal", "calib_observations_1234ABCD_PX-1001.json"}, 0);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.output.find("Saw 23 observed sensors"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("ERROR:  Could not solve for device model points.\n"),
            std::string::npos);
}

TEST_F(PxcalibCaptureTest, UnplugEndsTheCaptureUnlessErrorsAreIgnored) {
  for (bool ignore : {false, true}) {
    SCOPED_TRACE(ignore);
    hidsim::Reset();
    SceneSetup setup = CaptureScene(0.0);
    Install(setup);
    ProgramRun run(PxcalibMain,
                   ignore ? std::vector<std::string>{"pxcalib", "/timedcapture", "1", "/nocheckerrors"}
                          : std::vector<std::string>{"pxcalib", "/timedcapture", "1"},
                   kLimitSeconds, folder_.path());
    ASSERT_TRUE(run.WaitForOutput("Press <enter> key to begin:", 30.0));
    run.PushLine("");
    ASSERT_TRUE(run.WaitForOutput("begin:.", 30.0));  // capturing
    scene_->Unplug(kDevice);
    const ProgramResult result = run.Wait();
    EXPECT_NE(result.output.find(" PX-1001: UsbDeviceFailed\n"), std::string::npos)
        << result.output;
    if (ignore) {
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(EntryNamesIn(folder_.path()).size(), 1u);
    } else {
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_TRUE(EntryNamesIn(folder_.path()).empty());
      EXPECT_EQ(result.output.find("Capture complete"), std::string::npos);
    }
  }
}

// The scene time of an observation: its time is the device's counter in seconds, extended
// from 2^32 ticks, and the counter read start_seconds at scene time 0.
double SceneTimeOf(const PoseObservation& observation, const scene::SceneDevice& device) {
  return observation.time - 4294967296.0 / 48e6 - device.start_seconds;
}

// The distance in millimetres from the observation's pose to the nearest of the poses the
// device held within `hold` of `sceneTime`.
double PoseErrorMm(const scene::OpticalScene& scene, const PoseObservation& observation,
                   double sceneTime, double hold) {
  const room::RoomPose solved = room::FromTranslationAngleAxis(observation.pose);
  double best = 1e9;
  for (double shift : {-hold, 0.0, hold}) {
    best = std::min(best, room::PositionErrorMm(
                              solved, scene.DevicePoseInBase(kDevice, 0, sceneTime + shift)));
  }
  return best;
}

// With "/nocheckerrors" a device that leaves during a capture and comes back is opened again
// at its arrival, which the simulated bus announces as the system would: the capture goes on
// to its count and ends normally, with observations from before and after the gap, each of a
// pose the device held at its time.
TEST_F(PxcalibCaptureTest, ADeviceThatComesBackIsOpenedAgainAndTheCaptureGoesOn) {
  constexpr double kHold = 0.05;
  SceneSetup setup = CaptureScene(0.0);
  setup.bases[0].calibration = {};  // the poses come out exact
  setup.devices[0].trajectory = JumpsInFrontOfBase(800, kHold);
  Install(setup);
  PxcalibOptions options;
  options.deviceEvents = SimDeviceArrivals::Factory();
  ProgramRun run(
      [options](int argc, char** argv, std::istream& input) {
        return RunPxcalibProgram(argc, argv, input, options);
      },
      {"pxcalib", "/basecal", "60", "1", "/nocheckerrors"}, kLimitSeconds, folder_.path());
  ASSERT_TRUE(run.WaitForOutput("Press <enter> key to begin:", 30.0));
  run.PushLine("");
  run.CloseInput();
  // A dot for each observation.
  auto observed = [&run]() -> long {
    const std::string out = run.OutputSoFar();
    const size_t begin = out.find("begin:");
    if (begin == std::string::npos) return 0;
    return std::count(out.begin() + static_cast<long>(begin), out.end(), '.');
  };
  ASSERT_TRUE(WaitUntil([&] { return observed() >= 10; }, 30.0)) << run.OutputSoFar();

  const double unplugged = scene_->SceneTime();
  scene_->Unplug(kDevice);
  // Both report threads have seen their device fail and closed it.
  ASSERT_TRUE(run.WaitForOutput(" PX-1001: UsbDeviceFailed\n", 30.0, 2)) << run.OutputSoFar();
  const double replugged = scene_->SceneTime();
  scene_->Replug(kDevice);

  const ProgramResult result = run.Wait();
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("\nCalibration capture complete.\n"), std::string::npos);
  EXPECT_NE(result.output.find("\nCalibration solve complete.\n"), std::string::npos);
  std::unique_ptr<CPhotonarchObservations> store = CPhotonarchObservations::LoadFromFile(
      Path("calib_observations_1234ABCD_PX-1001.json").string());
  ASSERT_TRUE(store);
  const std::vector<PoseObservation>& observations = store->bases[kBase].observations;
  EXPECT_GE(observations.size(), 60u);  // a capture step may take a few past the count
  // Observations of a pose the device held at their time, before and after the gap. (Around
  // a jump a frame may mix two poses: such observations match none.)
  int before = 0;
  int after = 0;
  for (const PoseObservation& observation : observations) {
    const double at = SceneTimeOf(observation, setup.devices[0]);
    if (PoseErrorMm(*scene_, observation, at, kHold) > 1.0) continue;
    before += at < unplugged;
    after += at > replugged;
  }
  EXPECT_GT(before, 0);
  EXPECT_GT(after, 0);
  EXPECT_GT(before + after, 30);
}

// With "/nocheckerrors" a device that leaves while the capture waits for the base's record is
// waited for by its serial, not as a base whose sync is heard, until it is opened again at its
// arrival; then the capture goes on to its file.
TEST_F(PxcalibCaptureTest, ADeviceThatLeftIsWaitedForUntilItIsOpenedAgain) {
  struct ShortWaits {
    ShortWaits() { CaptureWaitReportSeconds = 1.0; }
    ~ShortWaits() { CaptureWaitReportSeconds = 5.0; }
  } shortWaits;
  Install(CaptureScene(0.0));
  PxcalibOptions options;
  options.deviceEvents = SimDeviceArrivals::Factory();
  ProgramRun run(
      [options](int argc, char** argv, std::istream& input) {
        return RunPxcalibProgram(argc, argv, input, options);
      },
      {"pxcalib", "/timedcapture", "1", "/nocheckerrors"}, kLimitSeconds, folder_.path());
  // The base's sync is heard; its record takes seconds more.
  ASSERT_TRUE(run.WaitForOutput(" PX-1001: tdm sync acquired\n", 30.0)) << run.OutputSoFar();
  scene_->Unplug(kDevice);
  ASSERT_TRUE(run.WaitForOutput(" PX-1001: UsbDeviceFailed\n", 30.0, 2)) << run.OutputSoFar();
  const std::string waiting = " PX-1001: Waiting for device PX-1001 to be plugged in again (";
  const bool told = run.WaitForOutput(waiting, 30.0, 2);
  const std::string gone = run.OutputSoFar();
  scene_->Replug(kDevice);  // told or not, so that the run ends
  EXPECT_TRUE(told) << gone;
  ASSERT_TRUE(run.WaitForOutput("Press <enter> key to begin:", 30.0)) << run.OutputSoFar();
  run.PushLine("");
  const ProgramResult result = run.Wait();
  ASSERT_EQ(result.exit_code, 0) << result.output;

  // While it was gone, every waiting line was for the device.
  const std::string whileGone = gone.substr(gone.find(" PX-1001: UsbDeviceFailed\n"));
  EXPECT_EQ(whileGone.find("Waiting for the calibration record"), std::string::npos) << gone;
  EXPECT_EQ(whileGone.find("Waiting for base station sync"), std::string::npos) << gone;
  EXPECT_TRUE(std::regex_search(
      whileGone, std::regex(R"( PX-1001: Waiting for device PX-1001 to be plugged in again )"
                            R"(\(\d+ s\)\.\.\.\n)")))
      << gone;
  // Open again: the wait for the base (its record takes seconds of sync anew) says what it
  // lacks again, and nothing waits for the device any more.
  const size_t captured =
      result.output.find(" PX-1001: Captured configuration data for basestation 1234ABCD.\n");
  ASSERT_NE(captured, std::string::npos) << result.output;
  ASSERT_GT(captured, gone.size());
  const size_t resumed =
      std::min(result.output.find(" PX-1001: Waiting for the calibration record ", gone.size()),
               result.output.find(" PX-1001: Waiting for base station sync (", gone.size()));
  EXPECT_LT(resumed, captured) << result.output;
  EXPECT_EQ(result.output.find(waiting, resumed), std::string::npos) << result.output;
  EXPECT_EQ(EntryNamesIn(folder_.path()),
            std::vector<std::string>{"timed_test_observations_1234ABCD_PX-1001.json"});
}

TEST_F(PxcalibCaptureTest, ExtraBaseIsReportedOnce) {
  SceneSetup setup = CaptureScene(0.0);
  setup.bases.push_back(scene::TwoRotorSceneBase(0x0BEEF001, scene::BaseLookingAt({-1.4, 2.0, 2.2}, kTarget)));
  Install(setup);
  const ProgramResult result = Run({"/timedcapture", "1"});
  const std::string error = "ERROR:  Configuration data from extra basestation ";
  const size_t first = result.output.find(error);
  ASSERT_NE(first, std::string::npos) << result.output;
  EXPECT_EQ(result.output.find(error, first + 1), std::string::npos);
}

// The base's calibration as decoded reaches the store, and its observations file.
TEST_F(PxcalibCaptureTest, UseExistingCalKeepsTheDecodedValues) {
  Install(CaptureScene(0.0));
  Run({"/basecal", "20", "1", "/useexistingcal"});
  Json::Value root;
  std::ifstream(Path("calib_observations_1234ABCD_PX-1001.json")) >> root;
  const Json::Value& values = root["base_config"]["baseCalibration"];
  const scene::BaseTruth truth = scene_->Truth().bases.front();
  ASSERT_EQ(values.size(), 14u);
  for (Json::ArrayIndex i = 0; i < 14; ++i) {
    EXPECT_NEAR(values[i].asDouble(), truth.calibration[i], 1e-9) << i;
  }
}

// Two positions: the second restarts sync detection and waits for the base's next BDX record
// after the line; the file holds the observations of both.
TEST_F(PxcalibCaptureTest, BaseCalOverTwoPositions) {
  Install(CaptureScene(0.0));
  ProgramRun run(PxcalibMain, {"pxcalib", "/basecal", "100", "2"}, kLimitSeconds, folder_.path());
  ASSERT_TRUE(run.WaitForOutput("position number 0.\nPress <enter> key to begin:", 30.0));
  run.PushLine("");
  ASSERT_TRUE(run.WaitForOutput("position number 1.\nPress <enter> key to begin:", 30.0));
  // A scene's bases stay put; the device goes on moving through the base's view.
  run.PushLine("");
  run.CloseInput();
  const ProgramResult result = run.Wait();
  ASSERT_EQ(result.exit_code, 0) << result.output;
  Json::Value root;
  std::ifstream(Path("calib_observations_1234ABCD_PX-1001.json")) >> root;
  EXPECT_GE(root["observations"].size(), 200u);
}

// A preloaded base stands in for the device's BDX: captured at the first frame, once.
TEST_F(PxcalibCaptureTest, PreloadedBaseIsCapturedOnce) {
  Install(CaptureScene(0.0));
  room::BdxPayloadFields fields;
  fields.version = 3;
  fields.serialNumber = kBase;
  fields.modelId = 1;
  const std::string od = room::BdxOdText(room::EncodeBdxFrame(room::BuildBdxPayload(fields)));
  const ProgramResult result = Run({"/preloadcalibration", od, "/timedcapture", "1"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const std::string line = " PX-1001: Captured configuration data for basestation 1234ABCD.\n";
  const size_t first = result.output.find(line);
  ASSERT_NE(first, std::string::npos) << result.output;
  EXPECT_EQ(result.output.find(line, first + 1), std::string::npos);
  EXPECT_EQ(EntryNamesIn(folder_.path()),
            std::vector<std::string>{"timed_test_observations_1234ABCD_PX-1001.json"});
}

// A user's day in one folder that is not there yet: it is made before the first capture; a
// second base calibration and then a body calibration of the same base and device keep every
// earlier capture and result under numbered names, the newest under the plain name; so does a
// re-solve of the body.
TEST_F(PxcalibCaptureTest, EarlierCapturesAndResultsAreKeptInAFolderMadeForThem) {
  const std::string out = "runs/first";
  const std::string observations = out + "/calib_observations_1234ABCD_PX-1001.json";
  const std::string base = out + "/auto_1234ABCD.json";
  const std::string device = out + "/auto_PX-1001.json";
  auto numbered = [](const std::string& path, int n) {
    return path.substr(0, path.size() - 5) + "_" + std::to_string(n) + ".json";
  };
  // Each run on a scene of its own, so that every run has fresh poses to see.
  auto run = [&](const std::vector<std::string>& args) {
    hidsim::Reset();
    Install(CaptureScene(0.0));
    return Run(args);
  };

  ProgramResult result = run({"/basecal", "50", "1", "/outputdir", out});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const size_t created = result.output.find("Created output folder ( runs/first ).\n");
  ASSERT_NE(created, std::string::npos) << result.output;
  EXPECT_LT(created, result.output.find("Press <enter>"));
  const std::string firstObservations = ReadText(Path(observations));
  const std::string firstBase = ReadText(Path(base));
  ASSERT_FALSE(firstObservations.empty());
  ASSERT_FALSE(firstBase.empty());

  result = run({"/basecal", "50", "1", "/outputdir", out});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output.find("Created output folder"), std::string::npos);
  EXPECT_EQ(ReadText(Path(numbered(observations, 2))), firstObservations);
  EXPECT_EQ(ReadText(Path(numbered(base, 2))), firstBase);
  const std::string secondObservations = ReadText(Path(observations));
  EXPECT_NE(secondObservations, firstObservations);
  EXPECT_FALSE(ReadText(Path(base)).empty());

  const auto cad = std::filesystem::path(folder_.path()) / "cad.json";
  WriteCad(cad, CaptureScene(0.0).devices[0].sensors, 0.5);
  result = run({"/bodycal", cad.string(), "60", "3", "/outputdir", out});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(ReadText(Path(numbered(observations, 3))), secondObservations);
  EXPECT_EQ(ReadText(Path(numbered(observations, 2))), firstObservations);
  const std::string firstDevice = ReadText(Path(device));
  ASSERT_FALSE(firstDevice.empty());

  hidsim::Reset();
  result = Run({"/rebodycal", observations, "/outputdir", out}, 0);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(ReadText(Path(numbered(device, 2))), firstDevice);
  EXPECT_EQ(EntryNamesIn(Path(out)),
            (std::vector<std::string>{"auto_1234ABCD.json", "auto_1234ABCD_2.json",
                                      "auto_PX-1001.json", "auto_PX-1001_2.json",
                                      "calib_observations_1234ABCD_PX-1001.json",
                                      "calib_observations_1234ABCD_PX-1001_2.json",
                                      "calib_observations_1234ABCD_PX-1001_3.json"}));
}

// An earlier file that cannot be moved aside stops the command, with the reason, before the
// operator is asked to start: nothing is captured and the earlier file is as it was.
TEST_F(PxcalibCaptureTest, EarlierFileThatCannotBeMovedAsideStopsBeforeTheCapture) {
  struct Restore {
    ~Restore() { PathRenameCall = &std::rename; }
  } restore;
  PathRenameCall = [](const char*, const char*) {
    errno = EACCES;
    return -1;
  };
  const auto cad = std::filesystem::path(folder_.path()) / "cad.json";
  WriteCad(cad, CaptureScene(0.0).devices[0].sensors, 0.0);
  struct Case {
    std::vector<std::string> args;
    const char* earlier;
  };
  const Case kCases[] = {
      {{"/basecal", "10", "1"}, "calib_observations_1234ABCD_PX-1001.json"},
      {{"/basecal", "10", "1"}, "auto_1234ABCD.json"},
      {{"/bodycal", cad.string(), "10", "1"}, "auto_PX-1001.json"},
      {{"/timedcapture", "1"}, "timed_test_observations_1234ABCD_PX-1001.json"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.earlier);
    hidsim::Reset();
    Install(CaptureScene(0.0));
    std::ofstream(Path(c.earlier)) << "earlier\n";
    const ProgramResult result = Run(c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.output.find(std::string("WARNING:  Could not move aside previous version of "
                                             "file ( ") +
                                 c.earlier + " ): Permission denied.\n"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("Press <enter>"), std::string::npos) << result.output;
    std::vector<std::string> kept = {c.earlier, "cad.json"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(EntryNamesIn(folder_.path()), kept);
    EXPECT_EQ(ReadText(Path(c.earlier)), "earlier\n");
    std::filesystem::remove(Path(c.earlier));
  }
}

// A capture whose file cannot be written (a disk that filled up: here a file-size limit that
// the small result files fit and the captures do not) leaves the rest of the command's work
// done, but fails the run and is named in its last line. "/imucal" keeps its own code for it.
TEST_F(PxcalibCaptureTest, ACaptureThatCouldNotBeWrittenFailsTheRunAndIsNamedLast) {
  constexpr rlim_t kResultFilesFit = 12 * 1024;  // results take 0.6 to 4 kB, captures 20 kB up
  const auto cad = std::filesystem::path(folder_.path()) / "cad.json";
  WriteCad(cad, CaptureScene(0.0).devices[0].sensors, 0.5);
  auto jsonFailure = [](const std::string& name) {
    return "ERROR:  Could not write JSON observations to file ( out/" + name + " ).\n";
  };
  const std::string calib = "calib_observations_1234ABCD_PX-1001.json";
  const std::string timed = "timed_test_observations_1234ABCD_PX-1001.json";
  const std::string imu = "imu_observations_PX-1001.json";
  struct Case {
    std::vector<std::string> args;
    std::string lost;
    std::string failure;  // the writer's own line
    std::vector<std::string> written;
    int code;
  };
  const Case kCases[] = {
      {{"/basecal", "40", "1"}, calib, jsonFailure(calib), {"auto_1234ABCD.json"}, 1},
      {{"/bodycal", cad.string(), "40", "3"}, calib, jsonFailure(calib), {"auto_PX-1001.json"}, 1},
      {{"/timedcapture", "1"}, timed, jsonFailure(timed), {}, 1},
      {{"/imucal", "1", "/imucalomitsolve"}, imu,
       "Could not write IMU samples to file out/" + imu + "\n", {}, kImuCalSamplesNotWritten},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.front());
    hidsim::Reset();
    Install(CaptureScene(0.0));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"/outputdir", "out"});
    ProgramResult result;
    {
      FileSizeLimit full(kResultFilesFit);
      ASSERT_TRUE(full.active());
      result = Run(args);
    }
    EXPECT_EQ(result.exit_code, c.code) << result.output;
    EXPECT_NE(result.output.find(c.failure), std::string::npos) << result.output;
    const std::string last = "ERROR:  The captured observations were not saved: out/" + c.lost +
                             " could not be written.\n";
    ASSERT_GE(result.output.size(), last.size());
    EXPECT_EQ(result.output.substr(result.output.size() - last.size()), last) << result.output;
    EXPECT_EQ(EntryNamesIn(Path("out")), c.written);
    for (const std::string& name : c.written) EXPECT_FALSE(ReadText(Path("out/" + name)).empty());
    std::filesystem::remove_all(Path("out"));
  }
}

TEST_F(PxcalibCaptureTest, RefusalsBeforeAnyCapture) {
  struct Case {
    const char* name;
    bool device;
    std::vector<std::string> args;
    std::vector<std::string> printed;
  };
  TemporaryFolder files("pxcalib_capture_cad");
  const std::string shortCad = (std::filesystem::path(files.path()) / "short.json").string();
  WriteCad(shortCad, CaptureScene(0.0).devices[0].sensors, 0.0, 23);
  const Case cases[] = {
      {"CAD short of normals", true, {"/bodycal", shortCad, "1", "1"},
       {"ERROR:  CAD file \"" + shortCad +
        "\" has fewer sensors than the device's channel map.\n"}},
      {"no device, /basecal", false, {"/basecal", "10", "1"},
       {"ERROR:  Found no attached tracked object.\n"}},
      {"no device, /timedcapture", false, {"/timedcapture", "2"},
       {"ERROR:  Found no attached tracked object.\n"}},
      {"no device, /dumpposes", false, {"/dumpposes", "2"},
       {"ERROR:  Found no attached tracked object.\n"}},
      {"CAD file missing", true, {"/bodycal", "missing.json", "1", "1"},
       {"file is empty or does not exist", "ERROR:  Could not read tracked device file "
                                           "\"missing.json\": "}},
      {"mode refused", true, {"/usedisambiguation", "bogus", "/timedcapture", "1"},
       {"bogus", "ERROR:  Could not capture.Start()\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hidsim::Reset();
    if (c.device) Install(CaptureScene(0.0));
    const ProgramResult result = Run(c.args);
    EXPECT_EQ(result.exit_code, 1);
    for (const std::string& piece : c.printed) {
      EXPECT_NE(result.output.find(piece), std::string::npos) << result.output;
    }
    EXPECT_TRUE(EntryNamesIn(folder_.path()).empty());
  }
}

}  // namespace pxcalib_capture_test
}  // namespace corvan
