// The controller and haptic commands and battery, run through the console's body against a
// receiver and a tracked device with a wired controller of its own.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "photonarch_console/console_program_test.h"
#include "photonarch_console/photonarch_console_test_peer.h"
#include "testing/hidsim/controller_packets.h"

namespace corvan {
namespace controller_commands_test {

using hidsim::Bytes;
using hidsim::Fn;

constexpr double kWaitSeconds = 20.0;  // generous, for sanitizer builds on a loaded machine
constexpr uint8_t kHapticCommand = 0x8F;

// {on µs, off µs, repeat, strength}.
using Haptic = std::tuple<int, int, int, int>;

class ControllerCommandsTest : public ConsoleProgramTest {
 protected:
  // The wired device: product 0x2012 carries its controller on an interface of its own.
  void AddWiredController() {
    hidsim::TrackedDeviceOptions options;
    options.product_id = 0x2012;
    options.serial = "PX-1401";
    const hidsim::DeviceId id = AddTracker(options);
    controllerPath_ = hidsim::PathsOf(id)[hidsim::TrackedDevice::kControllerInterface];
  }
  void AddLinkedReceiver() {
    hidsim::ReceiverOptions options;
    options.serial = "RCV-1402";
    receiver_ = AddReceiver(options, &receiverPath_);
  }

  // The controller commands with `code` that reached the interface: the first `bytes` bytes
  // after the report id, code and length.
  static std::vector<Bytes> Commands(const std::string& path, uint8_t code, size_t bytes) {
    std::vector<Bytes> commands;
    for (const hidsim::CallRecord& call : hidsim::Journal(Fn::kSetFeature, path)) {
      if (call.result >= 0 && call.bytes.size() >= 3 + bytes && call.bytes[1] == code) {
        commands.emplace_back(call.bytes.begin() + 3, call.bytes.begin() + 3 + bytes);
      }
    }
    return commands;
  }
  static std::vector<Haptic> Haptics(const std::string& path) {
    std::vector<Haptic> haptics;
    for (const Bytes& b : Commands(path, kHapticCommand, 8)) {
      EXPECT_EQ(b[0], 0);  // the actuator
      haptics.emplace_back(b[1] | b[2] << 8, b[3] | b[4] << 8, b[5] | b[6] << 8, b[7]);
    }
    return haptics;
  }

  // Types `line` at each new prompt until the output holds `text`: the device's report reaches
  // the console in its own time.
  static bool AskUntilPrinted(ConsoleSession* session, const std::string& line,
                              const std::string& text) {
    int prompts = 0;
    return WaitUntil(
        [&] {
          const std::string out = session->Out();
          if (out.find(text) != std::string::npos) return true;
          const int now = Count(out, "px> ");
          if (now > prompts) {
            prompts = now;
            session->Feed(line + "\n");
          }
          return false;
        },
        kWaitSeconds);
  }

  std::string controllerPath_;
  std::string receiverPath_;
  std::shared_ptr<hidsim::ReceiverDevice> receiver_;
};

TEST_F(ControllerCommandsTest, HapticRequestsReachTheControllerFirst) {
  struct Case {
    const char* line;
    Haptic sent;
  };
  const Case kCases[] = {
      {"haptic", {2000, 0, 1, 255}},
      {"haptic 1000 5000 0", {1000, 0, 1, 255}},  // a repeat of 0 or 1 drops the interval
      {"haptic 1000 5000 3", {1000, 5000, 3, 255}},
      {"haptic 70000 0x10005 2 0x1FF", {4464, 5, 2, 255}},  // cut to 16 and 8 bits
      {"haptic2", {3999, 6001, 50, 255}},
      {"haptic2 10 0", {3999, 3999, 1, 255}},  // no duration: one pulse
      {"haptic2 0", {0, 0, 0, 255}},
      {"haptic2 100 500 0", {0, 0, 0, 255}},
      {"haptic2 5000 1", {150, 150, 3, 255}},          // frequency clamped to 3333.3333 Hz
      {"haptic2 15 2000 50", {2039, 63495, 30, 255}},  // ... and to 15.259022 Hz
      {"haptic2 1000 1000", {500, 500, 1000, 255}},
      {"haptic2 100 500 100 7", {3999, 6001, 50, 7}},
  };
  std::vector<std::string> lines;
  std::vector<Haptic> expected;
  for (const Case& c : kCases) {
    lines.push_back(c.line);
    expected.push_back(c.sent);
  }
  // The receiver sends them to its linked controller.
  AddLinkedReceiver();
  EXPECT_EQ(Replies(lines, {"/serial", "RCV-1402"}), std::vector<std::string>(lines.size()));
  EXPECT_EQ(Haptics(receiverPath_), expected);

  // A wired controller takes them on its own interface; the device's IMU interface gets none.
  hidsim::Reset();
  hidsim::SetStrict(true);
  AddWiredController();
  EXPECT_EQ(Replies(lines), std::vector<std::string>(lines.size()));
  EXPECT_EQ(Haptics(controllerPath_), expected);
  EXPECT_TRUE(Haptics(imuPath_).empty());
}

// The first typed line finds the device open however long opening it takes.
TEST_F(ControllerCommandsTest, TheFirstLineWaitsForASlowOpen) {
  AddLinkedReceiver();
  hidsim::DelayCalls(Fn::kOpen, receiverPath_, 0.3, 1);
  EXPECT_EQ(Replies({"haptic"}, {"/serial", "RCV-1402"}), std::vector<std::string>(1));
  EXPECT_EQ(Haptics(receiverPath_), std::vector<Haptic>{Haptic(2000, 0, 1, 255)});
}

TEST_F(ControllerCommandsTest, ReceiverFirstCommandsGoToTheReceiversDevice) {
  AddLinkedReceiver();
  EXPECT_EQ(Replies({"identifycontroller", "trackpaddebug off", "trackpaddebug Off",
                     "trackpaddebug", "trackpadcalibrate", "capsensecalibrate"},
                    {"/serial", "RCV-1402"}),
            std::vector<std::string>(6));
  EXPECT_EQ(Haptics(receiverPath_), std::vector<Haptic>(50, Haptic{500, 0, 1, 255}));
  // Only the exact word switches debugging off. The length byte of this command is 0.
  EXPECT_EQ(Commands(receiverPath_, 0xA8, 2),
            (std::vector<Bytes>{{0, 0xFF}, {1, 0xFF}, {1, 0xFF}}));
  EXPECT_EQ(Commands(receiverPath_, 0xA7, 0).size(), 1u);
  EXPECT_EQ(Commands(receiverPath_, 0xB2, 0).size(), 1u);
  EXPECT_EQ(hidsim::Journal(Fn::kOpen, receiverPath_).size(), 1u);  // never reconnected

  // A wired device with a controller of its own takes them there.
  hidsim::Reset();
  hidsim::SetStrict(true);
  AddWiredController();
  EXPECT_EQ(Replies({"identifycontroller"}), std::vector<std::string>(1));
  EXPECT_EQ(Haptics(controllerPath_).size(), 50u);
}

TEST_F(ControllerCommandsTest, AFailedCalibrationSelectsTheDeviceAgain) {
  // Without a receiver or a controller the IMU thread refuses the calibrations.
  AddTracker("PX-1403", SensorConfig(6));
  const std::vector<std::string> replies =
      Replies({"trackpadcalibrate", "capsensecalibrate", "trackpaddebug", "imu"});
  const std::string selected_again = "Attached photonarch receiver devices: 2\n\tPX-1403\n\n";
  EXPECT_EQ(replies,
            (std::vector<std::string>{selected_again, selected_again, selected_again, "imu: 1\n"}));
  EXPECT_EQ(hidsim::Journal(Fn::kOpen, imuPath_).size(), 4u);
}

TEST_F(ControllerCommandsTest, BatteryShowsTheLastReport) {
  AddWiredController();
  ConsoleSession session({}, Quick());
  ASSERT_TRUE(session.WaitForOutput("px> ", 1, kWaitSeconds));
  session.Feed("battery\n");
  ASSERT_TRUE(
      session.WaitForOutput("battery status not provided by device\npx> ", 1, kWaitSeconds));
  // Half full and charging: bit 7 and 50 percent.
  tracker_->FeedControllerPacket(hidsim::EncodeBatteryPacket(0x80 | 50));
  EXPECT_TRUE(AskUntilPrinted(&session, "battery", "battery (charging): 50\n")) << session.Out();
  tracker_->FeedControllerPacket(hidsim::EncodeBatteryPacket(20));
  EXPECT_TRUE(AskUntilPrinted(&session, "battery", "battery (not charging): 20\n"))
      << session.Out();
  session.Feed("quit\n");
  EXPECT_EQ(session.WaitForExit(kWaitSeconds), 0);
}

TEST_F(ControllerCommandsTest, OutputSwitchesAndEventRates) {
  AddTracker("PX-1404", SensorConfig(6));
  EXPECT_EQ(Replies({"event", "event", "button", "eventmask 3", "eventrate", "eventrate 2",
                     "eventrate 8", "eventrate -1"}),
            (std::vector<std::string>{"event: 1\n", "event: 0\n", "button: 1\n", "",
                                      "Usage: eventrate [event ID]\n", "0.00 Hz\n", "-1.00 Hz\n",
                                      "-1.00 Hz\n"}));

  CPhotonarchConsole console(Quick());
  PhotonarchConsoleTestPeer peer(&console);
  struct Case {
    const char* line;
    uint32_t mask;
  };
  for (const Case& c : {Case{"eventmask 0x10", 0x10}, Case{"eventmask", 255},
                        Case{"eventmask 0", 0}, Case{"eventmask x", 0}}) {
    SCOPED_TRACE(c.line);
    EXPECT_TRUE(peer.Command(c.line));
    EXPECT_EQ(peer.auxEventMask(), c.mask);
  }
}

}  // namespace controller_commands_test
}  // namespace corvan
