// One polling thread serves every device: whatever one device does wrong, another device's
// stream must go on. Each test streams a tracker at 1 kHz through the polling thread while a
// second device misbehaves, and counts the tracker's samples over a second of its own clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/device_connection.h"
#include "corvanlib/devices/device_registry.h"
#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/usb_polling_thread.h"
#include "corvanlib/platform/host_clock.h"
#include "corvanlib/platform/thread_utils.h"
#include "testing/support/message_capture.h"
#include "testing/support/recording_listener.h"
#include "testing/support/wait_until.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/receiver_device.h"
#include "testing/hidsim/tracked_device.h"
#include "testing/hidsim/user_data_builder.h"

namespace corvan {
namespace device_isolation_test {

// Bounded waits: generous, since a loaded machine (or a sanitizer) slows everything down.
constexpr double kWaitSeconds = 10.0;
// A hidraw queue holds 64 reports: a pass that keeps the thread for longer than 64 ms loses
// samples of a 1 kHz stream. 900 of 1000 leaves room for a loaded machine, not for a stall.
constexpr size_t kFewestSamplesPerSecond = 900;

double NewestSampleTime(RecordingListener* listener) {
  const std::vector<ListenerCall> samples = listener->Named("OnImuSample");
  return samples.empty() ? 0.0 : samples.back().args[0];
}

// The samples that `listener` gets over one second of device time from `start`.
size_t SamplesInNextSecondFrom(RecordingListener* listener, double start) {
  if (!WaitUntil([&] { return NewestSampleTime(listener) >= start + 1.0; }, kWaitSeconds)) return 0;
  size_t count = 0;
  for (const ListenerCall& sample : listener->Named("OnImuSample")) {
    count += sample.args[0] > start && sample.args[0] <= start + 1.0;
  }
  return count;
}

// ... over the next second, counted from the newest sample it has now.
size_t SamplesInNextSecond(RecordingListener* listener) {
  return SamplesInNextSecondFrom(listener, NewestSampleTime(listener));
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
  const size_t tries = CountOf(
      text, "ISO-RANGE-A: Unable to fetch gyro/accelerometer range modes from the device\n");
  EXPECT_GE(tries, 1u);
  EXPECT_LE(tries, 2u);
  EXPECT_TRUE(failing_listener.Named("OnImuSample").empty());
}

// A lookup asks a silent receiver whether its link is alive: a USB send that the receiver may
// take its time over. Neither the registry's locks nor the receiver's handle may hold the
// polling thread meanwhile, which needs them for every open and every read.
TEST_F(DeviceIsolationTest, ALookupWaitingForASlowReceiverStallsNoOtherDevice) {
  hidsim::ReceiverOptions receiver_options;
  receiver_options.serial = "ISO-RCV";
  receiver_options.linked = false;  // it takes the link check
  receiver_options.imu_rate_hz = 0.0;
  const hidsim::DeviceId receiver_id =
      hidsim::AddDevice(std::make_shared<hidsim::ReceiverDevice>(receiver_options));
  const std::string receiver_path = hidsim::PathsOf(receiver_id).at(0);
  AddTracker("ISO-LOOKUP-B");
  // The second tracker fails its first open; a device-change notice opens it later.
  const std::string opening_path = AddTracker("ISO-LOOKUP-C");
  hidsim::FailNext(hidsim::Fn::kOpen, opening_path, 1);

  SharedDeviceEntry* receiver = DeviceRegistry_FindEntry("ISO-RCV", false);
  ASSERT_NE(receiver, nullptr);
  receiver->Acquire();
  RecordingListener streaming_listener;
  auto streaming = Stream("ISO-LOOKUP-B", &streaming_listener);
  DeviceConnection opening("ISO-LOOKUP-C");
  ASSERT_TRUE(opening.Connect());
  ASSERT_FALSE(opening.Entry()->imuThread->device.IsOpen());
  ASSERT_TRUE(receiver->imuThread->device.IsOpen());
  UsbThread_WaitForPassEnd();  // the receiver's open sequence is over
  // The receiver's last link check (at its open) is old enough to be made again.
  Thread_Sleep(150);

  hidsim::Fault slow;
  slow.fn = hidsim::Fn::kSetFeature;
  slow.action = hidsim::Fault::Action::kDelay;
  slow.path = receiver_path;
  slow.report_id = 255;
  slow.delay_seconds = 0.5;
  hidsim::InjectFault(slow);
  hidsim::ClearJournal();
  const double start = NewestSampleTime(&streaming_listener);
  std::thread looking([] { DeviceRegistry_FindEntry("ISO-RCV", false); });
  NotifyUsbDeviceChange();
  ASSERT_TRUE(WaitUntil([&] { return opening.Entry()->imuThread->device.IsOpen(); }, kWaitSeconds));
  looking.join();

  // The lookup did send the link check, and took its time.
  const std::vector<hidsim::CallRecord> sent =
      hidsim::Journal(hidsim::Fn::kSetFeature, receiver_path);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().bytes.at(1), 0x8C);
  EXPECT_GE(SamplesInNextSecondFrom(&streaming_listener, start), kFewestSamplesPerSecond);
  receiver->Release();
}

// A device's user-data image is read at its open, on the polling thread: a header region of
// some 22 KiB, whose CRC does not match, would take a third of a second.
TEST_F(DeviceIsolationTest, ALongUserDataImageStallsNoOtherDevice) {
  hidsim::TrackedDeviceOptions options;
  options.serial = "ISO-IMAGE-A";
  options.imu_rate_hz = 0.0;
  auto model = std::make_shared<hidsim::TrackedDevice>(options);
  const hidsim::DeviceId id = hidsim::AddDevice(model);
  std::vector<hidsim::UserDataFile> files(1000);
  for (size_t i = 0; i < files.size(); ++i) files[i].name = "file" + std::to_string(i);
  hidsim::Bytes image = hidsim::BuildUserDataImage(files, 1);
  image[30] ^= 0xFF;  // in the directory: the header's CRC no longer matches
  model->SetUserDataArea(image, 0x10000);
  AttachedHid_Refresh(false);
  AddTracker("ISO-IMAGE-B");

  RecordingListener streaming_listener;
  auto streaming = Stream("ISO-IMAGE-B", &streaming_listener);
  const double start = NewestSampleTime(&streaming_listener);
  hidsim::ClearJournal();
  DeviceConnection opening("ISO-IMAGE-A");
  ASSERT_TRUE(opening.Connect());
  ASSERT_TRUE(WaitUntil([&] { return opening.Entry()->IsReady(); }, kWaitSeconds));
  UsbThread_WaitForPassEnd();  // the open sequence runs in the pass that opened the device
  EXPECT_GE(SamplesInNextSecondFrom(&streaming_listener, start), kFewestSamplesPerSecond);
  EXPECT_FALSE(opening.Entry()->imuThread->GetUserDataImage(nullptr));
  // The read did start.
  EXPECT_FALSE(hidsim::Journal(hidsim::Fn::kGetFeature, hidsim::PathsOf(id).at(0)).empty());
}

}  // namespace device_isolation_test
}  // namespace corvan
