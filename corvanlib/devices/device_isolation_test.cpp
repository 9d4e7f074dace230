// One polling thread serves every device: whatever one device does wrong, another device's
// stream must go on. Each test streams a tracker at 1 kHz through the polling thread while a
// second device misbehaves, and counts the tracker's samples over a second of its own clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/device_connection.h"
#include "corvanlib/platform/host_clock.h"
#include "corvanlib/platform/thread_utils.h"
#include "testing/devices/message_capture.h"
#include "testing/devices/recording_listener.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/tracked_device.h"

namespace corvan {
namespace {

// Bounded waits: generous, since a loaded machine (or a sanitizer) slows everything down.
constexpr double kWaitSeconds = 10.0;
// A hidraw queue holds 64 reports: a pass that keeps the thread for longer than 64 ms loses
// samples of a 1 kHz stream. 900 of 1000 leaves room for a loaded machine, not for a stall.
constexpr size_t kFewestSamplesPerSecond = 900;

bool WaitFor(const std::function<bool()>& done, double seconds) {
  const double until = HostClock_GetSeconds() + seconds;
  while (!done()) {
    if (HostClock_GetSeconds() > until) return false;
    Thread_Sleep(1);
  }
  return true;
}

double NewestSampleTime(RecordingListener* listener) {
  const std::vector<ListenerCall> samples = listener->Named("OnImuSample");
  return samples.empty() ? 0.0 : samples.back().args[0];
}

// The samples that `listener` gets over the next second of device time, counted from the
// newest it has now.
size_t SamplesInNextSecond(RecordingListener* listener) {
  const double start = NewestSampleTime(listener);
  if (!WaitFor([&] { return NewestSampleTime(listener) >= start + 1.0; }, kWaitSeconds)) return 0;
  size_t count = 0;
  for (const ListenerCall& sample : listener->Named("OnImuSample")) {
    count += sample.args[0] > start && sample.args[0] <= start + 1.0;
  }
  return count;
}

size_t CountOf(const std::string& text, const std::string& line) {
  size_t count = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
    ++count;
  }
  return count;
}

class DeviceIsolationTest : public ::testing::Test {
 protected:
  // A wired tracker streaming IMU samples at 1 kHz; returns the path of its IMU interface.
  std::string AddTracker(hidsim::TrackedDeviceOptions options) {
    options.imu_rate_hz = 1000.0;
    const hidsim::DeviceId id = hidsim::AddDevice(std::make_shared<hidsim::TrackedDevice>(options));
    AttachedHid_Refresh(false);
    return hidsim::PathsOf(id).at(0);
  }
  std::string AddTracker(const std::string& serial) {
    hidsim::TrackedDeviceOptions options;
    options.serial = serial;
    return AddTracker(options);
  }

  // Connects to `serial` with `listener` and waits for its first sample.
  std::unique_ptr<DeviceConnection> Stream(const std::string& serial, RecordingListener* listener) {
    auto connection = std::make_unique<DeviceConnection>(serial);
    connection->SetImuCallback(listener);
    EXPECT_TRUE(connection->Connect());
    EXPECT_TRUE(listener->WaitForCount("OnImuSample", 1, kWaitSeconds));
    return connection;
  }

  hidsim::ScopedSimulator sim_;
  MessageCapture messages_;
};

TEST_F(DeviceIsolationTest, RangeModesThatNeverComeStallNoOtherDevice) {
  const std::string failing_path = AddTracker("ISO-RANGE-A");
  hidsim::Fault fault;
  fault.fn = hidsim::Fn::kGetFeature;
  fault.path = failing_path;
  fault.report_id = 1;
  fault.times = hidsim::kForever;
  hidsim::InjectFault(fault);
  AddTracker("ISO-RANGE-B");

  RecordingListener failing_listener;
  DeviceConnection failing("ISO-RANGE-A");
  failing.SetImuCallback(&failing_listener);
  ASSERT_TRUE(failing.Connect());
  RecordingListener streaming_listener;
  auto streaming = Stream("ISO-RANGE-B", &streaming_listener);
  messages_.Take();

  EXPECT_GE(SamplesInNextSecond(&streaming_listener), kFewestSamplesPerSecond);
  // The failing device is asked again after a pause, not at every report, and says so once
  // per try.
  const std::string text = messages_.Take();
  const size_t tries =
      CountOf(text, "ISO-RANGE-A: Unable to fetch gyro/accelerometer range modes from the device\n");
  EXPECT_GE(tries, 1u);
  EXPECT_LE(tries, 2u);
  EXPECT_TRUE(failing_listener.Named("OnImuSample").empty());
}

}  // namespace
}  // namespace corvan
