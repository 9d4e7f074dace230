#include "corvanlib/devices/device_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/device_connection.h"
#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/optical_thread.h"
#include "corvanlib/devices/usb_polling_thread.h"
#include "corvanlib/platform/host_clock.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/tracked_device.h"
#include "testing/hidsim/version_block.h"
#include "testing/support/gate.h"
#include "testing/support/message_capture.h"
#include "testing/support/recording_listener.h"
#include "testing/support/wait_until.h"

namespace corvan {
namespace device_registry_test {

// Bounded waits: generous, since a loaded machine (or a sanitizer) slows everything down.
constexpr double kWaitSeconds = 5.0;

// The simulator's clock minus the library's host clock, as the bracket two host readings put
// around one simulator reading: the narrowest of a few tries, as a preempted try only widens it.
struct ClockGap {
  double low;
  double high;
};
ClockGap SimulatorMinusHost() {
  ClockGap best{-1e9, 1e9};
  for (int tries = 0; tries < 100 && best.high - best.low > 1e-4; ++tries) {
    const double host_before = HostClock_GetSeconds();
    const double simulator = hidsim::Now();
    const double host_after = HostClock_GetSeconds();
    if (host_after - host_before < best.high - best.low) {
      best = {simulator - host_after, simulator - host_before};
    }
  }
  return best;
}

// Stamps each IMU sample with the simulator's time when it reached the listener: the host read
// the report that fed it to the clock no later than that.
class ArrivalStampingListener : public RecordingListener {
 public:
  void OnImuSample(double time, double ax, double ay, double az, double gx, double gy, double gz,
                   unsigned flags) override {
    const double arrived = hidsim::Now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      arrivals_.emplace_back(time, arrived);
    }
    RecordingListener::OnImuSample(time, ax, ay, az, gx, gy, gz, flags);
  }
  // (device seconds, simulator seconds on arrival) of every sample so far.
  std::vector<std::pair<double, double>> Arrivals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<double, double>> arrivals_;
};

// Whole-path tests: simulated tracked devices, read by the polling thread through the report
// threads that the registry creates. Registry entries live for the whole process, so every
// test uses serials of its own.
class DeviceRegistryTest : public ::testing::Test {
 protected:
  std::shared_ptr<hidsim::TrackedDevice> AddTracker(const std::string& serial) {
    hidsim::TrackedDeviceOptions options;
    options.serial = serial;
    options.imu_rate_hz = 1000.0;
    auto model = std::make_shared<hidsim::TrackedDevice>(options);
    hidsim::AddDevice(model);
    AttachedHid_Refresh(false);
    return model;
  }

  hidsim::ScopedSimulator sim_{/*strict=*/true};
  MessageCapture messages_;
};

TEST_F(DeviceRegistryTest, FindsEntriesOfAttachedDevicesOnly) {
  EXPECT_EQ(DeviceRegistry_FindEntry("", true), nullptr);
  EXPECT_EQ(DeviceRegistry_GetOrCreateEntry(""), nullptr);

  // Not attached: none, but the lookup leaves an entry behind.
  EXPECT_EQ(DeviceRegistry_FindEntry("REG-ABSENT", false), nullptr);
  SharedDeviceEntry* absent = DeviceRegistry_FindEntry("REG-ABSENT", true);
  ASSERT_NE(absent, nullptr);
  EXPECT_EQ(DeviceRegistry_GetOrCreateEntry("REG-ABSENT"), absent);
  EXPECT_EQ(absent->serial, "REG-ABSENT");
  EXPECT_EQ(absent->referenceCount, 0);
  EXPECT_EQ(absent->clock.Tick(), int64_t{1} << 32);

  AddTracker("REG-FIND");
  SharedDeviceEntry* found = DeviceRegistry_FindEntry("REG-FIND", false);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(DeviceRegistry_FindEntry("REG-FIND", false), found);
  // Serials are keys as they are; the attached-device table ignores case.
  SharedDeviceEntry* other_case = DeviceRegistry_FindEntry("reg-find", false);
  ASSERT_NE(other_case, nullptr);
  EXPECT_NE(other_case, found);
  EXPECT_FALSE(found->IsOpen());

  EXPECT_EQ(DeviceRegistry_GetAttachedDeviceId("REG-FIND"), 0);
  DeviceRegistry_SetAttachedDeviceId("REG-FIND", 4);
  DeviceRegistry_SetAttachedDeviceId("REG-FIND", 5);
  EXPECT_EQ(DeviceRegistry_GetAttachedDeviceId("REG-FIND"), 5);
}

TEST_F(DeviceRegistryTest, ConnectionReceivesImuSamplesAndPulses) {
  auto model = AddTracker("REG-PATH");
  ArrivalStampingListener listener;
  DeviceConnection connection("REG-PATH");
  connection.SetImuCallback(&listener);
  connection.SetOpticalCallback(&listener, 1);
  const int32_t before = DeviceRegistry_GetGeneration();
  ASSERT_TRUE(connection.Connect());
  SharedDeviceEntry* entry = connection.Entry();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(connection.Clock(), &entry->clock);
  EXPECT_EQ(entry->referenceCount, 1);
  // Registration waits for the first open attempt only, not for the open to end.
  ASSERT_TRUE(WaitUntil([&] { return entry->IsReady(); }, kWaitSeconds));

  ASSERT_TRUE(listener.WaitForCount("OnImuSample", 50, kWaitSeconds));
  EXPECT_NE(DeviceRegistry_GetGeneration(), before);  // the report threads opened
  EXPECT_EQ(model->HostState().sync_mode_byte, 1);
  const auto samples = listener.Named("OnImuSample");
  double last_time = 0.0;
  for (const ListenerCall& sample : samples) {
    EXPECT_GT(sample.args[0], last_time);
    last_time = sample.args[0];
    // At rest: gravity on z within one count of the ±8 g range.
    EXPECT_NEAR(sample.args[3], 9.80665, 0.0024);
    EXPECT_NEAR(sample.args[1], 0.0, 0.0024);
    EXPECT_EQ(sample.args[7], 0.0);
  }
  EXPECT_NE(entry->clock.Offset(), 0.0);
  // Restarted here, the offset estimate is fed only by samples the listener sees and stamps.
  const size_t stamped_from = listener.Arrivals().size();
  entry->clock.ResetOffset();
  ASSERT_TRUE(listener.WaitForCount("OnImuSample", stamped_from + 50, kWaitSeconds));

  // Pulses arrive at the tick the device gave them, placed after the IMU ticks.
  const int64_t start = model->TicksNow() + 4800;
  model->FeedPulse(5, start, 1200);
  model->FeedPulse(37, start + 2400, 600);
  ASSERT_TRUE(listener.WaitForCount("OnOpticalSample", 2, kWaitSeconds));
  const auto pulses = listener.Named("OnOpticalSample");
  const double base = static_cast<double>(int64_t{1} << 32);
  EXPECT_EQ(pulses[0],
            (ListenerCall{"OnOpticalSample",
                          {5.0, (base + start) * kSecondsPerTick, 1200 * kSecondsPerTick}}));
  EXPECT_EQ(pulses[1],
            (ListenerCall{"OnOpticalSample",
                          {5.0, (base + start + 2400) * kSecondsPerTick, 600 * kSecondsPerTick}}));

  connection.Disconnect();
  EXPECT_EQ(connection.Entry(), nullptr);
  EXPECT_EQ(entry->imuThread, nullptr);
  EXPECT_EQ(entry->opticalThread, nullptr);
  EXPECT_EQ(entry->referenceCount, 0);
  // Time conversions go on with a copy of the clock.
  EXPECT_NE(connection.Clock(), &entry->clock);
  EXPECT_EQ(connection.Clock()->Offset(), entry->clock.Offset());
  EXPECT_EQ(connection.Clock()->Tick(), entry->clock.Tick());
  EXPECT_EQ(hidsim::OpenHandleCount(), 0);

  // The offset maps device time onto host time: a sample lands no earlier than the simulator
  // made it, less the wired latency allowance (under 1 ms), and no later than the slowest
  // sample since the restart took to reach the listener (a few ms on an idle machine).
  const auto arrivals = listener.Arrivals();
  ASSERT_GT(arrivals.size(), stamped_from);
  auto made_at = [&](double device_seconds) {  // simulator seconds
    return model->HostSecondsAt(std::llround(device_seconds / kSecondsPerTick - base));
  };
  double latest = 0.0;
  for (size_t i = stamped_from; i < arrivals.size(); ++i) {
    latest = std::max(latest, arrivals[i].second - made_at(arrivals[i].first));
  }
  const double device_seconds = arrivals.back().first;
  const ClockGap gap = SimulatorMinusHost();
  const double offset = connection.Clock()->Offset();
  EXPECT_GE(offset, made_at(device_seconds) - gap.high - device_seconds - 0.001 - 1e-6);
  EXPECT_LE(offset, made_at(device_seconds) - gap.low - device_seconds + latest + 1e-6);
}

TEST_F(DeviceRegistryTest, TwoConnectionsShareTheReportThreads) {
  AddTracker("REG-SHARE");
  RecordingListener first_listener;
  RecordingListener second_listener;
  DeviceConnection first("REG-SHARE");
  DeviceConnection second("REG-SHARE");
  first.SetImuCallback(&first_listener);
  second.SetImuCallback(&second_listener);
  ASSERT_TRUE(first.Connect());
  ASSERT_TRUE(second.Connect());
  SharedDeviceEntry* entry = first.Entry();
  ASSERT_EQ(second.Entry(), entry);
  EXPECT_EQ(entry->referenceCount, 2);
  CPhotonarchIMUThread* imu = entry->imuThread;
  // The last connection to push owns the main listener; both get samples.
  EXPECT_EQ(imu->callback.Get(), &second_listener);
  EXPECT_EQ(imu->callback.Owner(), &second);
  ASSERT_TRUE(first_listener.WaitForCount("OnImuSample", 10, kWaitSeconds));
  ASSERT_TRUE(second_listener.WaitForCount("OnImuSample", 10, kWaitSeconds));

  // The first leaving takes nothing of the second's.
  first.Disconnect();
  EXPECT_EQ(entry->imuThread, imu);
  EXPECT_EQ(entry->referenceCount, 1);
  EXPECT_EQ(imu->callback.Get(), &second_listener);
  const size_t first_count = first_listener.Named("OnImuSample").size();
  const size_t second_count = second_listener.Named("OnImuSample").size();
  ASSERT_TRUE(second_listener.WaitForCount("OnImuSample", second_count + 20, kWaitSeconds));
  EXPECT_EQ(first_listener.Named("OnImuSample").size(), first_count);

  second.Disconnect();
  EXPECT_EQ(entry->imuThread, nullptr);
  EXPECT_EQ(entry->referenceCount, 0);
}

TEST_F(DeviceRegistryTest, LookupsRaceNoReleaseOfTheReportThreads) {
  // One thread connects and disconnects over and over while another looks the serial up: the
  // lookup's readiness check reads the report threads that a release deletes.
  AddTracker("REG-RACE");
  std::atomic<bool> done{false};
  std::thread looking([&] {
    while (!done) {
      SharedDeviceEntry* entry = DeviceRegistry_FindEntry("REG-RACE", false);
      EXPECT_NE(entry, nullptr);
    }
  });
  DeviceConnection connection("REG-RACE");
  for (int round = 0; round < 10; ++round) {
    EXPECT_TRUE(connection.Connect());
    connection.Disconnect();
  }
  done = true;
  looking.join();
  EXPECT_EQ(hidsim::OpenHandleCount(), 0);
}

// A source's listener reads the connection's clock on the polling thread (an error's time)
// while the source's own thread connects again.
TEST_F(DeviceRegistryTest, TheClockIsReadWhileTheConnectionChanges) {
  AddTracker("REG-CLOCK");
  DeviceConnection connection("REG-CLOCK");
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reading([&] {
    while (!done) {
      DeviceClock* clock = connection.Clock();
      ASSERT_NE(clock, nullptr);
      clock->Offset();
      ++reads;
    }
  });
  for (int round = 0; round < 10; ++round) {
    EXPECT_TRUE(connection.Connect());
    connection.Disconnect();
  }
  done = true;
  reading.join();
  EXPECT_GT(reads.load(), 0);
}

// An IMU listener that can be held inside its call until the test lets it go.
class GatedListener : public RecordingListener {
 public:
  void OnImuSample(double time, double ax, double ay, double az, double gx, double gy, double gz,
                   unsigned flags) override {
    RecordingListener::OnImuSample(time, ax, ay, az, gx, gy, gz, flags);
    point_.Pass();
  }
  void Close() { point_.Close(); }
  void Open() { point_.Open(); }
  bool WaitInside() { return point_.WaitHeld(); }

 private:
  HoldPoint point_{/*open=*/true};
};

TEST_F(DeviceRegistryTest, DisconnectWaitsForThePassThatHoldsItsListener) {
  AddTracker("REG-GATE");
  RecordingListener staying_listener;
  DeviceConnection staying("REG-GATE");
  staying.SetImuCallback(&staying_listener);
  ASSERT_TRUE(staying.Connect());
  auto leaving_listener = std::make_unique<GatedListener>();
  auto leaving = std::make_unique<DeviceConnection>("REG-GATE");
  leaving->SetImuCallback(leaving_listener.get());
  ASSERT_TRUE(leaving->Connect());

  // Hold the polling thread inside the leaving listener, then disconnect it from another thread.
  leaving_listener->Close();
  ASSERT_TRUE(leaving_listener->WaitInside());
  std::atomic<bool> disconnected{false};
  std::thread disconnecting([&] {
    leaving->Disconnect();
    disconnected = true;
  });
  // The listener is out of the lists at once, but the call under way is still running: the
  // disconnect must not return before it ends. (Without the wait it returns at once, and this
  // check fails in all but a vanishing share of runs.)
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(disconnected);
  leaving_listener->Open();
  disconnecting.join();
  EXPECT_TRUE(disconnected);

  // Once it has returned the source may go: nothing calls it again.
  const size_t count = leaving_listener->Named("OnImuSample").size();
  leaving.reset();
  leaving_listener.reset();
  const size_t staying_count = staying_listener.Named("OnImuSample").size();
  ASSERT_TRUE(staying_listener.WaitForCount("OnImuSample", staying_count + 20, kWaitSeconds));
  EXPECT_GT(count, 0u);
}

// A main listener whose error call, once armed, waits (up to a bound) to learn whether its
// connection's Disconnect returned meanwhile.
class DisconnectProbe : public RecordingListener {
 public:
  void OnError(int code, int data, double time) override {
    RecordingListener::OnError(code, data, time);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!armed_) return;
    armed_ = false;
    inside_ = true;
    changed_.notify_all();
    // Disconnect must wait for this call: the bound only keeps a broken build from hanging.
    changed_.wait_for(lock, std::chrono::milliseconds(300), [&] { return disconnected_; });
    calledAfterDisconnect_ = disconnected_;
  }
  void Arm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
  }
  bool WaitInside() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(kWaitSeconds),
                             [&] { return inside_; });
  }
  void Disconnected() {
    std::lock_guard<std::mutex> lock(mutex_);
    disconnected_ = true;
    changed_.notify_all();
  }
  bool CalledAfterDisconnect() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calledAfterDisconnect_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool inside_ = false;
  bool disconnected_ = false;
  bool calledAfterDisconnect_ = false;
};

// The console refreshes the firmware version from its own thread, and a new build below the
// minimum is reported to the main listener from there. That call, too, ends before the
// listener's connection has disconnected.
TEST_F(DeviceRegistryTest, AVersionRefreshOffThePollingThreadEndsBeforeDisconnect) {
  hidsim::TrackedDeviceOptions options;
  options.serial = "REG-FW";
  options.imu_rate_hz = 0.0;
  options.version.firmware_version = 1400000000;  // below the minimum
  hidsim::AddDevice(std::make_shared<hidsim::TrackedDevice>(options));
  AttachedHid_Refresh(false);
  // From the second read on, the device tells of another build, as old.
  std::atomic<int> version_reads{0};
  hidsim::SetGetFeatureHandler("/dev/hidraw0", 19, [&](uint8_t) {
    hidsim::VersionBlock block = options.version;
    if (version_reads++ > 0) block.firmware_version = 1410000000;
    return std::optional<hidsim::Bytes>(hidsim::EncodeVersionBlock(block));
  });

  DisconnectProbe listener;
  DeviceConnection connection("REG-FW");
  connection.SetImuCallback(&listener);
  ASSERT_TRUE(connection.Connect());
  // The console holds the entry too, so the report threads outlive the connection.
  SharedDeviceEntry* entry = connection.Entry();
  entry->Acquire();
  CPhotonarchIMUThread* imu = entry->imuThread;
  ASSERT_TRUE(WaitUntil([&] { return imu->GetVersionBlock().firmwareVersion != 0; }, kWaitSeconds));
  UsbThread_WaitForPassEnd();

  listener.Arm();
  std::thread console([&] { imu->ReadFirmwareVersion(); });
  ASSERT_TRUE(listener.WaitInside());
  connection.Disconnect();
  listener.Disconnected();
  console.join();
  EXPECT_FALSE(listener.CalledAfterDisconnect());
  EXPECT_EQ(imu->GetVersionBlock().firmwareVersion, 1410000000u);
  entry->Release();
}

TEST_F(DeviceRegistryTest, ADeviceBehindAReceiverFollowsTheLink) {
  hidsim::InterfaceSpec iface_spec;
  iface_spec.vendor_id = 0xC0DE;
  iface_spec.product_id = 0x2101;
  iface_spec.serial = L"REG-RCV";
  iface_spec.interface_number = 0;
  const hidsim::DeviceId receiver_device = hidsim::AddDevice({iface_spec});
  AttachedHid_Refresh(false);

  SharedDeviceEntry* receiver = DeviceRegistry_FindEntry("REG-RCV", false);
  ASSERT_NE(receiver, nullptr);
  ASSERT_TRUE(receiver->Acquire());
  ASSERT_TRUE(receiver->IsOpen());
  EXPECT_EQ(receiver->opticalThread, nullptr);  // a receiver has no optical interface
  // Let the open sequence (which counts a change when it ends) finish its pass.
  ASSERT_TRUE(WaitUntil([&] { return receiver->imuThread->device.IsOpen(); }, kWaitSeconds));
  UsbThread_WaitForPassEnd();
  messages_.Take();

  const int32_t before = DeviceRegistry_GetGeneration();
  DeviceRegistry_RegisterReceiverLink("REG-PXR", true, receiver);
  EXPECT_EQ(DeviceRegistry_GetGeneration(), before + 1);
  DeviceRegistry_RegisterReceiverLink("REG-PXR", true, receiver);  // no change
  EXPECT_EQ(DeviceRegistry_GetGeneration(), before + 1);
  EXPECT_EQ(messages_.Take(), "REG-PXR: Connected to receiver REG-RCV\n");
  EXPECT_NE(DeviceRegistry_GetOrCreateEntry("REG-PXR"), receiver);  // an entry of its own
  EXPECT_EQ(DeviceRegistry_FindEntry("REG-PXR", false), receiver);

  DeviceConnection connection("REG-PXR");
  ASSERT_TRUE(connection.Connect());
  EXPECT_EQ(connection.Entry(), receiver);
  EXPECT_FALSE(connection.HasChanged());

  // The receiver goes away: its IMU thread closes, the link loses its entry, the connection
  // notices and finds nothing to connect to.
  hidsim::Unplug(receiver_device);
  // The close clears the links and counts itself: two changes.
  ASSERT_TRUE(
      WaitUntil([&] { return DeviceRegistry_GetGeneration() == before + 3; }, kWaitSeconds));
  EXPECT_FALSE(receiver->imuThread->device.IsOpen());
  EXPECT_TRUE(connection.HasChanged());
  EXPECT_TRUE(connection.HasChanged());  // stays true until handled
  EXPECT_EQ(DeviceRegistry_FindEntry("REG-PXR", false), nullptr);
  EXPECT_FALSE(connection.Connect());
  EXPECT_EQ(connection.Entry(), nullptr);
  EXPECT_NE(messages_.Take().find("REG-PXR: Disconnected from receiver REG-RCV\n"),
            std::string::npos);
  receiver->Release();
  EXPECT_EQ(receiver->imuThread, nullptr);
}

}  // namespace device_registry_test
}  // namespace corvan
