// The remote-controlled multi-device test on sources whose queues the test fills, against a
// scripted controller on a free port: the failures before the ready message, and the pacing of
// connects while no controller listens.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pxcalib/driver/continuous_mode.h"
#include "pxcalib/driver/program_state.h"
#include "pxcalib/solvers/observation_test_support.h"
#include "testing/peers/loopback_listener.h"
#include "testing/peers/scripted_peer.h"
#include "testing/peers/wire_frames.h"
#include "testing/support/captured_run.h"
#include "testing/support/fake_photonarch_source.h"
#include "testing/support/temporary_folder.h"

namespace corvan {
namespace multi_capture_remote_test {

using peers::Framing;
using peers::PeerResult;
using peers::PeerScript;
using peers::RemoteControlBody;
using peers::ScriptedPeer;

std::string Status(const std::string& text) { return RemoteControlBody(1, {text}); }

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class MultiCaptureRemoteTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    ASSERT_TRUE(folder_.ok());
    for (const char* serial : {"PX-1001", "PX-1002"}) {
      DeviceConfig config = observation_test::ConfigOf(observation_test::DomeSensors(0.1));
      config.device_serial_number = serial;
      configs_.push_back(config);
    }
    limits_.multiSyncSeconds = 0.3;
    limits_.multiMotionDoneSeconds = 3.0;
  }

  // Sources that connect as `connects` says and never decode a base.
  PhotonarchSourceFactory Silent(bool connects) const {
    return [connects](const std::string&, const std::string&, DisambiguationOptions*) {
      auto source = std::make_unique<FakePhotonarchSource>();
      source->connects = connects;
      return std::unique_ptr<IPhotonarchSource>(std::move(source));
    };
  }

  // The mode until it ends, with `script` on the first connection and a leave message on the
  // second; the two transcripts in *results.
  std::string Run(const PeerScript& script, const PhotonarchSourceFactory& factory,
                  std::vector<PeerResult>* results) {
    auto peer = std::make_unique<ScriptedPeer>(0, Framing::kRemoteControl);
    EXPECT_TRUE(peer->ok());
    limits_.port = peer->port();
    std::thread controller([&] {
      PeerScript leave;
      leave.Send(RemoteControlBody(101)).ExpectClose();
      for (const PeerScript* each : {&script, static_cast<const PeerScript*>(&leave)}) {
        if (!peer) peer = std::make_unique<ScriptedPeer>(limits_.port, Framing::kRemoteControl);
        peer->SetStepLimit(20000);
        peer->Start(*each);
        results->push_back(peer->Finish(30000));
        peer.reset();
      }
    });
    const CapturedRun run = RunCapturingStdout([&] {
      RunContinuousMulticapture(configs_, "auto", limits_, factory);
      return 0;
    });
    controller.join();
    return run.printed;
  }

  std::vector<DeviceConfig> configs_;
  ContinuousModeLimits limits_;
  TemporaryFolder folder_{"multi_capture_remote_test"};
};

// A test whose devices cannot start or never meet a base ends with its status; the next
// connection is served.
TEST_F(MultiCaptureRemoteTest, DevicesThatCannotCaptureEndOnlyTheTest) {
  struct Case {
    bool connects;
    std::string status;
  };
  for (const Case& c : {Case{false, "device detect/start failed"},
                        Case{true, "basestation detect/start failed"}}) {
    SCOPED_TRACE(c.status);
    PeerScript test;
    test.Send(RemoteControlBody(103, {folder_.path(), "none"}))
        .Expect(Status(c.status))
        .ExpectClose();
    std::vector<PeerResult> results;
    const std::string printed = Run(test, Silent(c.connects), &results);
    ASSERT_EQ(results.size(), 2u);
    for (const PeerResult& result : results) EXPECT_TRUE(result.passed) << result.failure;
    EXPECT_EQ(Count(printed, "ERROR:  Basestation synchronization timed out.\n"),
              c.connects ? 1u : 0u)
        << printed;
  }
}

// While no controller listens, connects are paced: a handful of error lines, not a flood.
TEST_F(MultiCaptureRemoteTest, ConnectsWithoutAListenerArePaced) {
  // Held bound, so that no one else takes the port while the mode finds no listener there.
  auto refusing = std::make_unique<peers::CRefusingPort>();
  ASSERT_TRUE(refusing->ok());
  const uint16_t port = refusing->port();
  limits_.port = port;
  PeerResult result;
  std::thread controller([&] {
    // The scenario itself: nearly two seconds without a listener, then one that ends the mode.
    std::this_thread::sleep_for(std::chrono::milliseconds(1750));
    refusing.reset();
    ScriptedPeer peer(port, Framing::kRemoteControl);
    PeerScript leave;
    leave.Send(RemoteControlBody(101)).ExpectClose();
    peer.SetStepLimit(20000);
    peer.Start(leave);
    result = peer.Finish(30000);
  });
  const CapturedRun run = RunCapturingStdout([&] {
    RunContinuousMulticapture(configs_, "auto", limits_, Silent(true));
    return 0;
  });
  controller.join();
  EXPECT_TRUE(result.passed) << result.failure;
  const size_t lines = Count(run.printed, "ERROR:  Could not connect socket");
  EXPECT_GE(lines, 1u) << run.printed;
  EXPECT_LE(lines, 5u) << run.printed;
}

}  // namespace multi_capture_remote_test
}  // namespace corvan
