// Continuous mode against a scripted test controller on a free port: one scripted connection
// after another, the program's side run in-process on a scene of trackers in front of a base.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "corvanlib/config/device_config.h"
#include "pxcalib/driver/capture_settings.h"
#include "pxcalib/driver/continuous_mode.h"
#include "pxcalib/driver/imu/imu_samples_file.h"
#include "pxcalib/driver/program_state.h"
#include "pxcalib/driver/tracked_device_selection.h"
#include "pxcalib/multi_device_scene.h"
#include "pxcalib/pxcalib_test_run.h"
#include "pxcalib/solvers/photonarch_observations.h"
#include "testing/hidsim/hidsim.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/peers/scripted_peer.h"
#include "testing/peers/wire_frames.h"
#include "testing/scene/optical_scene.h"
#include "testing/support/captured_run.h"
#include "testing/support/temporary_folder.h"
#include "testing/support/wait_until.h"

namespace corvan {
namespace pxcalib_continuous_test {

using peers::PeerResult;
using peers::PeerScript;
using peers::RemoteControlBody;
using peers::ScriptedPeer;

scene::SceneSetup TwoTrackers() { return multi_scene::Trackers({"PX-1001", "PX-1002"}, 31); }

std::string Status(const std::string& text) { return RemoteControlBody(1, {text}); }

std::vector<std::string> Files(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      names.push_back(entry.path().lexically_relative(folder).string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Plays the scripts one connection each on one listener, while `mode` runs the program's side
// against its port until it ends. The transcripts come back in `results`. The listener stays
// open throughout, so that the program never finds the port free between two scripts (a client
// may then connect to itself).
CapturedRun PlayController(const std::vector<PeerScript>& scripts,
                           std::vector<PeerResult>* results,
                           const std::function<int(uint16_t port)>& mode) {
  ScriptedPeer peer(0, peers::Framing::kRemoteControl);
  EXPECT_TRUE(peer.ok());
  peer.SetStepLimit(20000);
  peer.KeepListening();
  std::atomic<bool> ended{false};
  std::thread controller([&] {
    for (const PeerScript& script : scripts) {
      peer.Start(script);
      results->push_back(peer.Finish(30000));
    }
    // A mode that missed its end would run for ever: end it, so that the test fails instead.
    if (WaitUntil([&] { return ended.load(); }, 5.0)) return;
    PeerScript leave;
    leave.Send(RemoteControlBody(101)).ExpectClose();
    while (!ended) {
      peer.Start(leave);
      peer.Finish(30000);
    }
  });
  const CapturedRun run = RunCapturingStdout([&] { return mode(peer.port()); });
  ended = true;
  controller.join();
  return run;
}

void ExpectPassed(const std::vector<PeerResult>& results, size_t count) {
  ASSERT_EQ(results.size(), count);
  for (const PeerResult& result : results) EXPECT_TRUE(result.passed) << result.failure;
}

TEST(ContinuousPayloadTest, FoldersAndSerialsFromTheNetworkAreChecked) {
  struct Case {
    std::string text;
    bool folder;
    bool serial;
  };
  const std::vector<Case> cases = {
      {"out", true, true},
      {"/tmp/line-4/run_2", true, false},
      {"a..b", true, false},
      {"", false, false},
      {"..", false, false},
      {"../x", false, false},
      {"out/../../etc", false, false},
      {"out\\..\\x", false, false},
      {"out\nx", false, false},
      {std::string("o\x7f"), false, false},
      {"LAB7", true, true},
      {std::string(32, 'A'), true, true},
      {std::string(33, 'A'), true, false},
      {"a b", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsAcceptableOutputFolder(c.text), c.folder);
    EXPECT_EQ(IsAcceptableSerialOverride(c.text), c.serial);
  }
}

class ContinuousMultiTest : public testing::Test {
 protected:
  ContinuousMultiTest() : folder_("pxcalib_continuous_test") {
    limits_.port = 0;
    limits_.multiMotionDoneSeconds = 3.0;
    limits_.multiSyncSeconds = 15.0;
    limits_.connectRetrySeconds = 0.1;
  }

  void SetUp() override {
    scene_ = std::make_unique<scene::OpticalScene>(TwoTrackers());
    scene_->Install();
    ResetProgramState();
    testing::internal::CaptureStdout();
    EnumerateTrackedDevices(&configs_, nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(configs_.size(), 2u);
  }

  std::string Run(const std::vector<PeerScript>& scripts, std::vector<PeerResult>* results) {
    return PlayController(scripts, results, [&](uint16_t port) {
      limits_.port = port;
      RunContinuousMulticapture(configs_, "auto", limits_);
      return 0;
    }).printed;
  }

  hidsim::ScopedSimulator sim_;
  TemporaryFolder folder_;
  std::unique_ptr<scene::OpticalScene> scene_;
  std::vector<DeviceConfig> configs_;
  ContinuousModeLimits limits_;
};

TEST_F(ContinuousMultiTest, TestWritesFilesThenTheControllerEndsTheMode) {
  struct Case {
    std::string serial;
    std::string baseName;
  };
  for (const Case& c : {Case{"none", "1234ABCD"}, Case{"LAB7", "LAB7"}}) {
    SCOPED_TRACE(c.serial);
    const std::string out = (std::filesystem::path(folder_.path()) / c.serial).string();
    std::filesystem::create_directories(out);
    PeerScript test;
    test.Send(RemoteControlBody(103, {out, c.serial}))
        .Expect(RemoteControlBody(2))
        .Send(RemoteControlBody(104), 1500)
        .Expect(RemoteControlBody(3))
        .Expect(RemoteControlBody(4))
        .ExpectClose();
    PeerScript leave;
    leave.Send(RemoteControlBody(101)).ExpectClose();
    std::vector<PeerResult> results;
    const std::string printed = Run({test, leave}, &results);
    ExpectPassed(results, 2);
    SCOPED_TRACE(printed);
    EXPECT_NE(printed.find("PXCALIB CONTINUOUS MULTICAPTURE MODE\n"), std::string::npos);
    EXPECT_NE(printed.find("Received new test " + out + " , " + c.serial + ".\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(Files(out),
              (std::vector<std::string>{"multicapture_observations_" + c.baseName + "_PX-1001.json",
                                        "multicapture_observations_" + c.baseName + "_PX-1002.json"}));
  }
}

TEST_F(ContinuousMultiTest, MalformedAbortedAndSilentTestsEndOnlyThemselves) {
  const std::string out = folder_.path();
  const std::string refused = Status(kNewTestExpectedText);
  std::vector<PeerScript> scripts(7);
  scripts[0].Send(RemoteControlBody(103, {out})).Expect(refused).ExpectClose();
  scripts[1].Send(RemoteControlBody(103, {out, "none", "x"})).Expect(refused).ExpectClose();
  scripts[2].Send(RemoteControlBody(103, {"../x", "none"})).Expect(refused).ExpectClose();
  scripts[3].Send(RemoteControlBody(103, {out, "../x"})).Expect(refused).ExpectClose();
  scripts[4].Send(RemoteControlBody(102)).ExpectClose();
  // No motion-done message within the shortened limit.
  scripts[5]
      .Send(RemoteControlBody(103, {out, "none"}))
      .Expect(RemoteControlBody(2))
      .Expect(Status(kMotionDoneTimeoutText))
      .ExpectClose();
  scripts[6].Send(RemoteControlBody(101)).ExpectClose();
  std::vector<PeerResult> results;
  const std::string printed = Run(scripts, &results);
  ExpectPassed(results, 7);
  EXPECT_TRUE(Files(out).empty()) << printed;
}

// The single-device mode on one tracker in front of the base. The CAD file is the device's own
// sensor layout moved 1 mm along x, so that a body test's observations show whose model they
// were taken with.
class ContinuousCaptureTest : public testing::Test {
 protected:
  static constexpr double kCadShift = 0.001;

  ContinuousCaptureTest() : folder_("pxcalib_continuous_capture_test") {
    // The motion-done message ends the wait long before; only the silent test shortens it.
    limits_.motionDoneSeconds = 30.0;
    limits_.connectRetrySeconds = 0.1;
    settings_.zeroCalibration = false;
  }

  void SetUp() override {
    const scene::SceneSetup setup = multi_scene::Trackers({"PX-1001"}, 41);
    scene_ = std::make_unique<scene::OpticalScene>(setup);
    scene_->Install();
    ResetProgramState();
    Json::Value root;
    Json::Value& block = root["photonarch_config"];
    for (const room::RoomSensor& sensor : setup.devices[0].sensors) {
      block["channelMap"].append(sensor.id);
      Json::Value point;
      Json::Value normal;
      for (int a = 0; a < 3; ++a) {
        point.append(sensor.position[a] + (a == 0 ? kCadShift : 0.0));
        normal.append(sensor.normal[a]);
      }
      block["modelPoints"].append(point);
      block["modelNormals"].append(normal);
      cadPoints_.push_back({static_cast<float>(point[0].asDouble()),
                            static_cast<float>(point[1].asDouble()),
                            static_cast<float>(point[2].asDouble())});
    }
    cadPath_ = folder_.PathOf("cad.json");
    std::ofstream(cadPath_) << root;
    out_ = folder_.PathOf("out");
    std::filesystem::create_directories(out_);
  }

  // Runs the mode against the scripts; the run's code is the exit code the mode gives.
  CapturedRun Run(const std::vector<PeerScript>& scripts, std::vector<PeerResult>* results) {
    return PlayController(scripts, results, [&](uint16_t port) {
      limits_.port = port;
      return RunContinuousCapture(cadPath_, settings_, "", limits_) ? 0 : 1;
    });
  }

  // Runs the mode through every script, each of which must pass, to its normal end (exit 0).
  CapturedRun RunToTheEnd(const std::vector<PeerScript>& scripts) {
    std::vector<PeerResult> results;
    const CapturedRun run = Run(scripts, &results);
    ExpectPassed(results, scripts.size());
    EXPECT_EQ(run.code, 0) << run.printed;
    return run;
  }

  static PeerScript NewTest(const std::string& folder, const std::string& type) {
    PeerScript script;
    script.Send(RemoteControlBody(103, {folder, type}));
    return script;
  }

  static PeerScript Leave() {
    PeerScript script;
    script.Send(RemoteControlBody(101)).ExpectClose();
    return script;
  }

  hidsim::ScopedSimulator sim_;
  TemporaryFolder folder_;
  std::unique_ptr<scene::OpticalScene> scene_;
  std::vector<Vec3f> cadPoints_;
  std::string cadPath_;
  std::string out_;
  CaptureSettings settings_;
  ContinuousModeLimits limits_;
};

TEST_F(ContinuousCaptureTest, BodyAndImuTestsWriteTheirFilesThenTheControllerEndsTheMode) {
  const std::vector<std::string> done = {RemoteControlBody(3), RemoteControlBody(4)};
  PeerScript body = NewTest(out_, "body");
  body.Expect(RemoteControlBody(2)).Send(RemoteControlBody(104), 1500);
  PeerScript imu = NewTest(out_, "imu");
  imu.Expect(RemoteControlBody(2)).Send(RemoteControlBody(104), 1000);
  for (PeerScript* script : {&body, &imu}) {
    for (const std::string& reply : done) script->Expect(reply);
    script->ExpectClose();
  }
  const CapturedRun run = RunToTheEnd({body, imu, Leave()});
  SCOPED_TRACE(run.printed);
  EXPECT_EQ(run.printed.rfind("PXCALIB CONTINUOUS CAPTURE MODE\n", 0), 0u);
  EXPECT_NE(run.printed.find("Received new test " + out_ + ", body.\n"), std::string::npos);
  EXPECT_NE(run.printed.find("Received new test " + out_ + ", imu.\n"), std::string::npos);
  EXPECT_EQ(Files(out_), (std::vector<std::string>{"calib_observations_1234ABCD_PX-1001.json",
                                                   "imu_observations_PX-1001.json"}));

  // Observations of the held poses, taken with the CAD's sensor model.
  const std::unique_ptr<CPhotonarchObservations> store =
      CPhotonarchObservations::LoadFromFile(out_ + "/calib_observations_1234ABCD_PX-1001.json");
  ASSERT_TRUE(store);
  EXPECT_GE(store->GetObservationCount(), 5u);
  EXPECT_EQ(store->deviceConfig.device_serial_number, "PX-1001");
  const std::vector<Vec3f>& points = store->deviceConfig.photonarch_config.modelPoints;
  ASSERT_EQ(points.size(), cadPoints_.size());
  for (size_t i = 0; i < points.size(); ++i) {
    for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(points[i][a], cadPoints_[i][a]) << i;
  }

  // The IMU recording: the samples of about a second, in time order.
  std::vector<ImuSampleRecord> samples;
  Json::Value root;
  ASSERT_TRUE(ReadImuSamplesFile(out_ + "/imu_observations_PX-1001.json", &samples, &root));
  EXPECT_EQ(root["device_serial_number"].asString(), "PX-1001");
  ASSERT_GE(samples.size(), 10u);
  for (size_t i = 1; i < samples.size(); ++i) EXPECT_GT(samples[i].time, samples[i - 1].time) << i;
}

// A malformed new-test message (one or three payloads, a folder that climbs out) is refused
// and ends only itself: the next test runs. A test type in other capitals is unknown and ends
// the mode as a normal end.
TEST_F(ContinuousCaptureTest, MalformedNewTestsEndOnlyThemselves) {
  const std::string refused = Status(kNewTestExpectedText);
  std::vector<PeerScript> scripts(6);
  scripts[0].Send(RemoteControlBody(103, {out_})).Expect(refused).ExpectClose();
  scripts[1].Send(RemoteControlBody(103, {out_, "imu", "x"})).Expect(refused).ExpectClose();
  scripts[2].Send(RemoteControlBody(103, {out_ + "/../x", "imu"})).Expect(refused).ExpectClose();
  scripts[3].Send(RemoteControlBody(102)).ExpectClose();
  scripts[4] = NewTest(out_, "imu");
  scripts[4]
      .Expect(RemoteControlBody(2))
      .Send(RemoteControlBody(104), 300)
      .Expect(RemoteControlBody(3))
      .Expect(RemoteControlBody(4))
      .ExpectClose();
  scripts[5].Send("103003out003IMU").Expect(Status(kUnknownTestTypeText)).ExpectClose();
  const CapturedRun run = RunToTheEnd(scripts);
  EXPECT_EQ(Files(out_), std::vector<std::string>{"imu_observations_PX-1001.json"});
  EXPECT_FALSE(std::filesystem::exists(folder_.PathOf("x")));
  EXPECT_EQ(run.printed.find("Received new test out, IMU.\n"), run.printed.rfind("Received"));
}

// Each test's folder is made ready before its device starts: a file in its place is refused as
// a failed writeout before the ready message, and the mode goes on; a missing folder is made.
// A test whose file is already there keeps the earlier one under a numbered name.
TEST_F(ContinuousCaptureTest, EachTestsFolderIsMadeAndEarlierFilesAreKept) {
  const std::string taken = folder_.Write("taken", "a file\n");
  const std::string day = folder_.PathOf("new/day");
  std::vector<PeerScript> scripts(4);
  scripts[0] = NewTest(taken, "imu");
  scripts[0].Expect(Status(kWriteoutFailedText)).ExpectClose();
  for (int i : {1, 2}) {
    scripts[i] = NewTest(day, "imu");
    scripts[i]
        .Expect(RemoteControlBody(2))
        .Send(RemoteControlBody(104), 300)
        .Expect(RemoteControlBody(3))
        .Expect(RemoteControlBody(4))
        .ExpectClose();
  }
  scripts[3] = Leave();
  const CapturedRun run = RunToTheEnd(scripts);
  SCOPED_TRACE(run.printed);
  EXPECT_NE(run.printed.find("ERROR:  Cannot write into output folder ( " + taken +
                             " ): Not a directory.\n"),
            std::string::npos);
  EXPECT_NE(run.printed.find("Created output folder ( " + day + " ).\n"), std::string::npos);
  EXPECT_EQ(folder_.Read("taken"), "a file\n");
  EXPECT_EQ(Files(day), (std::vector<std::string>{"imu_observations_PX-1001.json",
                                                  "imu_observations_PX-1001_2.json"}));
}

// An abort, an unexpected message or no motion-done message within the limit ends the test
// without a file; the next connection follows.
TEST_F(ContinuousCaptureTest, AbortedAndSilentTestsEndOnlyThemselves) {
  limits_.motionDoneSeconds = 2.0;
  std::vector<PeerScript> scripts(4);
  scripts[0] = NewTest(out_, "body");
  scripts[0].Expect(RemoteControlBody(2)).Send(RemoteControlBody(102)).ExpectClose();
  scripts[1] = NewTest(out_, "imu");
  scripts[1]
      .Expect(RemoteControlBody(2))
      .Send(RemoteControlBody(103, {out_, "imu"}))
      .Expect(Status(kMotionDoneExpectedText))
      .ExpectClose();
  scripts[2] = NewTest(out_, "body");
  scripts[2].Expect(RemoteControlBody(2)).Expect(Status(kMotionDoneTimeoutText)).ExpectClose();
  scripts[3] = Leave();
  const CapturedRun run = RunToTheEnd(scripts);
  EXPECT_TRUE(Files(out_).empty()) << run.printed;
}

// A body test waits for two bases where the room has one: only the controller can end the
// wait. An abort and a closed connection end the test, the leave message ends the mode.
TEST_F(ContinuousCaptureTest, ControllerEndsTheWaitForTheBases) {
  settings_.numBases = 2;
  std::vector<PeerScript> scripts(3);
  scripts[0] = NewTest(out_, "body");
  scripts[0].Send(RemoteControlBody(102), 300).ExpectClose();
  scripts[1] = NewTest(out_, "body");
  scripts[1].Close();
  scripts[2] = NewTest(out_, "body");
  scripts[2].Send(RemoteControlBody(101), 300).ExpectClose();
  const CapturedRun run = RunToTheEnd(scripts);
  EXPECT_TRUE(Files(out_).empty()) << run.printed;
}

// Without a listener the mode keeps trying, with a pause after each failed attempt: never more
// attempts than the pauses that fit into the time it tried.
TEST_F(ContinuousCaptureTest, FailedConnectsArePaced) {
  limits_.connectRetrySeconds = 0.2;
  // A free port below the range that connecting sockets take theirs from, so that the program
  // cannot connect to itself while nobody listens.
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> below(20000, 32000);
  for (int attempt = 0; attempt < 50 && limits_.port == kRemoteControlPort; ++attempt) {
    const uint16_t port = static_cast<uint16_t>(below(rng));
    if (ScriptedPeer(port, peers::Framing::kRemoteControl).ok()) limits_.port = port;
  }
  ASSERT_NE(limits_.port, kRemoteControlPort);
  PeerResult result;
  std::thread controller([&] {
    // The scenario, not a wait for a result: the controller starts a second late.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ScriptedPeer peer(limits_.port, peers::Framing::kRemoteControl);
    peer.SetStepLimit(20000);
    peer.Start(Leave());
    result = peer.Finish(30000);
  });
  const auto start = std::chrono::steady_clock::now();
  const CapturedRun run = RunCapturingStdout(
      [&] { return RunContinuousCapture(cadPath_, settings_, "", limits_) ? 0 : 1; });
  const std::chrono::duration<double> tried = std::chrono::steady_clock::now() - start;
  controller.join();
  EXPECT_TRUE(result.passed) << result.failure;
  EXPECT_EQ(run.code, 0);
  size_t failed = 0;
  const std::string line = "ERROR:  Could not connect socket, error code = -1.\n";
  for (size_t at = run.printed.find(line); at != std::string::npos;
       at = run.printed.find(line, at + 1)) {
    ++failed;
  }
  EXPECT_GE(failed, 1u) << run.printed;
  EXPECT_LE(failed, static_cast<size_t>(tried.count() / limits_.connectRetrySeconds) + 1)
      << run.printed;
}

// A CAD file that cannot be read ends "/bodycal ... /continuousmode" with 1 before any
// connection.
TEST_F(ContinuousCaptureTest, UnreadableCadFileExitsOne) {
  const std::string empty = folder_.PathOf("empty.json");
  std::ofstream(empty).close();
  for (const std::string& cad : {folder_.PathOf("missing.json"), empty}) {
    SCOPED_TRACE(cad);
    const CapturedRun run = RunPxcalib({"/bodycal", cad, "1", "1", "/continuousmode"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.printed.find("ERROR:  Could not read tracked device CAD/reference file \"" +
                               cad + "\": "),
              std::string::npos)
        << run.printed;
    EXPECT_EQ(run.printed.find("PXCALIB CONTINUOUS CAPTURE MODE"), std::string::npos);
  }
}

}  // namespace pxcalib_continuous_test
}  // namespace corvan
