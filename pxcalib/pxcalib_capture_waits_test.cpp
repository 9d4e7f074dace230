// Captures that wait for something they need say what, after every silence, and go on once it
// comes: PxcalibMain in-process on optical scenes that the test changes while the program
// waits.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "pxcalib/driver/wait_reporter.h"
#include "pxcalib/multi_device_scene.h"
#include "pxcalib/pxcalib_main.h"
#include "pxcalib/pxcalib_scene_fixture.h"
#include "testing/hidsim/hidsim.h"
#include "testing/programs/program_runner.h"
#include "testing/room/room_pose.h"
#include "testing/room/sensor_sweeps.h"
#include "testing/scene/optical_scene.h"
#include "testing/scene/room_bases.h"

namespace corvan {
namespace pxcalib_capture_waits_test {

using programs::ProgramResult;
using programs::ProgramRun;
using scene::SceneSetup;

// Long enough that a capture going well prints something in between; short for the tests.
constexpr double kWaitInterval = 1.0;
constexpr double kWaitForLine = 60.0;

const room::RoomPose kFrontOfBase =
    room::ComposePoses(scene::BaseLookingAt(kBasePosition, kTarget),
                       room::PoseFromAxisAngle({0.1, -0.2, 0.3}, {0.2, -0.1, -2.0}));

// The pose turned half round its own x axis: every sensor of the dome faces away.
room::RoomPose TurnedAway(const room::RoomPose& pose, double angle = M_PI) {
  return room::ComposePoses(pose, room::PoseFromAxisAngle({angle, 0, 0}, {0, 0, 0}));
}

// A new held pose in the base's view every 50 ms, from scene time `start` on for a minute.
scene::Trajectory JumpsFrom(double start) {
  std::vector<scene::KeyPose> keys;
  double time = start;
  for (const room::RoomPose& place : multi_scene::RandomPlaces(5, 1200)) {
    keys.push_back({time, place, true});
    time += 0.05;
  }
  return scene::Trajectory(keys);
}

// The device turned about its own x axis until exactly two sensors see the base: it hears the
// base's sync, but two sensors solve no pose.
room::RoomPose TwoSensorsInView(const SceneSetup& setup) {
  const scene::RoomBaseOfScene base = scene::PrepareRoomBases(setup).front();
  for (int step = 0; step < 1800; ++step) {
    const room::RoomPose pose = TurnedAway(kFrontOfBase, step * M_PI / 1800);
    const room::RoomPose inBase = room::ComposePoses(room::InversePose(base.pose), pose);
    if (room::VisibleSweeps(base.calibration, inBase, setup.devices[0].sensors).size() == 2) {
      return pose;
    }
  }
  ADD_FAILURE() << "no pose with two sensors in view";
  return kFrontOfBase;
}

size_t Find(const std::string& output, const std::string& text) {
  const size_t at = output.find(text);
  EXPECT_NE(at, std::string::npos) << text << "\n" << output;
  return at;
}

class PxcalibCaptureWaitsTest : public PxcalibSceneTest {
 protected:
  PxcalibCaptureWaitsTest() : PxcalibSceneTest("pxcalib_capture_waits_test") {
    CaptureWaitReportSeconds = kWaitInterval;
  }
  ~PxcalibCaptureWaitsTest() override { CaptureWaitReportSeconds = 5.0; }

  std::string WriteCadFile(double scale) {
    const std::string path = Path("cad.json").string();
    Json::Value root;
    Json::Value& block = root["photonarch_config"];
    for (const room::RoomSensor& sensor : DomeSensors()) {
      block["channelMap"].append(sensor.id);
      Json::Value point;
      Json::Value normal;
      for (int a = 0; a < 3; ++a) {
        point.append(sensor.position[a] * scale);
        normal.append(sensor.normal[a]);
      }
      block["modelPoints"].append(point);
      block["modelNormals"].append(normal);
    }
    std::ofstream(path) << root;
    return path;
  }
};

// No base station on: the sync wait says so until the base starts.
TEST_F(PxcalibCaptureWaitsTest, SyncWaitLastsUntilTheBaseStarts) {
  SceneSetup setup = DomeDeviceScene(scene::Trajectory::Static(kFrontOfBase));
  setup.bases[0].switched_on = false;
  Install(setup);
  ProgramRun run(PxcalibMain, {"pxcalib", "/timedcapture", "1"}, kLimitSeconds, folder_.path());
  ASSERT_TRUE(run.WaitForOutput(" PX-1001: Waiting for base station sync (", kWaitForLine));
  // The silence goes on: so do the lines.
  ASSERT_TRUE(run.WaitForOutput(" PX-1001: Waiting for base station sync (", kWaitForLine, 2));
  scene_->SwitchBase(kBase, true);
  ASSERT_TRUE(run.WaitForOutput("Press <enter> key to begin:", kWaitForLine));
  run.PushLine("");
  const ProgramResult result = run.Wait();
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_TRUE(std::regex_search(
      result.output,
      std::regex(R"( PX-1001: Waiting for base station sync \(\d+ s\)\.\.\. check that a base )"
                 R"(station is on and faces the device\.\n)")))
      << result.output;
  // The program's own lines keep their order around the waiting lines.
  const size_t started = Find(result.output, " PX-1001: SwSyncDetect Start, ");
  const size_t waiting = Find(result.output, " PX-1001: Waiting for base station sync (");
  const size_t captured =
      Find(result.output, " PX-1001: Captured configuration data for basestation 1234ABCD.\n");
  EXPECT_LT(started, waiting);
  EXPECT_LT(waiting, captured);
  EXPECT_EQ(result.output.substr(result.output.size() - 19), "\nCapture complete.\n");
  EXPECT_EQ(EntryNamesIn(folder_.path()),
            std::vector<std::string>{"timed_test_observations_1234ABCD_PX-1001.json"});
}

// A CAD file in millimetres: the base is in view and its frames come, but no pose solves. The
// capture says so, with the likely cause, until the operator stops it (here an unplug).
TEST_F(PxcalibCaptureWaitsTest, CadFileInMillimetresSolvesNoPose) {
  Install(DomeDeviceScene(JumpsFrom(1.0)));
  const std::string cad = WriteCadFile(1000.0);
  ProgramRun run(PxcalibMain, {"pxcalib", "/bodycal", cad, "60", "3"}, kLimitSeconds,
                 folder_.path());
  const std::string line = " PX-1001: No pose solved for ";
  ASSERT_TRUE(run.WaitForOutput("Press <enter> key to begin:", kWaitForLine));
  run.PushLine("");
  ASSERT_TRUE(run.WaitForOutput(line, kWaitForLine, 2));
  scene_->Unplug(kDevice);
  const ProgramResult result = run.Wait();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(std::regex_search(
      result.output,
      std::regex(R"(\nPress <enter> key to begin: PX-1001: No pose solved for \d+ s: check that )"
                 R"(the CAD file's units are metres and that the device faces a base )"
                 R"(station\.\n)")))
      << result.output;
  EXPECT_NE(result.output.find(" PX-1001: UsbDeviceFailed\n"), std::string::npos);
  EXPECT_EQ(result.output.find("begin:."), std::string::npos);  // not one observation
}

// The body capture with the base's sync heard by two sensors only: no pose solves until the
// device turns to face the base. Held still there, it gives one observation and then no new
// one until it moves; then the capture completes.
TEST_F(PxcalibCaptureWaitsTest, BodyCaptureGoesOnOnceTheDeviceFacesTheBase) {
  SceneSetup setup = DomeDeviceScene(scene::Trajectory());
  setup.devices[0].trajectory = scene::Trajectory::Static(TwoSensorsInView(setup));
  Install(setup);
  const std::string cad = WriteCadFile(1.0);
  ProgramRun run(PxcalibMain, {"pxcalib", "/bodycal", cad, "60", "3"}, kLimitSeconds,
                 folder_.path());
  ASSERT_TRUE(run.WaitForOutput("Press <enter> key to begin:", kWaitForLine));
  run.PushLine("");
  ASSERT_TRUE(run.WaitForOutput(" PX-1001: No pose solved for ", kWaitForLine));
  scene_->MoveDevice(kDevice, kFrontOfBase);
  ASSERT_TRUE(run.WaitForOutput(" PX-1001: No new observation for ", kWaitForLine));
  scene_->SetTrajectory(kDevice, JumpsFrom(scene_->SceneTime()));
  const ProgramResult result = run.Wait();
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // The line after the observation's progress character begins a line of its own.
  EXPECT_TRUE(std::regex_search(
      result.output,
      std::regex(R"([.:]\n PX-1001: No new observation for \d+ s: move the device about in view )"
                 R"(of the base station\.\n)")))
      << result.output;
  const size_t noPose = Find(result.output, " PX-1001: No pose solved for ");
  const size_t complete = Find(result.output, "\nCalibration capture complete.\n");
  EXPECT_LT(noPose, complete);
  EXPECT_TRUE(std::filesystem::exists(Path("auto_PX-1001.json")));
}

// A mode chosen by hand that does not fit the room's bases hears nothing: the line says which
// mode. A base of the mode's kind is heard once it starts.
TEST_F(PxcalibCaptureWaitsTest, ChosenModeHearsOnlyBasesOfItsKind) {
  constexpr uint32_t kBeamBase = 0x0BEEF001;
  SceneSetup setup = DomeDeviceScene(scene::Trajectory::Static(kFrontOfBase));
  scene::SceneBase beam =
      scene::SingleRotorSceneBase(kBeamBase, scene::BaseLookingAt({-1.4, 2.0, 2.2}, kTarget));
  beam.sync = scene::SyncMode::kSyncOnBeam;
  beam.channel = 3;
  beam.switched_on = false;
  setup.bases.push_back(beam);
  Install(setup);
  ProgramRun run(PxcalibMain, {"pxcalib", "/usedisambiguation", "synconbeam", "/timedcapture", "1"},
                 kLimitSeconds, folder_.path());
  ASSERT_TRUE(run.WaitForOutput(" PX-1001: Waiting for base station sync (", kWaitForLine, 2));
  scene_->SwitchBase(kBeamBase, true);
  ASSERT_TRUE(run.WaitForOutput("Press <enter> key to begin:", kWaitForLine));
  run.PushLine("");
  const ProgramResult result = run.Wait();
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_TRUE(std::regex_search(
      result.output,
      std::regex(R"( PX-1001: Waiting for base station sync \(\d+ s\)\.\.\. check that a base )"
                 R"(station is on and faces the device, and that "/usedisambiguation )"
                 R"(synconbeam" suits its kind\.\n)")))
      << result.output;
  EXPECT_EQ(EntryNamesIn(folder_.path()),
            std::vector<std::string>{"timed_test_observations_0BEEF001_PX-1001.json"});
}

// Several devices share the console: each that still waits says so, the others keep still.
TEST_F(PxcalibCaptureWaitsTest, MultiCaptureNamesTheDeviceThatWaits) {
  SceneSetup setup = multi_scene::Trackers({"PX-1001", "PX-1002"}, 11);
  setup.devices[0].trajectory = JumpsFrom(1.0);
  setup.devices[1].trajectory =
      scene::Trajectory::Static(TurnedAway(multi_scene::RandomPlaces(12, 1).front()));
  Install(setup);
  ProgramRun run(PxcalibMain,
                 {"pxcalib", "/multicapture", "2", "/timedcapture", "1", "/noninteractive"},
                 kLimitSeconds, folder_.path());
  const std::string readyLines = "\nReady:  001    \nWait :      002\n";
  ASSERT_TRUE(run.WaitForOutput(readyLines, kWaitForLine));
  // PX-1002 still waits, and says so once more.
  const std::string line = " PX-1002: Waiting for base station sync (";
  const std::string sofar = run.OutputSoFar();
  int lines = 0;
  for (size_t at = sofar.find(line); at != std::string::npos; at = sofar.find(line, at + 1)) {
    ++lines;
  }
  ASSERT_TRUE(run.WaitForOutput(line, kWaitForLine, lines + 1));
  scene_->SetTrajectory("PX-1002", JumpsFrom(scene_->SceneTime()));
  const ProgramResult result = run.Wait();
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // PX-1001 said nothing of waiting once it was ready.
  const size_t ready = Find(result.output, readyLines);
  EXPECT_EQ(result.output.find(" PX-1001: Waiting", ready), std::string::npos) << result.output;
  EXPECT_LT(ready, result.output.find(" PX-1002: Waiting for base station sync (", ready));
  EXPECT_EQ(EntryNamesIn(folder_.path()),
            (std::vector<std::string>{"multicapture_observations_1234ABCD_PX-1001.json",
                                      "multicapture_observations_1234ABCD_PX-1002.json"}));
}

}  // namespace pxcalib_capture_waits_test
}  // namespace corvan
