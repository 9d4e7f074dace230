// The console's live path end to end: its whole body in-process on optical scenes, with the
// real sync-detect source and pose solver, checked against the scenes' truth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "corvanlib/devices/usb_polling_thread.h"
#include "photonarch_console/console_test_support.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/room/sensor_sweeps.h"
#include "testing/scene/optical_scene.h"
#include "testing/support/message_capture.h"
#include "testing/support/scratch_working_folder.h"

namespace corvan {
namespace console_scene_test {

using scene::Link;
using scene::OpticalScene;
using scene::SceneBase;
using scene::SceneDevice;
using scene::SceneNoise;
using scene::SceneSetup;

constexpr double kWaitSeconds = 20.0;  // generous, for sanitizer builds on a loaded machine
constexpr uint32_t kTwoRotorSerial = 0x1234ABCD;
constexpr uint32_t kSingleRotorSerial = 0x5678CDEF;
constexpr uint32_t kSecondTwoRotorSerial = 0x0ACE0002;
const room::Vec3 kTarget = {0, 1.0, 0};

SceneBase TwoRotor() {
  return scene::TwoRotorSceneBase(kTwoRotorSerial, scene::BaseLookingAt({-1.2, 2.2, 2.0}, kTarget));
}

// The slave of a two-rotor pair, on the other side of the room.
SceneBase SecondTwoRotor() {
  return scene::TwoRotorSceneBase(kSecondTwoRotorSerial,
                                  scene::BaseLookingAt({1.4, 2.0, 1.8}, kTarget));
}

SceneBase SingleRotor() {
  SceneBase base =
      scene::SingleRotorSceneBase(kSingleRotorSerial, scene::BaseLookingAt({1.4, 2.0, 1.8}, kTarget));
  base.sync_offset_seconds = 0.00125;  // clear of the two-rotor base's flashes and sweeps
  return base;
}

// A still tracker of 32 sensors on a 6 cm sphere, on a front end without latency, so that the
// solved pose is the scene's to the millimetre. With fewer sensors a base may see too few to
// place the device: with 12, the base at (1.4, 2.0, 1.8) saw four sensors within 8 mm of one
// plane, which the solver refuses as too little spread.
SceneDevice Tracker(uint32_t sensor_type = 0, Link link = Link::kWired) {
  SceneDevice device;
  device.serial = "PX-1001";
  device.sensor_type = sensor_type;
  device.link = link;
  device.sensors = room::SensorsOnSphere(32, 0.06);
  device.trajectory =
      scene::Trajectory::Static(room::PoseFromAxisAngle({0.3, -0.5, 0.2}, {0.15, 1.05, -0.1}));
  return device;
}

// One base's line of the pose summary, read back.
struct SummaryLine {
  int strong = 0, weak = 0, failed = 0;
  double position[3] = {};
  double angle[3] = {};
};

// The last summary line of `serial` that shows a best pose.
bool LastSummary(const std::string& out, uint32_t serial, SummaryLine* line) {
  char start[24];
  std::snprintf(start, sizeof(start), "    %X ", serial);
  bool found = false;
  for (size_t at = out.find(start); at != std::string::npos; at = out.find(start, at + 1)) {
    SummaryLine read;
    double distance = 0;
    if (std::sscanf(out.c_str() + at,
                    "    %*X %d/%d/%d (strong/weak/failed poses) dist=%lfm pos=%lf,%lf,%lf "
                    "angle=%lf,%lf,%lf",
                    &read.strong, &read.weak, &read.failed, &distance, &read.position[0],
                    &read.position[1], &read.position[2], &read.angle[0], &read.angle[1],
                    &read.angle[2]) == 10) {
      *line = read;
      found = true;
    }
  }
  return found;
}

// The summary's angles of a pose, by the console's formulas.
std::vector<double> SummaryAngles(const room::RoomPose& pose) {
  const double x = pose.quaternion[0], y = pose.quaternion[1], z = pose.quaternion[2],
               w = pose.quaternion[3];
  return {std::atan2(2 * z * y + 2 * x * w, w * w + z * z - x * x - y * y),
          std::asin(-2 * (z * x - y * w)),
          std::atan2(2 * x * y + 2 * z * w, w * w + x * x - y * y - z * z)};
}

// The "saw base" line's calibration part, as the base's BDX frames carry the values.
std::string CalibrationText(const scene::BaseTruth& base) {
  std::string text = "[";
  for (double value : base.calibration) {
    char number[32];
    std::snprintf(number, sizeof(number), " %g", value);
    text += number;
  }
  return text + " ]";
}

// The run holds standard output, the failure texts included: a failing test shows them.
struct ShowOnFailure {
  ~ShowOnFailure() {
    if (::testing::Test::HasFailure()) std::fprintf(stderr, "%s\n", run->Out().c_str());
  }
  ConsoleSession* run;
};

struct LiveCase {
  const char* name;
  std::vector<SceneBase> bases;
  SceneNoise noise;
  uint32_t sensor_type;
  double position_mm;  // tolerances of the summary's best pose
  double angle_mrad;
  Link link = Link::kWired;
};

void PrintTo(const LiveCase& c, std::ostream* out) { *out << c.name; }

SceneNoise Noisy() {
  SceneNoise noise;
  noise.seed = 7;
  noise.angle_sigma_rad = 5e-5;
  noise.miss_probability = 0.02;
  noise.sync_width_jitter_ticks = 40;
  noise.hit_jitter_ticks = 4;
  return noise;
}

class ConsoleSceneTest : public ::testing::TestWithParam<LiveCase> {
 protected:
  hidsim::ScopedSimulator sim_;
  MessageCapture messages_;
};

TEST_P(ConsoleSceneTest, TheLiveLinesShowTheScenesBasesAndPose) {
  const LiveCase& c = GetParam();
  SceneSetup setup;
  setup.bases = c.bases;
  setup.devices.push_back(Tracker(c.sensor_type, c.link));
  setup.noise = c.noise;
  OpticalScene scene(setup);
  scene.Install();
  const scene::SceneTruth truth = scene.Truth();
  const std::string name = truth.devices[0].name;

  // Words after the switches would run as a script and end the run: "pose" goes to the prompt.
  ConsoleSession run({"/dis", "auto", "/dump"}, QuickConsoleOptions());
  run.Feed("pose\n");
  const ShowOnFailure show{&run};
  for (const scene::BaseTruth& base : truth.bases) {
    char start[64];
    std::snprintf(start, sizeof(start), "saw base %08X model %u ", base.serial,
                  unsigned{base.model_id});
    ASSERT_TRUE(run.WaitForOutput(start, 1, kWaitSeconds));
    const std::string out = run.Out();
    const size_t line = out.find(start);
    EXPECT_EQ(ConsoleSession::Count(out, start), 1);
    EXPECT_NE(out.substr(line, out.find('\n', line) - line).find(CalibrationText(base)),
              std::string::npos)
        << out.substr(line, out.find('\n', line) - line);
  }

  // Summaries come once a second; wait for one per base that holds strong poses.
  for (size_t b = 0; b < truth.bases.size(); ++b) {
    const scene::BaseTruth& base = truth.bases[b];
    SCOPED_TRACE(base.serial);
    SummaryLine summary;
    ASSERT_TRUE(WaitUntil(
        [&] { return LastSummary(run.Out(), base.serial, &summary) && summary.strong > 0; },
        kWaitSeconds))
        << run.Out();
    const room::RoomPose truth_pose =
        scene.DevicePoseInBase(name, static_cast<int>(b), scene.SceneTime());
    const double dx = summary.position[0] - truth_pose.position[0];
    const double dy = summary.position[1] - truth_pose.position[1];
    const double dz = summary.position[2] - truth_pose.position[2];
    EXPECT_LT(std::sqrt(dx * dx + dy * dy + dz * dz) * 1000, c.position_mm);
    const std::vector<double> angles = SummaryAngles(truth_pose);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(summary.angle[i], angles[i], c.angle_mrad / 1000) << i;
  }

  // "period" shows each base's statistics.
  run.Feed("period\n");
  for (const scene::BaseTruth& base : truth.bases) {
    char start[32];
    std::snprintf(start, sizeof(start), "base:%08X axis:", base.serial);
    EXPECT_TRUE(run.WaitForOutput(start, 1, kWaitSeconds)) << base.serial;
  }

  // The IMU samples the worker replays, counted from a "clear" on: 1 kHz, gravity only.
  run.Feed("clear\n");
  const size_t cleared = run.Out().size();
  ASSERT_TRUE(WaitUntil(
      [&] { return ConsoleSession::Count(run.Out().substr(cleared), "strong/weak") >= 2; },
      kWaitSeconds));
  run.Feed("imustats\n");
  ASSERT_TRUE(run.WaitForOutput("rate ", 1, kWaitSeconds));
  {
    const std::string out = run.Out();
    double rate = 0, gravity = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + out.rfind("imu ", out.find("rate ")),
                          "imu %*u rate %lfHz interval %*fms sigma %*fms grav %lfm/s/s", &rate,
                          &gravity),
              2)
        << out;
    // 1000 Hz ± 1 % on a quiet machine. On a loaded one a few percent of the samples go
    // missing before they reach the console (a rate of 963 to 985 Hz, and a larger interval
    // sigma, with four scene runs at once): never more than 1000.
    EXPECT_GT(rate, 950.0) << out.substr(out.rfind("imu ", out.find("rate ")), 80);
    EXPECT_LT(rate, 1010.0) << out.substr(out.rfind("imu ", out.find("rate ")), 80);
    EXPECT_NEAR(gravity, 9.81, 0.005);
  }
  run.Feed("quit\n");
  EXPECT_EQ(run.WaitForExit(kWaitSeconds), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, ConsoleSceneTest,
    ::testing::Values(
        LiveCase{"OneTwoRotorBase", {TwoRotor()}, SceneNoise(), 0, 2.0, 2.0},
        LiveCase{"TwoBasesAtOnce", {TwoRotor(), SecondTwoRotor()}, SceneNoise(), 0, 2.0, 2.0},
        LiveCase{"OneSingleRotorBase", {SingleRotor()}, SceneNoise(), 0, 2.0, 2.0},
        // The console opens the receiver; the tracker's configuration and frames come through it.
        LiveCase{"ThroughAReceiver", {TwoRotor()}, SceneNoise(), 0, 2.0, 2.0, Link::kReceiver},
        // The best of a second's poses, with noise and a front end's latency.
        LiveCase{"WithNoise", {TwoRotor()}, Noisy(), 7, 20.0, 20.0}),
    [](const ::testing::TestParamInfo<LiveCase>& info) { return std::string(info.param.name); });

// A still tracker seen by one two-rotor base.
SceneSetup OneBaseScene() {
  SceneSetup setup;
  setup.bases.push_back(TwoRotor());
  setup.devices.push_back(Tracker());
  return setup;
}

// True once the output after `from` holds a summary of the base with strong poses.
bool StrongSummaryAfter(ConsoleSession* run, size_t from) {
  SummaryLine summary;
  const std::string out = run->Out();
  return out.size() > from && LastSummary(out.substr(from), kTwoRotorSerial, &summary) &&
         summary.strong > 0;
}

TEST(ConsoleSceneReplug, TheLiveLinesResumeAfterTheDeviceComesBack) {
  hidsim::ScopedSimulator sim;
  MessageCapture messages;
  OpticalScene scene(OneBaseScene());
  scene.Install();
  const std::string name = scene.Truth().devices[0].name;
  ConsoleSession run({"/dis", "auto", "/dump"}, QuickConsoleOptions());
  run.Feed("pose\n");
  const ShowOnFailure show{&run};
  ASSERT_TRUE(WaitUntil([&] { return StrongSummaryAfter(&run, 0); }, kWaitSeconds));

  scene.Unplug(name);
  // The report threads see their handles fail and close them.
  const std::vector<std::string> paths = hidsim::PathsOf(scene.SimulatorId(name));
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const std::string& path : paths) {
          if (hidsim::Journal(hidsim::Fn::kClose, path).empty()) return false;
        }
        return true;
      },
      kWaitSeconds));
  scene.Replug(name);
  const size_t replugged = run.Out().size();
  NotifyUsbDeviceChange();  // as the device-arrival watcher does
  EXPECT_TRUE(WaitUntil([&] { return StrongSummaryAfter(&run, replugged); }, kWaitSeconds));
  run.Feed("quit\n");
  EXPECT_EQ(run.WaitForExit(kWaitSeconds), 0);
}

// Every dump streams while the prompt switches the source, the solver and the recording on
// and off, clears, saves and reads the statistics: a run for the thread checker.
TEST(ConsoleSceneThreads, CommandsRunWhileEveryDumpStreams) {
  hidsim::ScopedSimulator sim;
  MessageCapture messages;
  ScratchWorkingFolder folder("console_scene_threads");
  OpticalScene scene(OneBaseScene());
  scene.Install();
  ConsoleSession run({"/dis", "auto", "/dump"}, QuickConsoleOptions());
  run.Feed("imu\nsync\nsample\nsensorcheck\nrecord\npose\n");
  const ShowOnFailure show{&run};
  ASSERT_TRUE(run.WaitForOutput("saw base 1234ABCD", 1, kWaitSeconds));
  for (int round = 0; round < 3; ++round) {
    run.Feed("dis\npose\nrecord\nclear\nsave\nimustats\nbattery\neventrate\ndis\npose\n"
             "record\n");
    ASSERT_TRUE(run.WaitForOutput("Writing '", round + 1, kWaitSeconds));
  }
  // Streaming goes on after the last round.
  const size_t after = run.Out().size();
  EXPECT_TRUE(WaitUntil([&] { return run.Out().find("\tgyro ", after) != std::string::npos; },
                        kWaitSeconds));
  run.Feed("quit\n");
  EXPECT_EQ(run.WaitForExit(kWaitSeconds), 0);
}

}  // namespace console_scene_test
}  // namespace corvan
