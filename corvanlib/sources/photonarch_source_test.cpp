#include "corvanlib/sources/photonarch_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "corvanlib/config/base_dynamic_state.h"
#include "corvanlib/config/base_station_info.h"
#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/device_registry.h"
#include "corvanlib/devices/report_error_codes.h"
#include "corvanlib/devices/usb_polling_thread.h"
#include "corvanlib/platform/host_clock.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/tracked_device.h"
#include "testing/support/message_capture.h"
#include "testing/support/wait_until.h"

namespace corvan {
namespace photonarch_source_test {

// Bounded waits: generous, since a loaded machine (or a sanitizer) slows everything down.
constexpr double kWaitSeconds = 5.0;
constexpr int kWaitMilliseconds = 5000;

// Reaches the protected text queue, as the derived source does.
class TextSource : public CPhotonarchSource {
 public:
  using CPhotonarchSource::CPhotonarchSource;
  using CPhotonarchSource::HasData;
  using CPhotonarchSource::PushMessage;
};

// A source over a name that no device has: the listeners are driven by the test itself.
class PhotonarchSourceTest : public ::testing::Test {
 protected:
  void Sample(double time, double value = 0.0, unsigned flags = 0) {
    source_.OnImuSample(time, value, value + 1, value + 2, value + 3, value + 4, value + 5, flags);
  }

  TextSource source_{"SRC-NONE"};
};

TEST_F(PhotonarchSourceTest, FullQueuesDropTheirOldestEntry) {
  for (int i = 1; i <= 1001; ++i) Sample(i * 0.001, i);
  ImuSampleRecord sample;
  for (int i = 2; i <= 1001; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(source_.PopImuSample(&sample));
    EXPECT_EQ(sample.time, i * 0.001);
    EXPECT_EQ(sample.accel[0], static_cast<float>(i));
    EXPECT_EQ(sample.gyro[2], static_cast<float>(i + 5));
  }
  EXPECT_FALSE(source_.PopImuSample(&sample));

  for (int i = 1; i <= 11; ++i) source_.OnError(kErrorImuSamplesLost, i, i * 0.5);
  SourceEventRecord event;
  for (int i = 2; i <= 11; ++i) {
    ASSERT_TRUE(source_.PopEvent(&event));
    EXPECT_EQ(event.code, kErrorImuSamplesLost);
    EXPECT_EQ(event.data, i);
    EXPECT_EQ(event.time, i * 0.5);
  }
  EXPECT_FALSE(source_.PopEvent(&event));

  for (int i = 1; i <= 21; ++i) source_.PushMessage("line " + std::to_string(i) + "\n");
  std::string line;
  for (int i = 2; i <= 21; ++i) {
    ASSERT_TRUE(source_.PopMessage(&line));
    EXPECT_EQ(line, "line " + std::to_string(i) + "\n");
  }
  EXPECT_FALSE(source_.PopMessage(&line));
  EXPECT_FALSE(source_.HasData());
}

TEST_F(PhotonarchSourceTest, SamplesKeepTheirValuesAsFloats) {
  source_.OnImuSample(1.25, 0.1, -9.80665, 1e-9, 3.0, -0.5, 2.5e3, 0x2Du);
  ImuSampleRecord sample;
  ASSERT_TRUE(source_.PopImuSample(&sample));
  EXPECT_EQ(sample.time, 1.25);  // times stay doubles
  EXPECT_EQ(sample.accel[0], 0.1f);
  EXPECT_EQ(sample.accel[1], -9.80665f);
  EXPECT_EQ(sample.accel[2], 1e-9f);
  EXPECT_EQ(sample.gyro[0], 3.0f);
  EXPECT_EQ(sample.gyro[1], -0.5f);
  EXPECT_EQ(sample.gyro[2], 2.5e3f);
  EXPECT_EQ(sample.flags, 0x2Du);
  // A null output discards.
  Sample(2.0);
  EXPECT_TRUE(source_.PopImuSample(nullptr));
  EXPECT_FALSE(source_.PopImuSample(&sample));
}

TEST_F(PhotonarchSourceTest, ErrorsWithoutATimeGetTheDeviceTimeNow) {
  // Without a device the connection's own clock has no offset: device time is host time.
  const double before = HostClock_GetSeconds();
  source_.OnError(kErrorFirmwareTooOld, 9, 0.0);
  const double after = HostClock_GetSeconds();
  source_.OnError(kErrorSuspectPulseWidth, 0, 123.5);
  SourceEventRecord event;
  ASSERT_TRUE(source_.PopEvent(&event));
  EXPECT_EQ(event.code, kErrorFirmwareTooOld);
  EXPECT_EQ(event.data, 9);
  EXPECT_GE(event.time, before);
  EXPECT_LE(event.time, after);
  ASSERT_TRUE(source_.PopEvent(&event));
  EXPECT_EQ(event.code, kErrorSuspectPulseWidth);
  EXPECT_EQ(event.time, 123.5);
}

TEST_F(PhotonarchSourceTest, ClosedDeviceAndWirelessDisconnectDropQueuedSamples) {
  struct Case {
    int code;
    bool drops;
  };
  const Case kCases[] = {
      {kErrorDeviceClosed, true},     {kErrorWirelessDisconnect, true},
      {kErrorFirmwareTooOld, false},  {kErrorImuSamplesLost, false},
      {kErrorChannelConflict, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    source_.ClearImuQueue();
    Sample(5.0);
    Sample(6.0);
    source_.OnError(c.code, 0, 7.0);
    EXPECT_EQ(source_.GetTime(), c.drops ? 0.0 : 5.0);
    SourceEventRecord event;
    ASSERT_TRUE(source_.PopEvent(&event));  // the event itself is always queued
    EXPECT_EQ(event.code, c.code);
    EXPECT_EQ(source_.PopImuSample(nullptr), !c.drops);
    // The next sample starts the time again.
    Sample(8.0);
    EXPECT_EQ(source_.GetTime(), c.drops ? 8.0 : 6.0);
  }
}

TEST_F(PhotonarchSourceTest, TimeIsTheOldestQueuedSampleElseTheNewestSeen) {
  EXPECT_EQ(source_.GetTime(), 0.0);
  Sample(1.5);
  Sample(1.6);
  Sample(1.7);
  EXPECT_EQ(source_.GetTime(), 1.5);
  ASSERT_TRUE(source_.PopImuSample(nullptr));
  EXPECT_EQ(source_.GetTime(), 1.6);
  ASSERT_TRUE(source_.PopImuSample(nullptr));
  ASSERT_TRUE(source_.PopImuSample(nullptr));
  EXPECT_EQ(source_.GetTime(), 1.7);  // drained: the newest time stays
  source_.ClearImuQueue();
  EXPECT_EQ(source_.GetTime(), 0.0);
}

TEST_F(PhotonarchSourceTest, WithoutADeviceTheRestIsEmpty) {
  OpticalFrame frame;
  frame.serial_number = 77;
  EXPECT_FALSE(source_.PopFrame(&frame));
  EXPECT_EQ(frame.serial_number, 77u);
  BaseStationInfo info;
  info.serialNumber = 78;
  BaseDynamicState dynamic;
  dynamic.firmware = 79;
  EXPECT_FALSE(source_.PopBdx(&info, &dynamic));
  EXPECT_EQ(info.serialNumber, 78u);
  EXPECT_EQ(dynamic.firmware, 79);
  EXPECT_EQ(source_.GetDisplayName(), "IMU only!");
  EXPECT_EQ(source_.GetStatsString(), "");
  EXPECT_FALSE(source_.IsOpen());
  EXPECT_FALSE(source_.IsConnected());
  std::string text = "old";
  EXPECT_FALSE(source_.GetVersionString(&text));
  EXPECT_EQ(text, "");
  text = "old";
  EXPECT_FALSE(source_.GetHardwareString(&text));
  EXPECT_EQ(text, "");
  ASSERT_NE(source_.GetClock(), nullptr);
  EXPECT_EQ(source_.GetClock()->Offset(), 0.0);
  // Starting with no such device connects to nothing, and stopping is harmless.
  source_.Start();
  EXPECT_FALSE(source_.IsOpen());
  source_.Stop();
  source_.Stop();
}

TEST_F(PhotonarchSourceTest, WaitForDataReturnsAtOnceWhenAnythingIsQueued) {
  struct Case {
    const char* name;
    std::function<void(TextSource*)> fill;
  };
  const Case kCases[] = {
      {"sample", [](TextSource* s) { s->OnImuSample(1.0, 0, 0, 0, 0, 0, 0, 0); }},
      {"event", [](TextSource* s) { s->OnError(kErrorImuSamplesLost, 0, 1.0); }},
      {"text", [](TextSource* s) { s->PushMessage("x\n"); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TextSource source("SRC-NONE");
    c.fill(&source);
    const double start = HostClock_GetSeconds();
    source.WaitForData(kWaitMilliseconds);
    EXPECT_LT(HostClock_GetSeconds() - start, kWaitSeconds / 2);
  }
}

TEST_F(PhotonarchSourceTest, WaitForDataEndsAfterItsTimeWithNothingQueued) {
  const double start = HostClock_GetSeconds();
  source_.WaitForData(60);
  const double waited = HostClock_GetSeconds() - start;
  EXPECT_GE(waited, 0.055);  // the clocks' rounding aside
  EXPECT_LT(waited, kWaitSeconds / 2);
}

TEST_F(PhotonarchSourceTest, APushWakesAWaitingReader) {
  // The reader waits far longer than the test may run; only the push can end its wait in
  // time. Whether it is asleep before the push or finds the sample already queued, it must
  // return well before its own time-out.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    TextSource source("SRC-NONE");
    std::atomic<bool> returned{false};
    std::thread reader([&] {
      source.WaitForData(60 * 1000);
      returned = true;
    });
    switch (round % 3) {
      case 0: source.OnImuSample(1.0, 0, 0, 0, 0, 0, 0, 0); break;
      case 1: source.OnError(kErrorImuSamplesLost, 0, 1.0); break;
      default: source.PushMessage("x\n"); break;
    }
    const bool woke = WaitUntil([&] { return returned.load(); }, kWaitSeconds);
    EXPECT_TRUE(woke);
    if (!woke) source.PushMessage("unblock\n");  // a failed wake must not hang the test
    reader.join();
  }
}

// A source over the simulated tracked device, read through the USB polling thread.
class PhotonarchSourceDeviceTest : public ::testing::Test {
 protected:
  std::shared_ptr<hidsim::TrackedDevice> AddTracker(const std::string& serial) {
    hidsim::TrackedDeviceOptions options;
    options.serial = serial;
    options.imu_rate_hz = 0.0;  // only the samples the test feeds
    auto model = std::make_shared<hidsim::TrackedDevice>(options);
    device_ = hidsim::AddDevice(model);
    AttachedHid_Refresh(false);
    return model;
  }

  hidsim::ScopedSimulator sim_{/*strict=*/true};
  MessageCapture messages_;
  hidsim::DeviceId device_{};
};

TEST_F(PhotonarchSourceDeviceTest, PopsTheSamplesTheDeviceSends) {
  auto model = AddTracker("SRC-IMU");
  CPhotonarchSource source("SRC-IMU");
  source.Start();
  ASSERT_TRUE(WaitUntil([&] { return source.IsConnected(); }, kWaitSeconds));
  EXPECT_TRUE(source.IsOpen());
  std::string version;
  ASSERT_TRUE(WaitUntil([&] { return source.GetVersionString(&version); }, kWaitSeconds));
  EXPECT_FALSE(version.empty());
  std::string hardware;
  EXPECT_TRUE(source.GetHardwareString(&hardware));
  EXPECT_FALSE(hardware.empty());

  // Ten samples 1 ms apart, each with its own motion.
  const int64_t first_tick = model->TicksNow() + 48000;
  for (int i = 0; i < 10; ++i) {
    hidsim::ImuSample sample;
    sample.accel = {0.5 * i, -1.0, 9.80665};
    sample.gyro = {0.01 * i, 0.0, -0.25};
    sample.tick = first_tick + 48000 * i;
    model->FeedImuSample(sample);
  }
  std::vector<ImuSampleRecord> samples;
  WaitUntil(
      [&] {
        source.WaitForData(100);
        ImuSampleRecord sample;
        while (source.PopImuSample(&sample)) samples.push_back(sample);
        return samples.size() >= 10;
      },
      kWaitSeconds);
  ASSERT_EQ(samples.size(), 10u);
  const double extended_base = static_cast<double>(int64_t{1} << 32);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(samples[i].time, (extended_base + first_tick + 48000 * i) * kSecondsPerTick, 1e-9);
    // Within one count of the device's default ranges (±8 g, ±1000 deg/s).
    EXPECT_NEAR(samples[i].accel[0], 0.5 * i, 0.0025);
    EXPECT_NEAR(samples[i].accel[1], -1.0, 0.0025);
    EXPECT_NEAR(samples[i].accel[2], 9.80665, 0.0025);
    EXPECT_NEAR(samples[i].gyro[0], 0.01 * i, 0.0006);
    EXPECT_NEAR(samples[i].gyro[2], -0.25, 0.0006);
  }
  source.Stop();
  EXPECT_FALSE(source.IsOpen());
  EXPECT_EQ(source.GetTime(), 0.0);
  EXPECT_EQ(hidsim::OpenHandleCount(), 0);
}

TEST_F(PhotonarchSourceDeviceTest, AVanishedDeviceGivesOneClosedEventFirst) {
  AddTracker("SRC-GONE");
  CPhotonarchSource source("SRC-GONE");
  source.Start();
  ASSERT_TRUE(WaitUntil([&] { return source.IsConnected(); }, kWaitSeconds));
  source.OnError(kErrorImuSamplesLost, 4, 2.0);  // an event already queued
  source.OnImuSample(3.0, 0, 0, 0, 0, 0, 0, 0);

  hidsim::Unplug(device_);
  AttachedHid_Refresh(false);
  // The report threads close on their next read error; once the name finds no ready,
  // attached device, the closing pass (which counts the change) is over at the pass end.
  ASSERT_TRUE(WaitUntil([] { return DeviceRegistry_FindEntry("SRC-GONE", false) == nullptr; },
                        kWaitSeconds));
  UsbThread_WaitForPassEnd();

  SourceEventRecord event;
  event.data = 55;  // what the caller's record held before: not the new event's
  ASSERT_TRUE(source.PopEvent(&event));
  EXPECT_EQ(event.code, kErrorDeviceClosed);
  EXPECT_EQ(event.data, 0);
  EXPECT_GT(event.time, 0.0);
  EXPECT_FALSE(source.IsOpen());  // reconnected to nothing
  EXPECT_FALSE(source.PopImuSample(nullptr));
  // The events queued before follow: the test's own, then the report threads' closing ones
  // (each of the two threads reports its own close).
  ASSERT_TRUE(source.PopEvent(&event));
  EXPECT_EQ(event.code, kErrorImuSamplesLost);
  EXPECT_EQ(event.data, 4);
  int closed = 0;
  while (source.PopEvent(&event)) {
    EXPECT_EQ(event.code, kErrorDeviceClosed);
    EXPECT_EQ(event.data, 0);
    ++closed;
  }
  EXPECT_GE(closed, 1);
  EXPECT_LE(closed, 2);
  source.Stop();
  EXPECT_EQ(hidsim::OpenHandleCount(), 0);
}

// The firmware texts may be asked from any thread, also while another thread lets the device
// go: the answer comes from report threads that stay until it is made.
TEST_F(PhotonarchSourceDeviceTest, TextsAskedWhileAnotherThreadLetsTheDeviceGo) {
  AddTracker("SRC-TEXT");
  CPhotonarchSource source("SRC-TEXT");
  std::atomic<bool> done{false};
  std::atomic<int> answers{0};
  std::thread asker([&] {
    std::string text;
    while (!done.load()) {
      if (source.GetVersionString(&text)) {
        EXPECT_FALSE(text.empty());
        ++answers;
      }
      if (source.GetHardwareString(&text)) {
        EXPECT_FALSE(text.empty());
      }
    }
  });
  constexpr int kCycles = 20;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE(cycle);
    const int before = answers.load();
    source.Start();
    // The asker has had an answer from the open device: it goes on asking while it goes.
    EXPECT_TRUE(WaitUntil([&] { return answers.load() > before; }, kWaitSeconds));
    source.Stop();
  }
  done = true;
  asker.join();
  std::string text = "old";
  EXPECT_FALSE(source.GetVersionString(&text));
  EXPECT_EQ(text, "");
  EXPECT_EQ(hidsim::OpenHandleCount(), 0);
}

}  // namespace photonarch_source_test
}  // namespace corvan
