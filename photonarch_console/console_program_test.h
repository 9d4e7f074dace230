#pragma once

// Whole runs of the console's body against simulated devices, in this process: the fixture the
// program's tests share.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "photonarch_console/console_test_support.h"
#include "testing/support/message_capture.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/receiver_device.h"
#include "testing/hidsim/tracked_device.h"

namespace corvan {

// A configuration of `sensors` sensors in a row, with the attached-device id when given.
inline std::string SensorConfig(int sensors, const std::string& attached_id = "") {
  std::string points, normals, map;
  for (int i = 0; i < sensors; ++i) {
    const std::string sep = i == 0 ? "" : ",";
    map += sep + std::to_string(i);
    points += sep + "[0.0" + std::to_string(i) + ",0,0]";
    normals += sep + "[0,0,1]";
  }
  std::string json = R"({"device_class":"generic_tracker")";
  if (!attached_id.empty()) json += R"(,"attached_device_id":")" + attached_id + "\"";
  return json + R"(,"photonarch_config":{"channelMap":[)" + map + R"(],"modelPoints":[)" + points +
         R"(],"modelNormals":[)" + normals + "]}}";
}

inline std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += arg + " ";
  return text;
}

class ConsoleProgramTest : public ::testing::Test {
 protected:
  static ConsoleOptions Quick() { return QuickConsoleOptions(); }
  static ConsoleRunResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    return RunConsoleOnce(args, input, Quick());
  }

  // A tracked device without its IMU stream; it becomes tracker_.
  hidsim::DeviceId AddTracker(hidsim::TrackedDeviceOptions options) {
    options.imu_rate_hz = 0;
    tracker_ = std::make_shared<hidsim::TrackedDevice>(options);
    const hidsim::DeviceId id = hidsim::AddDevice(tracker_);
    imuPath_ = hidsim::PathsOf(id)[0];
    return id;
  }
  hidsim::DeviceId AddTracker(const std::string& serial,
                              std::optional<std::string> config = std::string()) {
    hidsim::TrackedDeviceOptions options;
    options.serial = serial;
    options.config_json = std::move(config);
    return AddTracker(options);
  }
  // A receiver without an IMU stream; *path (may be null) gets its interface's path.
  std::shared_ptr<hidsim::ReceiverDevice> AddReceiver(hidsim::ReceiverOptions options,
                                                      std::string* path = nullptr) {
    options.imu_rate_hz = 0;
    auto receiver = std::make_shared<hidsim::ReceiverDevice>(options);
    const std::string added = hidsim::PathsOf(hidsim::AddDevice(receiver))[0];
    if (path != nullptr) *path = added;
    return receiver;
  }

  // Runs the console on the device that `args` select, with `lines` typed at the prompt and
  // then "quit": what each line printed, in order (the prompts taken out).
  std::vector<std::string> Replies(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& args = {}) {
    std::string input;
    for (const std::string& line : lines) input += line + "\n";
    const ConsoleRunResult run = Run(args, input + "quit\n");
    EXPECT_EQ(run.exitCode, 0);
    // One piece after each prompt; the last follows the prompt that read "quit".
    std::vector<std::string> replies;
    const std::string prompt = "px> ";
    const std::string out = FromPrompt(run.out);
    for (size_t at = out.find(prompt); at != std::string::npos;) {
      const size_t from = at + prompt.size();
      at = out.find(prompt, from);
      replies.push_back(out.substr(from, at == std::string::npos ? at : at - from));
    }
    if (!replies.empty()) replies.pop_back();
    EXPECT_EQ(replies.size(), lines.size()) << run.out;
    replies.resize(lines.size());
    return replies;
  }

  // The lines of `out` from the prompt's first "px> " on.
  static std::string FromPrompt(const std::string& out) {
    const size_t at = out.find("px> ");
    return at == std::string::npos ? "" : out.substr(at);
  }
  static int Count(const std::string& text, const std::string& part) {
    return ConsoleSession::Count(text, part);
  }

  hidsim::ScopedSimulator sim_;  // strict: every handle closed at the end
  // The library's messages (MessagePrintf) come apart from the console's own output: the report
  // threads write theirs whenever they have something to say.
  MessageCapture messages_;
  std::shared_ptr<hidsim::TrackedDevice> tracker_;
  std::string imuPath_;
};

}  // namespace corvan
