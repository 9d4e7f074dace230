// Continuous mode against a scripted test controller on a free port: one scripted connection
// after another, the program's side run in-process on a scene of two trackers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvanlib/config/device_config.h"
#include "pxcalib/driver/continuous_mode.h"
#include "pxcalib/driver/program_state.h"
#include "pxcalib/driver/tracked_device_selection.h"
#include "pxcalib/multi_device_scene.h"
#include "testing/hidsim/hidsim.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/peers/scripted_peer.h"
#include "testing/peers/wire_frames.h"
#include "testing/scene/optical_scene.h"
#include "testing/support/captured_run.h"
#include "testing/support/temporary_folder.h"

namespace corvan {
namespace {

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

  // Plays the scripts one connection each, every one on the first one's port, and runs the
  // mode until it ends. The transcripts come back in `results`.
  std::string Run(const std::vector<PeerScript>& scripts, std::vector<PeerResult>* results) {
    auto first = std::make_unique<ScriptedPeer>(0, peers::Framing::kRemoteControl);
    EXPECT_TRUE(first->ok());
    limits_.port = first->port();
    std::thread controller([&, peer = std::move(first)]() mutable {
      for (size_t i = 0; i < scripts.size(); ++i) {
        if (!peer) peer = std::make_unique<ScriptedPeer>(limits_.port, peers::Framing::kRemoteControl);
        peer->SetStepLimit(20000);
        peer->Start(scripts[i]);
        results->push_back(peer->Finish(30000));
        peer.reset();
      }
    });
    const CapturedRun run = RunCapturingStdout([&] {
      RunContinuousMulticapture(configs_, "auto", limits_);
      return 0;
    });
    controller.join();
    return run.printed;
  }

  static void ExpectPassed(const std::vector<PeerResult>& results, size_t count) {
    ASSERT_EQ(results.size(), count);
    for (const PeerResult& result : results) EXPECT_TRUE(result.passed) << result.failure;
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

}  // namespace
}  // namespace corvan
