// The robot-driven commands end to end: PxcalibMain in-process on an optical scene, with the
// scripted relay standing in for the robot arm on the relay's own port. Its move handler puts
// the scene's device on an arc about the base's view axis, one joint set at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pxcalib/driver/capture_session.h"
#include "pxcalib/driver/clients/robot_arm.h"
#include "pxcalib/pxcalib_main.h"
#include "testing/hidsim/hidsim.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/peers/scripted_peer.h"
#include "testing/programs/program_runner.h"
#include "testing/room/room_pose.h"
#include "testing/scene/optical_scene.h"
#include "testing/support/captured_run.h"
#include "testing/support/temporary_folder.h"

namespace corvan {
namespace {

using peers::Framing;
using peers::PeerResult;
using peers::PeerScript;
using peers::ScriptedPeer;
using programs::ProgramResult;
using programs::ProgramRun;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kBase = 0x1234ABCD;
constexpr const char* kDevice = "PX-1001";
constexpr double kLimitSeconds = 90.0;
constexpr int kFinishMs = 20000;
constexpr double kMoveSeconds = 0.15;
const room::Vec3 kBasePosition = {0.3, 2.1, 2.6};
const room::Vec3 kTarget = {0, 1.0, 0};

// 16 sensors on a 20 cm cap facing the base when the device is not turned.
std::vector<room::RoomSensor> CapSensors() {
  std::vector<room::RoomSensor> sensors;
  for (int i = 0; i < 16; ++i) {
    const double cz = 1 - (i + 0.5) / 16 * (1 - std::cos(60 * M_PI / 180));
    const double r = std::sqrt(1 - cz * cz);
    const double th = M_PI * (3 - std::sqrt(5.0)) * i;
    room::RoomSensor sensor;
    sensor.id = static_cast<uint32_t>(i);
    sensor.normal = {r * std::cos(th), r * std::sin(th), cz};
    sensor.position = {0.1 * sensor.normal[0], 0.1 * sensor.normal[1], 0.1 * (cz - 0.7)};
    sensors.push_back(sensor);
  }
  return sensors;
}

// The test's robot: joint 0 turns the device, in degrees, about an axis near the base's view
// direction 2 m in front of it; the device's origin sits 30 cm off the axis.
room::RoomPose ArcPose(double degrees) {
  const double angle = degrees * M_PI / 180.0;
  const room::Vec3 axis = {0.1, 0.2, 1.0};
  const double n = room::Norm(axis);
  const room::Vec3 turn = {axis[0] / n * angle, axis[1] / n * angle, axis[2] / n * angle};
  const room::RoomPose rotation = room::PoseFromAxisAngle(turn, {0, 0, 0});
  const room::Vec3 offset = room::RotatePoint(rotation, {0.3, 0, 0});
  const room::RoomPose inBase =
      room::PoseFromAxisAngle(turn, {offset[0], offset[1], offset[2] - 2.0});
  return room::ComposePoses(scene::BaseLookingAt(kBasePosition, kTarget), inBase);
}

scene::SceneSetup ArcScene() {
  scene::SceneSetup setup;
  setup.bases.push_back(
      scene::TwoRotorSceneBase(kBase, scene::BaseLookingAt(kBasePosition, kTarget)));
  scene::SceneDevice device;
  device.serial = kDevice;
  device.sensor_type = 0;
  device.sensors = CapSensors();
  device.trajectory = scene::Trajectory::Static(ArcPose(0));
  setup.devices.push_back(device);
  return setup;
}

// A robot that carries the scene's device: a move turns the device along the arc to the joint
// set's angle in kMoveSeconds, reporting motion meanwhile; after `stuckAfterMoves` moves it
// never reports stopped again.
class SceneRobot {
 public:
  SceneRobot(scene::OpticalScene* scene, int stuckAfterMoves = 1 << 30)
      : scene_(scene), stuck_after_(stuckAfterMoves) {}

  std::optional<std::string> operator()(const std::string& body) {
    if (body.rfind("0012", 0) == 0) {
      const double degrees = std::atof(body.c_str() + 4);
      // Keys half a degree apart keep the straight segments between them on the arc.
      const int steps = std::max(1, static_cast<int>(std::fabs(degrees - degrees_) / 0.5));
      const double now = scene_->SceneTime();
      std::vector<scene::KeyPose> keys;
      for (int i = 0; i <= steps; ++i) {
        scene::KeyPose key;
        key.time = now + kMoveSeconds * i / steps;
        key.pose = ArcPose(degrees_ + (degrees - degrees_) * i / steps);
        keys.push_back(key);
      }
      scene_->SetTrajectory(kDevice, scene::Trajectory(keys));
      degrees_ = degrees;
      moving_until_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(kMoveSeconds));
      ++moves_;
      return std::string("0012OK");
    }
    if (body == "0002") {
      const bool moving = moves_ > stuck_after_ || Clock::now() < moving_until_;
      return std::string(moving ? "0002OK,TRUE" : "0002OK,FALSE");
    }
    return peers::RelayAtRest(body);
  }

 private:
  scene::OpticalScene* scene_;
  int stuck_after_;
  int moves_ = 0;
  double degrees_ = 0;
  Clock::time_point moving_until_ = Clock::now();
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool TranscriptHasMove(const PeerResult& result) {
  for (const std::string& line : result.transcript) {
    if (line.rfind("recv 0012", 0) == 0) return true;
  }
  return false;
}

class PxcalibRobotTest : public testing::Test {
 protected:
  PxcalibRobotTest() : folder_("pxcalib_robot_test") {}
  ~PxcalibRobotTest() override { RobotStopLimitSeconds = 120.0; }

  void SetUp() override {
    scene_ = std::make_unique<scene::OpticalScene>(ArcScene());
    scene_->Install();
  }

  // A joint path file: joint 0 from `from` to `to` degrees in `sets` steps.
  std::string WritePath(const std::string& name, double from, double to, int sets) {
    const std::string path = (std::filesystem::path(folder_.path()) / name).string();
    std::ofstream out(path);
    for (int i = 0; i < sets; ++i) {
      const double degrees = sets == 1 ? from : from + (to - from) * i / (sets - 1);
      out << degrees << " 0 0 0 0 0\n";
    }
    return path;
  }

  ProgramResult Run(std::vector<std::string> args, int lines) {
    args.insert(args.begin(), "pxcalib");
    ProgramRun run(PxcalibMain, args, kLimitSeconds, folder_.path());
    for (int i = 0; i < lines; ++i) run.PushLine("");
    run.CloseInput();
    return run.Wait();
  }

  std::filesystem::path Path(const std::string& name) const {
    return std::filesystem::path(folder_.path()) / name;
  }

  hidsim::ScopedSimulator sim_;
  TemporaryFolder folder_;
  std::unique_ptr<scene::OpticalScene> scene_;
};

// The arc test on a noise-free scene: the relay sees the start checks, the move to the arc's
// start and its wait, every move of the path, and the return; the arc fits its circle.
TEST_F(PxcalibRobotTest, TestArcCapturesTheArcAndPassesItsCircleFit) {
  ScriptedPeer relay(kRobotRelayPort, Framing::kRelay);
  ASSERT_TRUE(relay.ok());
  relay.SetHandler(SceneRobot(scene_.get()));
  relay.Start(PeerScript().Handle(-1));
  const std::string arc = WritePath("arc.txt", 0, 90, 16);

  const ProgramResult result = Run({"/robottestarc", arc}, 1);
  const PeerResult peer = relay.Finish(kFinishMs);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_TRUE(Contains(result.output, "\nReady to run arc test capture.\n"
                                      "Press <enter> key to begin:"));
  EXPECT_TRUE(Contains(result.output, "\nCalibration capture complete.\n")) << result.output;
  EXPECT_FALSE(Contains(result.output, "ERROR")) << result.output;
  EXPECT_TRUE(std::filesystem::exists(Path("test_arc_observations_1234ABCD_PX-1001.json")));
  EXPECT_TRUE(std::filesystem::exists(Path("circle_residuals_1234ABCD.json")));

  // Connect, alarm, speed 300; the move to the start is waited for before anything else.
  ASSERT_GE(peer.transcript.size(), 8u);
  const std::vector<std::string> opening = {
      "accept", "recv 0006", "send 0006OK,FALSE", "recv 0013820", "send 0013OK",
      "recv 00120.000000,0.000000,0.000000,0.000000,0.000000,0.000000,1"};
  EXPECT_EQ(std::vector<std::string>(peer.transcript.begin(), peer.transcript.begin() + 6),
            opening);
  // The arc runs at speed 100 after one more alarm check, its 16 moves, then speed 300 and the
  // move back to the start.
  std::vector<std::string> commands;
  for (const std::string& line : peer.transcript) {
    if (line.rfind("recv ", 0) == 0 && line != "recv 0002") commands.push_back(line.substr(5));
  }
  ASSERT_EQ(commands.size(), 24u) << ::testing::PrintToString(commands);
  EXPECT_EQ(commands[3], "0013300");
  EXPECT_EQ(commands[4], "0006");
  EXPECT_EQ(commands[5], commands[2]);
  EXPECT_EQ(commands[20], "001290.000000,0.000000,0.000000,0.000000,0.000000,0.000000,1");
  EXPECT_EQ(commands[21], "0013820");
  EXPECT_EQ(commands[22], commands[2]);
  EXPECT_EQ(commands[23], "0006");  // the stop's alarm check, then the client closes
}

// No move follows an alarm or an alarm state that cannot be read.
TEST_F(PxcalibRobotTest, AlarmOrUnreadableAlarmRefusesBeforeAnyMove) {
  struct Case {
    const char* name;
    bool closeOnAlarmQuery;
    const char* line;
  };
  const Case kCases[] = {
      {"alarm", false, "ERROR:  Robot is stopped with an alarm condition.\n"},
      {"closed", true, "ERROR:  Could not read the robot's alarm state.\n"},
  };
  const std::string arc = WritePath("arc.txt", 0, 10, 2);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer relay(kRobotRelayPort, Framing::kRelay);
    ASSERT_TRUE(relay.ok());
    PeerScript script;
    if (c.closeOnAlarmQuery) {
      script.Expect("0006").Close();
    } else {
      script.Expect("0006").Send("0006OK,TRUE").ExpectClose();
    }
    relay.Start(script);
    const ProgramResult result = Run({"/robottestarc", arc}, 1);
    const PeerResult peer = relay.Finish(kFinishMs);
    EXPECT_TRUE(peer.passed) << peer.failure;
    EXPECT_FALSE(TranscriptHasMove(peer));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(Contains(result.output, std::string(c.line) + "Could not capture.Start()\n"))
        << result.output;
  }
}

// A robot that never reports stopped ends the path within the shortened limit, and the base
// calibration reports the failure.
TEST_F(PxcalibRobotTest, RobotThatNeverStopsEndsThePath) {
  RobotStopLimitSeconds = 1.0;
  ScriptedPeer relay(kRobotRelayPort, Framing::kRelay);
  ASSERT_TRUE(relay.ok());
  relay.SetHandler(SceneRobot(scene_.get(), 2));  // the start move and the path's first
  relay.Start(PeerScript().Handle(-1));
  const std::string calib = WritePath("calib.txt", 0, 30, 4);
  const std::string arc = WritePath("arc.txt", 0, 90, 4);

  const auto start = Clock::now();
  const ProgramResult result = Run({"/nocheckobs", "/robotbasecal", calib, arc, "1"}, 2);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  relay.Finish(kFinishMs);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(Contains(result.output, "ERROR:  Robot did not stop within 1 seconds.\n"
                                      "ERROR: Calibration capture failed.\nFAIL\n"))
      << result.output;
  EXPECT_LT(seconds, 30.0);  // bounded, not a figure: an unbounded wait would hit the run limit
  EXPECT_FALSE(std::filesystem::exists(Path("auto_1234ABCD.json")));
}

// The circle fit passes strictly below 0.26 mrad; the limit prints as its float.
TEST(CircleFitRmsTest, LimitIsExclusive) {
  struct Case {
    double rms;
    bool passes;
    const char* printed;
  };
  const Case kCases[] = {
      {0.2599, true, ""},
      {0.26, false,
       "\nCircle fit RMS ( 0.260000 milliradians ) is greater than threshold ( 0.260000 "
       "milliradians ).\n"},
      {1.5, false,
       "\nCircle fit RMS ( 1.500000 milliradians ) is greater than threshold ( 0.260000 "
       "milliradians ).\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rms);
    bool passes = !c.passes;
    const CapturedRun run = RunCapturingStdout([&] {
      passes = CircleFitRmsPasses(c.rms);
      return 0;
    });
    EXPECT_EQ(passes, c.passes);
    EXPECT_EQ(run.printed, c.printed);
  }
}

}  // namespace
}  // namespace corvan
