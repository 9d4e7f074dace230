// One polling thread serves every device: whatever one device does wrong, another device's
// stream must go on. Each test streams a tracker at 1 kHz through the polling thread while a
// second device misbehaves, and reads in the simulator's journal what the polling thread did
// between its reads of the tracker. Samples counted over a second depend on the host's load as
// much as on the code; what the thread did between two reads depends on the code alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/device_connection.h"
#include "corvanlib/devices/device_registry.h"
#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/usb_poller.h"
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
// A hidraw queue holds 64 reports. A feature report is a control transfer, at least one 1 ms
// frame of the bus on a real device: a pass that makes 64 of them keeps the polling thread from
// a 1 kHz device until its queue is full, however fast the host. The simulator answers at
// once, and a loaded host makes fewer transfers in a time-bounded pass, never more.
constexpr size_t kHidrawQueueReports = 64;

bool IsReadOf(const hidsim::CallRecord& call, const std::string& path) {
  return call.fn == hidsim::Fn::kRead && call.path == path;
}

// The thread that read `path` first: the polling thread, when `path` streams.
std::thread::id ReaderOf(const std::vector<hidsim::CallRecord>& journal, const std::string& path) {
  for (const hidsim::CallRecord& call : journal) {
    if (IsReadOf(call, path)) return call.thread;
  }
  return {};
}

// The most feature-report transfers, with any device, that the polling thread made in a row
// between two reads of `streaming_path` once it streamed: the longest it kept away from the
// streaming device, in transfers. 0 when nothing read `streaming_path`.
size_t LongestHoldInTransfers(const std::vector<hidsim::CallRecord>& journal,
                              const std::string& streaming_path) {
  const std::thread::id polling = ReaderOf(journal, streaming_path);
  size_t longest = 0;
  size_t run = 0;
  bool streaming = false;
  for (const hidsim::CallRecord& call : journal) {
    if (call.thread != polling) continue;
    if (IsReadOf(call, streaming_path)) {
      streaming = true;
      run = 0;
    } else if (streaming &&
               (call.fn == hidsim::Fn::kGetFeature || call.fn == hidsim::Fn::kSetFeature)) {
      longest = std::max(longest, ++run);
    }
  }
  return longest;
}

// The range-mode tries of one device in the journal: runs of requests for report 1 with no
// report of the device read within them.
struct RangeModeTries {
  size_t count = 0;
  size_t fewest_reads_between = SIZE_MAX;  // reports of the device read between two tries
};

RangeModeTries RangeModeTriesOf(const std::vector<hidsim::CallRecord>& journal,
                                const std::string& path) {
  RangeModeTries tries;
  bool asking = false;
  size_t reads = 0;
  for (const hidsim::CallRecord& call : journal) {
    if (call.fn == hidsim::Fn::kGetFeature && call.path == path && call.report_id == 1) {
      if (!asking && tries.count++ > 0) {
        tries.fewest_reads_between = std::min(tries.fewest_reads_between, reads);
      }
      asking = true;
      reads = 0;
    } else if (IsReadOf(call, path) && call.result > 0) {
      asking = false;
      ++reads;
    }
  }
  return tries;
}

// Whether the polling thread, before the call journaled at `until` returned, opened
// `opened_path` and then read a report of `streaming_path`: the open sequence had ended and the
// thread was back at the streaming device.
bool ReadAfterOpenBefore(const std::vector<hidsim::CallRecord>& journal,
                         const std::string& opened_path, const std::string& streaming_path,
                         size_t until) {
  const std::thread::id polling = ReaderOf(journal, streaming_path);
  bool opened = false;
  for (size_t i = 0; i < until && i < journal.size(); ++i) {
    const hidsim::CallRecord& call = journal[i];
    if (call.thread != polling) continue;
    if (call.fn == hidsim::Fn::kOpen && call.path == opened_path && call.result > 0) {
      opened = true;
    } else if (opened && IsReadOf(call, streaming_path) && call.result > 0) {
      return true;
    }
  }
  return false;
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
  const std::string streaming_path = AddTracker("ISO-RANGE-B");

  RecordingListener failing_listener;
  DeviceConnection failing("ISO-RANGE-A");
  failing.SetImuCallback(&failing_listener);
  ASSERT_TRUE(failing.Connect());
  RecordingListener streaming_listener;
  auto streaming = Stream("ISO-RANGE-B", &streaming_listener);

  // A try made while the other device streams; then the journal and the messages as they
  // stand between two passes, so that every try is in both or in neither.
  const std::string unable =
      "ISO-RANGE-A: Unable to fetch gyro/accelerometer range modes from the device\n";
  std::string text = messages_.Take();
  const size_t tries_before = CountOf(text, unable);
  ASSERT_TRUE(WaitUntil(
      [&] {
        text += messages_.Take();
        return CountOf(text, unable) > tries_before;
      },
      kWaitSeconds));
  std::vector<hidsim::CallRecord> journal;
  UsbThread_RunAsPass([&] {
    journal = hidsim::Journal();
    text += messages_.Take();
  });

  // A try holds the polling thread for its own retries, not for a try per report read.
  EXPECT_LT(LongestHoldInTransfers(journal, streaming_path), kHidrawQueueReports);
  // The failing device says so once per try, and is asked again after a pause: not at every
  // report, nor at every pass, which reads up to kMaxReadsPerPass reports.
  const RangeModeTries tries = RangeModeTriesOf(journal, failing_path);
  EXPECT_EQ(CountOf(text, unable), tries.count);
  EXPECT_GE(tries.count, 2u);
  EXPECT_GT(tries.fewest_reads_between, CUsbPoller::kMaxReadsPerPass);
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
  const std::string streaming_path = AddTracker("ISO-LOOKUP-B");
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
  std::thread looking([] { DeviceRegistry_FindEntry("ISO-RCV", false); });
  // The notice comes once the link check is under way, so that the open falls within it.
  const bool checking =
      WaitUntil([&] { return hidsim::OtherCallsInProgress(receiver_path) > 0; }, kWaitSeconds);
  NotifyUsbDeviceChange();
  const bool opened =
      WaitUntil([&] { return opening.Entry()->imuThread->device.IsOpen(); }, kWaitSeconds);
  looking.join();
  ASSERT_TRUE(checking);
  ASSERT_TRUE(opened);

  // The lookup did send the link check: the first send to the receiver since the fault.
  const std::vector<hidsim::CallRecord> journal = hidsim::Journal();
  size_t sent = 0;
  while (sent < journal.size() && !(journal[sent].fn == hidsim::Fn::kSetFeature &&
                                    journal[sent].path == receiver_path)) {
    ++sent;
  }
  ASSERT_LT(sent, journal.size());
  EXPECT_EQ(journal[sent].bytes.at(1), 0x8C);
  // Before it returned, the polling thread opened the other tracker and read the streaming one
  // again.
  EXPECT_TRUE(ReadAfterOpenBefore(journal, opening_path, streaming_path, sent))
      << "the polling thread waited for the link check";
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
  const std::string streaming_path = AddTracker("ISO-IMAGE-B");

  RecordingListener streaming_listener;
  auto streaming = Stream("ISO-IMAGE-B", &streaming_listener);
  hidsim::ClearJournal();
  DeviceConnection opening("ISO-IMAGE-A");
  ASSERT_TRUE(opening.Connect());
  ASSERT_TRUE(WaitUntil([&] { return opening.Entry()->IsReady(); }, kWaitSeconds));
  UsbThread_WaitForPassEnd();  // the open sequence runs in the pass that opened the device
  // The streaming device is read again after that pass.
  const size_t samples = streaming_listener.Named("OnImuSample").size();
  ASSERT_TRUE(streaming_listener.WaitForCount("OnImuSample", samples + 1, kWaitSeconds));

  // The region takes some 380 reports; the pass read no more of it than the queue holds.
  const std::string image_path = hidsim::PathsOf(id).at(0);
  const std::vector<hidsim::CallRecord> journal = hidsim::Journal();
  EXPECT_LT(LongestHoldInTransfers(journal, streaming_path), kHidrawQueueReports);
  EXPECT_FALSE(opening.Entry()->imuThread->GetUserDataImage(nullptr));
  // The read did start.
  EXPECT_TRUE(std::any_of(journal.begin(), journal.end(), [&](const hidsim::CallRecord& call) {
    return call.fn == hidsim::Fn::kGetFeature && call.path == image_path;
  }));
}

}  // namespace device_isolation_test
}  // namespace corvan
