// The robot-driven commands end to end: PxcalibMain in-process on an optical scene, with the
// scripted relay standing in for the robot arm on the relay's own port. Its move handler puts
// the scene's device where the joint set says, one joint set at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <json/json.h>

#include "pxcalib/driver/capture_session.h"
#include "pxcalib/driver/clients/robot_arm.h"
#include "pxcalib/driver/output_files.h"
#include "pxcalib/pxcalib_scene_fixture.h"
#include "testing/scene/truth_record.h"
#include "pxcalib/solvers/base_cal_compare.h"
#include "pxcalib/solvers/base_config_file.h"
#include "pxcalib/solvers/photonarch_observations.h"
#include "testing/peers/scripted_peer.h"
#include "testing/programs/program_runner.h"
#include "testing/room/bdx_frame_encoder.h"
#include "testing/room/bdx_od_text.h"
#include "testing/room/bdx_payload_builder.h"
#include "testing/room/room_pose.h"
#include "testing/room/sweep_model.h"
#include "testing/scene/optical_scene.h"
#include "testing/scene/room_bases.h"
#include "testing/support/captured_run.h"

namespace corvan {
namespace pxcalib_robot_test {

using peers::Framing;
using peers::PeerResult;
using peers::PeerScript;
using peers::ScriptedPeer;
using programs::ProgramResult;
using Clock = std::chrono::steady_clock;
using Joints = std::array<double, 6>;

constexpr int kFinishMs = 20000;
// The relay waits this long for the next command: a solve or a wait for the base's data may
// keep the program quiet a while, the more so on a loaded machine.
constexpr int kRelayQuietMs = 120000;
constexpr double kMoveSeconds = 0.15;
constexpr double kPlaceSeconds = 0.12;
const char* const kCalibFile = "calib_observations_1234ABCD_PX-1001.json";
const char* const kArcFile = "test_arc_observations_1234ABCD_PX-1001.json";
const char* const kBaseFile = "auto_1234ABCD.json";

// The test's robot. Joint 0 turns the device, in degrees, about an axis near the base's view
// direction 2 m in front of it, the device's origin 30 cm off the axis; joints 1 to 3 shift it
// in the base's frame (cm); joints 4 and 5 tilt it about its own x and y (degrees).
room::RoomPose RobotPose(const Joints& joints) {
  const double angle = joints[0] * M_PI / 180.0;
  const room::Vec3 axis = {0.1, 0.2, 1.0};
  const double n = room::Norm(axis);
  const room::Vec3 turn = {axis[0] / n * angle, axis[1] / n * angle, axis[2] / n * angle};
  const room::RoomPose rotation = room::PoseFromAxisAngle(turn, {0, 0, 0});
  const room::Vec3 offset = room::RotatePoint(rotation, {0.3, 0, 0});
  const room::RoomPose onArc = room::PoseFromAxisAngle(
      turn, {offset[0] + joints[1] / 100, offset[1] + joints[2] / 100,
             offset[2] - 2.0 + joints[3] / 100});
  const room::RoomPose tilt =
      room::PoseFromAxisAngle({joints[4] * M_PI / 180, joints[5] * M_PI / 180, 0}, {0, 0, 0});
  return room::ComposePoses(scene::BaseLookingAt(kBasePosition, kTarget),
                            room::ComposePoses(onArc, tilt));
}

// The dome's sensors, or the first `sensors` of them.
scene::SceneSetup RobotScene(size_t sensors = 24) {
  scene::SceneSetup setup = DomeDeviceScene(scene::Trajectory::Static(RobotPose({})));
  std::vector<room::RoomSensor>& kept = setup.devices[0].sensors;
  kept.resize(std::min(sensors, kept.size()));
  return setup;
}

// A robot that carries the scene's device: a move takes the device to the joint set in
// `moveSeconds`, reporting motion meanwhile. After `stuckAfterMoves` moves it never reports
// stopped again; `replies` answers the bodies it names in the robot's place.
// With `placeAtOnce`, a move of any joint but 0 places the device at once and holds it, as a
// fixture that waits for the arm to settle would: each joint set then gives a clean
// observation, where the poses of a device in motion carry a little of its motion.
class SceneRobot {
 public:
  explicit SceneRobot(scene::OpticalScene* scene, int stuckAfterMoves = 1 << 30,
                      std::map<std::string, std::string> replies = {},
                      double moveSeconds = kMoveSeconds, bool placeAtOnce = true)
      : scene_(scene),
        stuck_after_(stuckAfterMoves),
        replies_(std::move(replies)),
        move_seconds_(moveSeconds),
        place_at_once_(placeAtOnce) {}

  // The move command number `move` (from 1) gets an empty reply, which the client takes for a
  // failed move; the robot stays where it is.
  SceneRobot& FailMove(int move) {
    fail_move_ = move;
    return *this;
  }

  std::optional<std::string> operator()(const std::string& body) {
    const auto reply = replies_.find(body);
    if (reply != replies_.end()) return reply->second;
    if (body.rfind("0012", 0) == 0 && ++commanded_ == fail_move_) return std::string();
    if (body.rfind("0012", 0) == 0) {
      Joints to = {};
      const char* text = body.c_str() + 4;
      for (double& joint : to) {
        char* end = nullptr;
        joint = std::strtod(text, &end);
        text = *end == ',' ? end + 1 : end;
      }
      bool turnOnly = true;
      for (size_t j = 1; j < to.size(); ++j) turnOnly = turnOnly && to[j] == at_[j];
      const bool place = place_at_once_ && !turnOnly;
      const double seconds = place ? kPlaceSeconds : move_seconds_;
      if (!place) {
        // Keys at most half a degree (or centimetre) apart keep the motion on its path.
        double largest = 0;
        for (size_t j = 0; j < to.size(); ++j) {
          largest = std::max(largest, std::fabs(to[j] - at_[j]));
        }
        const int steps = std::max(1, static_cast<int>(largest / 0.5));
        const double now = scene_->SceneTime();
        std::vector<scene::KeyPose> keys;
        for (int i = 0; i <= steps; ++i) {
          Joints between;
          for (size_t j = 0; j < to.size(); ++j) {
            between[j] = at_[j] + (to[j] - at_[j]) * i / steps;
          }
          scene::KeyPose key;
          key.time = now + seconds * i / steps;
          key.pose = RobotPose(between);
          keys.push_back(key);
        }
        scene_->SetTrajectory(kDevice, scene::Trajectory(keys));
      } else {
        scene_->MoveDevice(kDevice, RobotPose(to));
      }
      at_ = to;
      moving_until_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(seconds));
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
  std::map<std::string, std::string> replies_;
  double move_seconds_;
  bool place_at_once_;
  int moves_ = 0;
  int commanded_ = 0;
  int fail_move_ = 0;
  Joints at_ = {};
  Clock::time_point moving_until_ = Clock::now();
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The commands the relay received, polls left out.
std::vector<std::string> Commands(const PeerResult& result) {
  std::vector<std::string> commands;
  for (const std::string& line : result.transcript) {
    if (line.rfind("recv ", 0) == 0 && line != "recv 0002") commands.push_back(line.substr(5));
  }
  return commands;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool HasMove(const std::vector<std::string>& commands) {
  return std::any_of(commands.begin(), commands.end(),
                     [](const std::string& c) { return c.rfind("0012", 0) == 0; });
}

// A calibration path over the base's view: shifts of up to 110 cm across, 80 cm up and down
// and 70 cm in depth, turns and tilts of up to 25 degrees, from a seeded generator.
std::vector<Joints> CalibrationJoints(int sets) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<Joints> path(1, Joints{});
  while (static_cast<int>(path.size()) < sets) {
    path.push_back({25 * unit(rng), 110 * unit(rng), 80 * unit(rng), 70 * unit(rng),
                    25 * unit(rng), 25 * unit(rng)});
  }
  return path;
}

// Joint 0 from `from` to `to` degrees in `sets` steps, the other joints still.
std::vector<Joints> ArcJoints(double from, double to, int sets) {
  std::vector<Joints> path;
  for (int i = 0; i < sets; ++i) {
    path.push_back({sets == 1 ? from : from + (to - from) * i / (sets - 1), 0, 0, 0, 0, 0});
  }
  return path;
}

class PxcalibRobotTest : public PxcalibSceneTest {
 protected:
  PxcalibRobotTest() : PxcalibSceneTest("pxcalib_robot_test") {}
  ~PxcalibRobotTest() override {
    RobotStopLimitSeconds = 120.0;
    PathRenameCall = &std::rename;
  }

  void SetUp() override { Install(RobotScene()); }

  // A joint path file in the run's folder.
  std::string WritePath(const std::string& name, const std::vector<Joints>& sets) {
    const std::string path = Path(name).string();
    std::ofstream out(path);
    for (const Joints& joints : sets) {
      for (size_t j = 0; j < joints.size(); ++j) out << (j ? " " : "") << joints[j];
      out << "\n";
    }
    return path;
  }

  // A relay that plays `script`, waiting on the program as long as the program may take.
  std::unique_ptr<ScriptedPeer> StartRelay(const PeerScript& script,
                                           ScriptedPeer::Handler handler = nullptr,
                                           int stepLimitMs = kRelayQuietMs) {
    auto relay = std::make_unique<ScriptedPeer>(kRobotRelayPort, Framing::kRelay);
    EXPECT_TRUE(relay->ok());
    relay->SetStepLimit(stepLimitMs);
    if (handler) relay->SetHandler(std::move(handler));
    relay->Start(script);
    return relay;
  }

  std::unique_ptr<ScriptedPeer> StartSceneRobot(SceneRobot robot) {
    return StartRelay(PeerScript().Handle(-1), std::move(robot));
  }
};

// The base calibration runs are long: a CTest entry of their own.
class PxcalibRobotBaseCalTest : public PxcalibRobotTest {};
// Registered on request only.
class PxcalibRobotSlowTest : public PxcalibRobotTest {};

// The arc test on a noise-free scene: the relay sees the start checks, the move to the arc's
// start and its wait, every move of the path, and the return; the arc fits its circle.
TEST_F(PxcalibRobotTest, TestArcCapturesTheArcAndPassesItsCircleFit) {
  auto relay = StartSceneRobot(SceneRobot(scene_.get()));
  const std::string arc = WritePath("arc.txt", ArcJoints(0, 90, 16));

  const ProgramResult result = Run({"/robottestarc", arc}, 1);
  const PeerResult peer = relay->Finish(kFinishMs);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_TRUE(Contains(result.output, "\nReady to run arc test capture.\n"
                                      "Press <enter> key to begin:"));
  EXPECT_TRUE(Contains(result.output, "\nCalibration capture complete.\n")) << result.output;
  EXPECT_FALSE(Contains(result.output, "ERROR")) << result.output;
  EXPECT_TRUE(std::filesystem::exists(Path(kArcFile)));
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
  const std::vector<std::string> commands = Commands(peer);
  ASSERT_EQ(commands.size(), 24u) << ::testing::PrintToString(commands);
  EXPECT_EQ(commands[3], "0013300");
  EXPECT_EQ(commands[4], "0006");
  EXPECT_EQ(commands[5], commands[2]);
  EXPECT_EQ(commands[20], "001290.000000,0.000000,0.000000,0.000000,0.000000,0.000000,1");
  EXPECT_EQ(commands[21], "0013820");
  EXPECT_EQ(commands[22], commands[2]);
  EXPECT_EQ(commands[23], "0006");  // the stop's alarm check, then the client closes
}

// The move back to the arc's start comes after the capture: when it fails, the captured arc is
// still written and checked, and the failed move is a warning.
TEST_F(PxcalibRobotTest, TestArcKeepsItsCaptureWhenTheReturnMoveFails) {
  // The move to the start, the arc's 16, then the return.
  auto relay = StartSceneRobot(SceneRobot(scene_.get()).FailMove(18));
  const std::string arc = WritePath("arc.txt", ArcJoints(0, 90, 16));

  const ProgramResult result = Run({"/robottestarc", arc}, 1);
  const PeerResult peer = relay->Finish(kFinishMs);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_TRUE(Contains(result.output, "ERROR:  Receive failed in MoveToJointSet().\n"))
      << result.output;
  EXPECT_TRUE(Contains(result.output, "WARNING:  Joint move failed in RunArcTestCapture(); the "
                                      "captured arc is kept.\n"))
      << result.output;
  EXPECT_TRUE(EndsWith(result.output, "\nCalibration capture complete.\n")) << result.output;
  ASSERT_EQ(EntryNamesIn(folder_.path()),
            (std::vector<std::string>{"arc.txt", "circle_residuals_1234ABCD.json", kArcFile}));
  Json::Value root;
  std::ifstream(Path(kArcFile)) >> root;
  EXPECT_GT(root["observations"].size(), 0u);
  // The failed move was the last: the client only checks the alarm as it stops.
  const std::vector<std::string> commands = Commands(peer);
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands[commands.size() - 2].rfind("0012", 0), 0u);
  EXPECT_EQ(commands.back(), "0006");
}

// With a decoded calibration that is not the one the base sweeps with, the arc's poses leave
// their circle: the fit fails the run.
TEST_F(PxcalibRobotTest, TestArcFailsWhenTheBasesCalibrationIsOff) {
  scene::SceneBase off = scene_->setup().bases.front();
  for (int axis = 0; axis < 2; ++axis) {
    off.calibration[axis * room::kValuesPerAxis + room::kTilt] += 0.1;
    off.calibration[axis * room::kValuesPerAxis + room::kCurve] += 0.1;
  }
  const room::BdxPayloadFields fields = scene::PayloadOf(off);
  const std::string od = room::BdxOdText(room::EncodeBdxFrame(room::BuildBdxPayload(fields)));
  auto relay = StartSceneRobot(SceneRobot(scene_.get()));
  const std::string arc = WritePath("arc.txt", ArcJoints(0, 90, 16));

  const ProgramResult result = Run({"/preloadcalibration", od, "/robottestarc", arc}, 1);
  relay->Finish(kFinishMs);
  EXPECT_EQ(result.exit_code, 1);
  const std::string line = "\nCircle fit RMS ( ";
  const size_t at = result.output.find(line);
  ASSERT_NE(at, std::string::npos) << result.output;
  const size_t end = result.output.find(" milliradians", at);
  ASSERT_NE(end, std::string::npos);
  EXPECT_GE(std::stod(result.output.substr(at + line.size(), end - at - line.size())), 0.26);
  EXPECT_TRUE(Contains(result.output.substr(end),
                       " milliradians ) is greater than threshold ( 0.260000 milliradians ).\n"
                       "ERROR: Calibration capture failed.\n"))
      << result.output;
}

// The base calibration on a noise-free scene recovers the base's calibration; a second run
// into the same folder keeps the first run's files under numbered names.
TEST_F(PxcalibRobotBaseCalTest, RobotBaseCalRecoversTheBaseAndKeepsEarlierFiles) {
  const std::string calib = WritePath("calib.txt", CalibrationJoints(60));
  const std::string arc = WritePath("arc.txt", ArcJoints(0, 90, 16));
  const std::vector<std::string> args = {"/nocheckobs", "/robotbasecal", calib, arc, "1"};

  auto relay = StartSceneRobot(SceneRobot(scene_.get()));
  const ProgramResult first = Run(args, 2);
  relay->Finish(kFinishMs);
  ASSERT_EQ(first.exit_code, 0) << first.output;
  EXPECT_TRUE(Contains(first.output, "\nSolving for basestation calibration parameters:\n"));
  EXPECT_TRUE(EndsWith(first.output, "\nCalibration capture complete.\n\nPASS\n")) << first.output;

  // One "file_tracking" block in all three files.
  Json::Value block;
  for (const char* name : {kCalibFile, kArcFile, kBaseFile}) {
    SCOPED_TRACE(name);
    Json::Value root;
    std::ifstream(Path(name)) >> root;
    ASSERT_TRUE(root.isMember("file_tracking"));
    if (block.isNull()) block = root["file_tracking"];
    EXPECT_EQ(root["file_tracking"], block);
  }

  // Noise-free, from placed poses: the solve lands within 0.1 mrad of the truth.
  BaseStationInfo found;
  ASSERT_TRUE(ReadBaseConfigFile(Path(kBaseFile).string(), &found));
  double rms = 1.0;
  const CapturedRun compared =
      RunCapturingStdout([&] { return RunBaseCalCompare(scene::TruthRecord(*scene_), found, &rms) ? 0 : 1; });
  ASSERT_EQ(compared.code, 0) << compared.printed;
  EXPECT_LT(rms * 1000.0, 0.1);

  // The second run only has to reach its writes: a short path will do.
  std::map<std::string, std::string> before;
  for (const char* name : {kCalibFile, kArcFile, kBaseFile, "circle_residuals_1234ABCD.json"}) {
    before[name] = ReadText(Path(name));
  }
  const std::string shortCalib = WritePath("short.txt", CalibrationJoints(6));
  relay.reset();  // the port is free again only once the first relay is gone
  relay = StartSceneRobot(SceneRobot(scene_.get()));
  const ProgramResult second = Run({"/nocheckobs", "/robotbasecal", shortCalib, arc, "1"}, 2);
  relay->Finish(kFinishMs);
  EXPECT_TRUE(Contains(second.output, "\nSolving for basestation calibration parameters:\n"))
      << second.output;
  for (const auto& [name, text] : before) {
    const std::string kept = name.substr(0, name.size() - 5) + "_2.json";  // before ".json"
    EXPECT_EQ(ReadText(Path(kept)), text) << kept;
  }
  EXPECT_NE(ReadText(Path(kCalibFile)), before[kCalibFile]);
}

// The full minimums: 1500 calibration and 1000 arc observations, checked. The device moves
// through the calibration path rather than being placed, so that every frame counts. Long
// (a minute and a half): its own CTest entry, labelled slow.
TEST_F(PxcalibRobotSlowTest, RobotBaseCalMeetsTheFullMinimums) {
  const std::string calib = WritePath("calib.txt", CalibrationJoints(60));
  // Joint 0 alone, so that the device turns along the arc rather than being placed.
  std::vector<Joints> arcSets = ArcJoints(0, 90, 16);
  for (int lap = 1; lap < 5; ++lap) {
    const std::vector<Joints> next = lap % 2 ? ArcJoints(90, 0, 16) : ArcJoints(0, 90, 16);
    arcSets.insert(arcSets.end(), next.begin() + 1, next.end());
  }
  const std::string arc = WritePath("arc.txt", arcSets);
  auto relay = StartRelay(PeerScript().Handle(-1),
                          SceneRobot(scene_.get(), 1 << 30, {}, 0.5, false), 300000);
  const ProgramResult result = Run({"/robotbasecal", calib, arc, "1"}, 2, 300.0);
  relay->Finish(kFinishMs);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_FALSE(Contains(result.output, "minimum expected")) << result.output;
  EXPECT_FALSE(Contains(result.output, "expected number of observations")) << result.output;
  EXPECT_TRUE(EndsWith(result.output, "\nPASS\n")) << result.output;
}

// The observation minimums, checked as they are by default: a calibration path that gives
// fewer than 200 observations stops the run before any file; one that gives 200 or more but
// fewer than the 1500 of all paths stops it after the calibration observations are written,
// with no base calibration and no arc.
TEST_F(PxcalibRobotBaseCalTest, TooFewObservationsRefuseTheRun) {
  const std::string calib = WritePath("calib.txt", CalibrationJoints(17));
  const std::string arc = WritePath("arc.txt", ArcJoints(0, 90, 4));
  struct Case {
    const char* name;
    // Placed at each joint set, the device gives an observation or so per set; carried from
    // one to the next in 0.5 s, one from nearly every frame (about 8 s of them).
    bool placeAtOnce;
    std::string refusal;  // the count follows
    int minimum;
    bool calibrationWritten;
  };
  const Case kCases[] = {
      {"per path", true, "ERROR:  Number of observations captured is ", 200, false},
      {"in total", false, "ERROR:  Did not capture the expected number of observations ( ",
       1500, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Path(kCalibFile));
    auto relay = StartRelay(PeerScript().Handle(-1),
                            SceneRobot(scene_.get(), 1 << 30, {}, 0.5, c.placeAtOnce));
    const ProgramResult result = Run({"/robotbasecal", calib, arc, "1"}, 2);
    relay->Finish(kFinishMs);
    EXPECT_EQ(result.exit_code, 1);
    const size_t at = result.output.find(c.refusal);
    ASSERT_NE(at, std::string::npos) << result.output;
    const std::string rest = result.output.substr(at + c.refusal.size());
    const int count = std::atoi(rest.c_str());
    EXPECT_LT(count, c.minimum);
    const std::string tail = c.minimum == 200 ? " (minimum expected 200).\n" : " vs 1500 ).\n";
    EXPECT_TRUE(Contains(rest, std::to_string(count) + tail +
                                   "ERROR: Calibration capture failed.\nFAIL\n"))
        << result.output;
    EXPECT_FALSE(std::filesystem::exists(Path(kBaseFile)));
    EXPECT_FALSE(std::filesystem::exists(Path(kArcFile)));
    EXPECT_EQ(std::filesystem::exists(Path(kCalibFile)), c.calibrationWritten);
    if (c.calibrationWritten) {
      // Past the per-path minimum, and every one of them in the file.
      EXPECT_GE(count, 200);
      const std::unique_ptr<CPhotonarchObservations> written =
          CPhotonarchObservations::LoadFromFile(Path(kCalibFile).string());
      ASSERT_NE(written, nullptr);
      EXPECT_EQ(written->GetObservationCount(), static_cast<uint32_t>(count));
    }
  }
}

// The arc's minimum: past the 1500 calibration observations, an arc that gives fewer than 1000
// fails the run after the solve (whose files are written by then).
TEST_F(PxcalibRobotSlowTest, ShortArcRefusesTheRun) {
  const std::string calib = WritePath("calib.txt", CalibrationJoints(60));
  const std::string arc = WritePath("arc.txt", ArcJoints(0, 90, 16));
  auto relay = StartRelay(PeerScript().Handle(-1),
                          SceneRobot(scene_.get(), 1 << 30, {}, 0.5, false), 300000);
  const ProgramResult result = Run({"/robotbasecal", calib, arc, "1"}, 2, 300.0);
  relay->Finish(kFinishMs);
  EXPECT_EQ(result.exit_code, 1);
  const std::string refusal = "ERROR:  Did not capture the expected number of observations ( ";
  const size_t at = result.output.find(refusal);
  ASSERT_NE(at, std::string::npos) << result.output;
  const std::string rest = result.output.substr(at + refusal.size());
  const int count = std::atoi(rest.c_str());
  EXPECT_LT(count, 1000);
  EXPECT_TRUE(Contains(rest, std::to_string(count) +
                                 " vs 1000 ).\nERROR: Calibration capture failed.\nFAIL\n"))
      << result.output;
  EXPECT_TRUE(Contains(result.output, "\nCalibration solve complete.\n"));
}

// Refusals at the start: an alarm, an alarm state that cannot be read, a speed the relay does
// not confirm. No move follows any of them.
TEST_F(PxcalibRobotTest, StartRefusalsComeBeforeAnyMove) {
  struct Case {
    const char* name;
    PeerScript script;
    const char* printed;
  };
  const Case kCases[] = {
      {"alarm", PeerScript().Expect("0006").Send("0006OK,TRUE").ExpectClose(),
       "ERROR:  Robot is stopped with an alarm condition.\n"},
      {"closed", PeerScript().Expect("0006").Close(),
       "ERROR:  Could not read the robot's alarm state.\n"},
      {"speed", PeerScript().Expect("0006").Send("0006OK,FALSE").Expect("0013820").Send("0013ok")
                    .ExpectClose(),
       "ERROR:  SetSpeed failed.\n    msg: [ 0013ok ]\n"},
  };
  const std::string arc = WritePath("arc.txt", ArcJoints(0, 10, 2));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto relay = StartRelay(c.script);
    const ProgramResult result = Run({"/robottestarc", arc}, 1);
    const PeerResult peer = relay->Finish(kFinishMs);
    EXPECT_TRUE(peer.passed) << peer.failure;
    EXPECT_FALSE(HasMove(Commands(peer)));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(Contains(result.output, std::string(c.printed) + "Could not capture.Start()\n"))
        << result.output;
  }
}

// Relay failures in the middle of a base calibration end the run with FAIL and no result:
// a robot that never reports stopped, a relay that closes mid-path, a speed the relay does
// not confirm.
TEST_F(PxcalibRobotBaseCalTest, RelayFailuresDuringTheBaseCalibration) {
  struct Case {
    const char* name;
    double stopLimit;
    // The script and robot; a null robot answers as a robot at rest.
    PeerScript script;
    std::optional<SceneRobot> robot;
    std::string printed;
  };
  // At rest, the conversation is fixed: alarm, speed, move to the start and its one poll,
  // then the path's alarm check and a move and a poll per joint set. Closing after the second
  // set's move leaves its poll unanswered.
  const int kBeforeSecondPoll = 4 + 1 + 2 + 1;
  const Case kCases[] = {
      {"never stops", 1.0, PeerScript().Handle(-1), SceneRobot(scene_.get(), 2),
       "ERROR:  Robot did not stop within 1 seconds.\n"},
      {"closes mid-path", 120.0, PeerScript().Handle(kBeforeSecondPoll).Close(), std::nullopt,
       "ERROR:  Could not read the robot's motion in CaptureRobotPath().\n"},
      {"arc speed", 120.0, PeerScript().Handle(-1),
       SceneRobot(scene_.get(), 1 << 30, {{"0013300", "0013ok"}}),
       "ERROR:  SetSpeed failed.\n    msg: [ 0013ok ]\n"
       "ERROR:  SetSpeed failed in RunRobotCapture() (1).\n"},
  };
  const std::string calib = WritePath("calib.txt", CalibrationJoints(4));
  const std::string arc = WritePath("arc.txt", ArcJoints(0, 90, 4));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RobotStopLimitSeconds = c.stopLimit;
    auto relay = c.robot ? StartRelay(c.script, *c.robot) : StartRelay(c.script);
    const auto start = Clock::now();
    const ProgramResult result = Run({"/nocheckobs", "/robotbasecal", calib, arc, "1"}, 2);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const PeerResult peer = relay->Finish(kFinishMs);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_LT(seconds, 30.0);  // bounded, not a figure: an unbounded wait would hit the run limit
    EXPECT_TRUE(Contains(result.output, c.printed + "ERROR: Calibration capture failed.\nFAIL\n"))
        << result.output;
    EXPECT_FALSE(std::filesystem::exists(Path(kBaseFile)));
    // No move after the failure: the last command is the stop's alarm check, or the one the
    // relay failed.
    const std::vector<std::string> commands = Commands(peer);
    ASSERT_FALSE(commands.empty());
    if (std::string(c.name) == "arc speed") {
      EXPECT_EQ(commands.back(), "0006");
      EXPECT_EQ(commands[commands.size() - 2], "0013300");
    }
  }
}

// An older result that cannot be moved aside stops the run, with the reason, before the
// operator starts and anything is captured or written over it.
TEST_F(PxcalibRobotBaseCalTest, OldFileThatCannotBeMovedAsideStopsTheRun) {
  const std::string calib = WritePath("calib.txt", CalibrationJoints(4));
  const std::string arc = WritePath("arc.txt", ArcJoints(0, 90, 4));
  std::ofstream(Path(kCalibFile)) << "old observations\n";
  PathRenameCall = [](const char*, const char*) {
    errno = EACCES;
    return -1;
  };
  auto relay = StartSceneRobot(SceneRobot(scene_.get()));
  const ProgramResult result = Run({"/nocheckobs", "/robotbasecal", calib, arc, "1"}, 2);
  relay->Finish(kFinishMs);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(Contains(result.output,
                       std::string("WARNING:  Could not move aside previous version of file ( ") +
                           kCalibFile + " ): Permission denied.\n"))
      << result.output;
  EXPECT_FALSE(Contains(result.output, "Press <enter>")) << result.output;
  EXPECT_TRUE(Contains(result.output, "ERROR: Calibration capture failed.\nFAIL\n"));
  EXPECT_EQ(ReadText(Path(kCalibFile)), "old observations\n");
  EXPECT_EQ(EntryNamesIn(folder_.path()),
            (std::vector<std::string>{"arc.txt", "calib.txt", kCalibFile}));
}

// A device with too few sensors for a pose gives no observation, so the store has no primary
// base to name the files after: the run stops and writes nothing.
TEST_F(PxcalibRobotBaseCalTest, NoObservationsStopsTheRunWithoutFiles) {
  hidsim::Reset();
  Install(RobotScene(3));
  const std::string calib = WritePath("calib.txt", CalibrationJoints(3));
  const std::string arc = WritePath("arc.txt", ArcJoints(0, 90, 3));
  auto relay = StartSceneRobot(SceneRobot(scene_.get()));
  const ProgramResult result = Run({"/nocheckobs", "/robotbasecal", calib, arc, "1"}, 2);
  relay->Finish(kFinishMs);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(Contains(result.output, "ERROR:  No observations captured; no files written.\n"
                                      "ERROR: Calibration capture failed.\nFAIL\n"))
      << result.output;
  EXPECT_EQ(EntryNamesIn(folder_.path()), (std::vector<std::string>{"arc.txt", "calib.txt"}));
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

}  // namespace pxcalib_robot_test
}  // namespace corvan
