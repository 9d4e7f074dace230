/*
 * Exercises the IMU report thread against simulated HID devices without a polling thread: each
 * fixture builds a thread on an opened device and feeds reports straight into OnReport, with host
 * times chosen per call. RecordingListener records every callback as a named call with numeric
 * arguments, MessageCapture collects printed messages, and the simulator's journal and fault hooks
 * show or break what the thread sends. The wired fixture covers sample order, scaling, range-mode
 * fetching, the clock offset, keepalives, versions and the sync mode; the receiver fixture covers
 * command images on feature report 255, disconnects and the timed frame report.
 */
#include "corvanlib/devices/imu_thread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/device_clock.h"
#include "corvanlib/devices/device_registry.h"
#include "corvanlib/devices/report_error_codes.h"
#include "corvanlib/platform/host_clock.h"
#include "corvanlib/platform/time_utils.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/imu_reports.h"
#include "testing/hidsim/receiver_device.h"
#include "testing/hidsim/tracked_device.h"
#include "testing/support/message_capture.h"
#include "testing/support/recording_listener.h"

namespace corvan {
namespace imu_thread_test {

using hidsim::Bytes;
using hidsim::Fn;
using hidsim::RawImuSample;
using Calls = std::vector<ListenerCall>;

// A fresh clock stands at 2^32; 32-bit ticks below 2^31 extend to 2^32 + tick.
constexpr int64_t kBase = int64_t{1} << 32;
// Converts with kSecondsPerTick, as the thread converts ticks, so expected call times compare
// exactly.
double At(int64_t tick) { return static_cast<double>(tick) * kSecondsPerTick; }

// OnError calls carry the code and two zero arguments, matching the thread's
// listener->OnError(code, 0, 0.0) calls.
ListenerCall Error(int code) { return {"OnError", {double(code), 0.0, 0.0}}; }

// Nonzero default readings make a wrong scale factor visible in every expected call.
RawImuSample Raw(uint32_t tick, std::array<int16_t, 3> accel = {1, 2, 3},
                 std::array<int16_t, 3> gyro = {4, 5, 6}) {
  RawImuSample sample;
  sample.accel = accel;
  sample.gyro = gyro;
  sample.tick = tick;
  return sample;
}

// The sample the listener should get for `raw` at extended tick `tick`, scaled by the modes.
ListenerCall Expected(const RawImuSample& raw, int64_t tick, int accel_mode, int gyro_mode,
                      unsigned flags = 0) {
  // Computed here from the ranges (2^(m+1) g and 250 * 2^m deg/s full scale).
  const double accel = std::pow(2.0, accel_mode + 1) * 9.80665 / 32767;
  // Worked: accel mode 1 is 4 g, about 0.0011971 m/s^2 per count; gyro mode 3 is 2000 deg/s, about
  // 0.0010653 rad/s per count. The flags value rides as the last argument.
  const double gyro = 250.0 * std::pow(2.0, gyro_mode) * 0.017453292519943295 / 32767;
  return {"OnImuSample",
          {At(tick), raw.accel[0] * accel, raw.accel[1] * accel, raw.accel[2] * accel,
           raw.gyro[0] * gyro, raw.gyro[1] * gyro, raw.gyro[2] * gyro, double(flags)}};
}

// A wired tracker whose IMU interface is opened straight away, and an IMU thread on it that
// is fed by hand: no polling thread.
class ImuThreadTest : public ::testing::Test {
 protected:
  // Used as the simulated serial, the thread's serial and the prefix of every expected message.
  static constexpr const char* kSerial = "PX-IMU1";

  void SetUp() override { MakeDevice(hidsim::TrackedDeviceOptions()); }

  void MakeDevice(hidsim::TrackedDeviceOptions options) {
    // The old thread goes first, while its device still exists.
    thread_.reset();
    options.serial = kSerial;
    // A rate of zero keeps the model from producing samples itself, so only Feed drives the
    // thread; ranges 1 and 3 are what the Expected(..., 1, 3) calls assume.
    options.imu_rate_hz = 0.0;
    options.accel_range = 1;
    options.gyro_range = 3;
    if (device_id_ >= 0) hidsim::RemoveDevice(device_id_);
    model_ = std::make_shared<hidsim::TrackedDevice>(options);
    device_id_ = hidsim::AddDevice(model_);
    // The IMU interface is the first path of the device.
    imu_path_ = hidsim::PathsOf(device_id_)[0];
    // The HID table is refreshed so it lists the new device before the thread is built on it.
    AttachedHid_Refresh(false);
    thread_ = std::make_unique<CPhotonarchIMUThread>(&clock_, kSerial, 1, 0, 0);
    ASSERT_TRUE(thread_->device.Open(false));
    thread_->SetCallback(this, &listener_);
    thread_->AddImuCallback(this, &listener_);
    // Messages printed while building and opening are discarded so each test starts with an empty
    // capture.
    messages_.Take();
  }

  // By default the report is not the last of its pass, so the clock offset stays untouched.
  void Feed(const Bytes& report, double host_seconds = 10.0, bool is_last = false) {
    thread_->OnReport(report.data(), static_cast<int32_t>(report.size()), host_seconds, is_last);
  }

  hidsim::ScopedSimulator sim_;
  MessageCapture messages_;
  DeviceClock clock_;
  RecordingListener listener_;
  std::shared_ptr<hidsim::TrackedDevice> model_;
  hidsim::DeviceId device_id_ = -1;
  std::string imu_path_;
  std::unique_ptr<CPhotonarchIMUThread> thread_;
};

TEST_F(ImuThreadTest, DeliversTheThreeSamplesOldestFirst) {
  // The ring holds ticks 1003, 1001, 1002; they are delivered as 1001, 1002, 1003, and this first
  // report also fetches the range modes, which prints the message below.
  const hidsim::ImuRing ring = {Raw(1003, {7, 7, 7}), Raw(1001, {5, 5, 5}), Raw(1002, {6, 6, 6})};
  Feed(hidsim::EncodeImuReport20(ring), 10.0, /*is_last=*/false);
  EXPECT_EQ(listener_.Take(),
            (Calls{Expected(ring[1], kBase + 1001, 1, 3), Expected(ring[2], kBase + 1002, 1, 3),
                   Expected(ring[0], kBase + 1003, 1, 3)}));
  EXPECT_EQ(clock_.Offset(), 0.0);  // not the last report of its pass
  EXPECT_EQ(messages_.Take(),
            "PX-IMU1: Successfully fetched gyro/accelerometer range modes from the device. "
            "GyroRangeMode:3 AccelRangeMode:1\n");

  // The same report again is nothing new.
  Feed(hidsim::EncodeImuReport20(ring), 10.001, true);
  EXPECT_TRUE(listener_.Take().empty());

  // Three new samples after earlier ones: some may have been lost in between.
  const hidsim::ImuRing next = {Raw(1004), Raw(1005), Raw(1006)};
  // All three ticks are new, so kErrorImuSamplesLost comes after the samples.
  Feed(hidsim::EncodeImuReport20(next), 10.002, /*is_last=*/true);
  EXPECT_EQ(listener_.Take(),
            (Calls{Expected(next[0], kBase + 1004, 1, 3), Expected(next[1], kBase + 1005, 1, 3),
                   Expected(next[2], kBase + 1006, 1, 3), Error(kErrorImuSamplesLost)}));
  // The newest sample of the last report feeds the offset, less the wired latency.
  EXPECT_DOUBLE_EQ(clock_.Offset(), 10.002 - 0.0009 - At(kBase + 1006));

  // One new sample out of three: delivered alone; it is the third visited, so it feeds.
  const hidsim::ImuRing one_new = {Raw(1007), Raw(1005), Raw(1006)};
  Feed(hidsim::EncodeImuReport20(one_new), 10.003, true);
  // Ticks 1005 and 1006 were delivered before, so only 1007 goes out; EXPECT_NEAR leaves room for
  // the offset from this report to differ slightly from the last one.
  EXPECT_EQ(listener_.Take(), Calls{Expected(one_new[0], kBase + 1007, 1, 3)});
  EXPECT_NEAR(clock_.Offset(), 10.002 - 0.0009 - At(kBase + 1006), 1e-4);
}

TEST_F(ImuThreadTest, FirstReportAfterAnOpenIsNotALoss) {
  // OnOpen's own listener calls are discarded; what matters is that the first samples after it
  // raise no loss error.
  thread_->OnOpen();
  listener_.Take();
  Feed(hidsim::EncodeImuReport20({Raw(2001), Raw(2002), Raw(2003)}));
  EXPECT_EQ(listener_.Named("OnError").size(), 0u);
  EXPECT_EQ(listener_.Named("OnImuSample").size(), 3u);
}

TEST_F(ImuThreadTest, ScalesByTheRangeModesAndFlagsSaturation) {
  struct Case {
    const char* name;
    int accel_mode;
    int gyro_mode;
    std::array<int16_t, 3> accel;
    std::array<int16_t, 3> gyro;
    unsigned flags;
  };
  const Case kCases[] = {
      {"smallest ranges", 0, 0, {100, -100, 0}, {100, -100, 0}, 0},
      {"largest ranges", 3, 3, {100, 200, 300}, {100, 200, 300}, 0},
      {"mixed ranges", 2, 1, {-5, 5, 50}, {7, 8, 9}, 0},
      {"accel x at -32768", 1, 1, {-32768, 0, 0}, {0, 0, 0}, 1u << 0},
      {"gyro z at 32767", 1, 1, {0, 0, 0}, {0, 0, 32767}, 1u << 5},
      {"one below saturation", 1, 1, {32766, -32767, 0}, {0, 0, 32766}, 0},
      {"all saturated", 2, 2, {32767, -32768, 32767}, {-32768, 32767, -32768}, 0x3F},
  };
  uint32_t tick = 5000;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case changes the model's modes and ResetState forces a new fetch, so every report is
    // scaled by that case's modes; ticks move on by 10 so each ring is newer than the last.
    model_->SetRangeModes(c.accel_mode, c.gyro_mode);
    thread_->ResetState();  // fetch the modes again
    const hidsim::ImuRing ring = {Raw(tick + 1, c.accel, c.gyro), Raw(tick + 2), Raw(tick + 3)};
    tick += 10;
    Feed(hidsim::EncodeImuReport20(ring));
    const Calls calls = listener_.Named("OnImuSample");
    listener_.Take();
    ASSERT_EQ(calls.size(), 3u);
    // Only the first sample carries the case's readings: 32767 and -32768 set the axis flag, 32766
    // and -32767 do not; accel x sets bit 0, gyro z bit 5, all six give 0x3F.
    EXPECT_EQ(calls[0],
              Expected(ring[0], kBase + ring[0].tick, c.accel_mode, c.gyro_mode, c.flags));
  }
}

TEST_F(ImuThreadTest, DropsReportsUntilTheRangeModesAreFetched) {
  struct Case {
    const char* name;
    std::optional<Bytes> reply;  // nullopt: the request stalls
  };
  const Case kCases[] = {
      {"a mode above 3", Bytes{4, 0}},
      {"an accel mode above 3", Bytes{0, 4}},
      {"no reply", std::nullopt},
  };
  uint32_t tick = 7000;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    thread_->ResetState();
    // Feature report 1 answers the range-mode request with the case's reply, or stalls on nullopt.
    hidsim::SetGetFeatureHandler(imu_path_, 1,
                                 [&](uint8_t) -> std::optional<Bytes> { return c.reply; });
    Feed(hidsim::EncodeImuReport20({Raw(tick + 1), Raw(tick + 2), Raw(tick + 3)}), 10.0);
    tick += 10;
    EXPECT_TRUE(listener_.Take().empty());
    EXPECT_EQ(messages_.Take(),
              "PX-IMU1: Unable to fetch gyro/accelerometer range modes from the device\n");
    // A failed fetch holds the polling thread: for a second the device's reports are dropped
    // unasked, then the next data report tries again.
    hidsim::SetGetFeatureHandler(imu_path_, 1, nullptr);
    hidsim::ClearJournal();
    // At 10.999 s, under a second after the failure at 10.0 s, the report is dropped without any
    // GetFeature in the journal.
    Feed(hidsim::EncodeImuReport20({Raw(tick + 1), Raw(tick + 2), Raw(tick + 3)}), 10.999);
    tick += 10;
    EXPECT_TRUE(listener_.Take().empty());
    EXPECT_EQ(messages_.Take(), "");
    EXPECT_TRUE(hidsim::Journal(Fn::kGetFeature, imu_path_).empty());
    // At exactly 11.0 s the hold is over; with the handler cleared the model answers with valid
    // modes and the three samples arrive.
    Feed(hidsim::EncodeImuReport20({Raw(tick + 1), Raw(tick + 2), Raw(tick + 3)}), 11.0);
    tick += 10;
    EXPECT_EQ(listener_.Named("OnImuSample").size(), 3u);
    listener_.Take();
    // The fetch-success message is discarded before the next case.
    messages_.Take();
  }
}

TEST_F(ImuThreadTest, ReportWithTickPlacesItsTickFirst) {
  // Samples more than half the 32-bit range past the clock: only the report's own tick,
  // extended first, brings the clock near enough to place them after it.
  const hidsim::ImuRing ring = {Raw(0xE0000001u), Raw(0xE0000002u), Raw(0xE0000003u)};
  // Worked: the report's tick 0x70000000 moves the clock to kBase + 0x70000000 first; 0xE0000001
  // then lies less than 2^31 ahead of it and extends to kBase + 0xE0000001.
  Feed(hidsim::EncodeImuReport2A(ring, 0x70000000u, 0));
  EXPECT_EQ(listener_.Named("OnImuSample")[0], Expected(ring[0], kBase + 0xE0000001u, 1, 3));
  // The same samples in a report 0x20 land on the other side of the wrap.
  DeviceClock fresh_clock;
  // On a fresh clock at 2^32, 0xE0000001 is more than 2^31 ahead of its low word 0, so it extends
  // backwards to 0xE0000001 itself.
  CPhotonarchIMUThread other(&fresh_clock, kSerial, 1, 0, 0);
  ASSERT_TRUE(other.device.Open(false));
  RecordingListener other_listener;
  other.AddImuCallback(this, &other_listener);
  const Bytes report = hidsim::EncodeImuReport20(ring);
  other.OnReport(report.data(), static_cast<int32_t>(report.size()), 1.0, false);
  EXPECT_EQ(other_listener.Named("OnImuSample")[0], Expected(ring[0], 0xE0000001u, 1, 3));
}

TEST_F(ImuThreadTest, ImuSampleListenersFormAList) {
  RecordingListener second;
  thread_->AddImuCallback(&second, &second);
  // The thread keeps duplicate entries, so listener_ receives each sample twice: six calls for
  // three samples.
  thread_->AddImuCallback(this, &listener_);  // a duplicate stays
  Feed(hidsim::EncodeImuReport20({Raw(101), Raw(102), Raw(103)}));
  EXPECT_EQ(listener_.Named("OnImuSample").size(), 6u);
  EXPECT_EQ(second.Named("OnImuSample").size(), 3u);
  listener_.Take();
  second.Take();

  // RemoveImuCallbacks drops every entry registered under the key, both copies here.
  thread_->RemoveImuCallbacks(this);
  Feed(hidsim::EncodeImuReport20({Raw(104), Raw(105), Raw(106)}));
  EXPECT_TRUE(listener_.Named("OnImuSample").empty());
  EXPECT_EQ(second.Named("OnImuSample").size(), 3u);

  // With nobody listening a sample is dropped and not counted as delivered: it comes again.
  thread_->RemoveImuCallbacks(&second);
  const Bytes late = hidsim::EncodeImuReport20({Raw(107), Raw(108), Raw(109)});
  // Nothing is listening, so these samples are not marked delivered; feeding the same report again
  // after re-adding listener_ still yields all three.
  Feed(late);
  thread_->AddImuCallback(this, &listener_);
  listener_.Take();
  Feed(late);
  EXPECT_EQ(listener_.Named("OnImuSample").size(), 3u);
}

TEST_F(ImuThreadTest, CountsUnknownReportsAcrossThreads) {
  // Report 0x21 is not the IMU interface's: the 1st, 1001st and 2001st are printed.
  for (int i = 0; i < 2500; ++i) Feed(Bytes{0x21, 0, 0});
  // The id prints in decimal (0x21 is 33) with the simulated tracker's vendor and product in hex;
  // nothing reaches the listener.
  EXPECT_EQ(messages_.Take(),
            "PX-IMU1: IMU thread: Unknown USB report ID 33 (vid c0de pid 2000). 1 total\n"
            "PX-IMU1: IMU thread: Unknown USB report ID 33 (vid c0de pid 2000). 1001 total\n"
            "PX-IMU1: IMU thread: Unknown USB report ID 33 (vid c0de pid 2000). 2001 total\n");
  EXPECT_TRUE(listener_.Take().empty());
}

TEST_F(ImuThreadTest, KeepalivesOfAWiredDevice) {
  // Before any data the keepalive period is 1 s; the first data report at 20.0 s makes it 0.01 s.
  EXPECT_EQ(thread_->KeepalivePeriod(), 1.0);
  Feed(hidsim::EncodeImuReport20({Raw(11), Raw(12), Raw(13)}), 20.0);
  EXPECT_EQ(thread_->KeepalivePeriod(), 0.01);
  messages_.Take();

  hidsim::ClearJournal();
  thread_->Keepalive();
  thread_->Keepalive();
  EXPECT_EQ(model_->HostState().keepalives, 2);
  // Each keepalive is one SetFeature on the IMU path; its first 53 bytes are 5 followed by zeros.
  const auto sent = hidsim::Journal(Fn::kSetFeature, imu_path_);
  ASSERT_EQ(sent.size(), 2u);
  Bytes expected(53, 0);
  expected[0] = 5;
  EXPECT_EQ(Bytes(sent[0].bytes.begin(), sent[0].bytes.begin() + 53), expected);
  EXPECT_EQ(messages_.Take(), "PX-IMU1: Triggered keepalive (succeeded)\n");
  // A successful keepalive sets the period back to 1 s.
  EXPECT_EQ(thread_->KeepalivePeriod(), 1.0);

  Feed(hidsim::EncodeImuReport20({Raw(14), Raw(15), Raw(16)}), 20.5);
  // 0.500 s matches the gap from the data report at 20.0 s to this one at 20.5 s.
  EXPECT_EQ(messages_.Take(), "PX-IMU1: Packet received after 0.500s, keepalive (0/2)\n");

  // Failing: one message, a fast period, then slow after 100 failures; the first success
  // after failures prints again.
  hidsim::FailAlways(Fn::kSetFeature, imu_path_);
  thread_->Keepalive();
  EXPECT_EQ(thread_->KeepalivePeriod(), 0.01);
  // The first failure plus these 98 make 99, still at 0.01 s; the 100th below switches to 1 s, and
  // only the first failure prints.
  for (int i = 0; i < 98; ++i) thread_->Keepalive();
  EXPECT_EQ(thread_->KeepalivePeriod(), 0.01);
  thread_->Keepalive();
  EXPECT_EQ(thread_->KeepalivePeriod(), 1.0);
  EXPECT_EQ(messages_.Take(), "PX-IMU1: Triggered keepalive (failed)\n");
  hidsim::ClearFaults();
  thread_->Keepalive();
  EXPECT_EQ(messages_.Take(), "PX-IMU1: Triggered keepalive (succeeded)\n");
  Feed(hidsim::EncodeImuReport20({Raw(17), Raw(18), Raw(19)}), 21.0);
  // The parenthesised counts now read 100/1 after the hundred failures and the one success.
  EXPECT_EQ(messages_.Take(), "PX-IMU1: Packet received after 0.500s, keepalive (100/1)\n");
}

TEST_F(ImuThreadTest, OpensAndClosesAWiredDevice) {
  hidsim::TrackedDeviceOptions options;
  options.version.firmware_version = 1462000000;
  MakeDevice(options);
  // Mode 2 maps to byte 3 on report 4; report 7 always gets 3.
  thread_->SetSyncDetectMode(2);
  const int32_t before = DeviceRegistry_GetGeneration();
  thread_->OnOpen();
  // One open here, then a second open and a close below, take the generation to before + 3.
  EXPECT_EQ(DeviceRegistry_GetGeneration(), before + 1);
  EXPECT_EQ(model_->HostState().sync_mode_byte, 3);
  EXPECT_EQ(model_->HostState().report7_byte, 3);
  // Type 7 is the low byte of the model's default hardware id, kept because firmware 1462000000 is
  // past kFirmwareWithHardwareFields.
  EXPECT_EQ(thread_->GetSensorType(), 7);
  std::string version;
  ASSERT_TRUE(thread_->GetVersionString(&version));
  EXPECT_EQ(messages_.Take(), "PX-IMU1: Firmware Version " + version + "\n");
  EXPECT_EQ(version, "1462000000 tracker_fw@buildhost " + Time_FormatDate(1462000000) +
                         " FPGA 531(2.19/5/3) BL 1400000000");
  std::string hardware;
  ASSERT_TRUE(thread_->GetHardwareString(&hardware));
  EXPECT_EQ(hardware, "product 11 rev 1.2.7 lot 2016/3/14 42");
  // Every open starts from a cleared block, so the version is printed again.
  thread_->OnOpen();
  EXPECT_EQ(messages_.Take(), "PX-IMU1: Firmware Version " + version + "\n");

  RecordingListener controller;
  thread_->SetVrcCallback(this, &controller);
  // Closing tells the error listener kErrorDeviceClosed and the vrc listener OnDisconnected(1).
  thread_->OnClose();
  EXPECT_EQ(DeviceRegistry_GetGeneration(), before + 3);
  EXPECT_EQ(listener_.Take(), Calls{Error(kErrorDeviceClosed)});
  EXPECT_EQ(controller.Take(), (Calls{{"OnDisconnected", {1.0}}}));
}

TEST_F(ImuThreadTest, ReadsTheFirmwareVersionBlock) {
  struct Case {
    const char* name;
    uint32_t firmware;
    bool report19;
    int sensor_type;
    uint32_t bootloader;
    bool too_old;
  };
  // The cases bracket both thresholds: 1421947519 keeps the hardware fields and 1421947518 loses
  // them (type 257, bootloader 0); 1420157645 passes the minimum and 1420157644 fails it.
  const Case kCases[] = {
      {"full block", 1462000000, true, 7, 1400000000, false},
      {"short block has no bootloader", 1462000000, false, 7, 0, false},
      {"first firmware with hardware fields", 1421947519, true, 7, 1400000000, false},
      {"older firmware loses them", 1421947518, true, 257, 0, false},
      {"minimum firmware passes", 1420157645, true, 257, 0, false},
      {"below the minimum", 1420157644, true, 257, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    hidsim::TrackedDeviceOptions options;
    options.version.firmware_version = c.firmware;
    options.has_version_report_19 = c.report19;
    // MakeDevice rebuilds model and thread, so each case starts on a new thread.
    MakeDevice(options);
    thread_->ReadFirmwareVersion();
    EXPECT_EQ(thread_->GetSensorType(), c.sensor_type);
    const DeviceVersionBlock block = thread_->GetVersionBlock();
    EXPECT_EQ(block.firmwareVersion, c.firmware);
    EXPECT_EQ(block.bootloaderVersion, c.bootloader);
    EXPECT_EQ(block.boardModel, 3);
    const std::string text = messages_.Take();
    // rfind at position 0 checks that the message starts with the firmware number and a space.
    EXPECT_EQ(text.rfind("PX-IMU1: Firmware Version " + std::to_string(c.firmware) + " ", 0), 0u)
        << text;
    const bool error = text.find(
                           "PX-IMU1: ERROR: firmware does not meet minimum required "
                           "version (1420157645). Please update device.\n") != std::string::npos;
    EXPECT_EQ(error, c.too_old);
    // Only the too-old case reaches the listener, with kErrorFirmwareTooOld.
    const Calls expected = c.too_old ? Calls{Error(kErrorFirmwareTooOld)} : Calls{};
    EXPECT_EQ(listener_.Take(), expected);
  }
}

TEST_F(ImuThreadTest, SensorTypeIsTheLowByteOfTheHardwareId) {
  const struct {
    uint32_t hardware_id;
    int type;
  } kCases[] = {{0x0B010200, 0}, {0x0B01020B, 11}, {0x0B01020C, 256}, {0x0B0102FF, 256}, {0, 257}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.hardware_id);
    hidsim::TrackedDeviceOptions options;
    options.version.hardware_id = c.hardware_id;
    MakeDevice(options);
    // A new thread has read no version block yet, so its type is 257.
    EXPECT_EQ(thread_->GetSensorType(), 257);  // not read yet
    thread_->ReadFirmwareVersion();
    EXPECT_EQ(thread_->GetSensorType(), c.type);
  }
}

TEST_F(ImuThreadTest, AWiredDeviceWithoutAVersionSaysSo) {
  // Every GetFeature fails, so both report 19 and report 5 fail and the block stays cleared.
  hidsim::FailAlways(Fn::kGetFeature, imu_path_);
  thread_->ReadFirmwareVersion();
  EXPECT_EQ(messages_.Take(), "PX-IMU1: ERROR: could not query version from quillon board.\n");
  EXPECT_EQ(thread_->GetSensorType(), 257);
  std::string text;
  EXPECT_FALSE(thread_->GetVersionString(&text));
  // With no version, even all-null outputs are enough to see the false return.
  EXPECT_FALSE(thread_->GetBoardInfo(nullptr, nullptr, nullptr, 0, nullptr, 0));
}

TEST_F(ImuThreadTest, CopiesBoardTextsIntoSmallAndLargeBuffers) {
  hidsim::TrackedDeviceOptions options;
  options.version.text_a = "sixteen_chars_ab";
  options.version.text_b = "short";
  MakeDevice(options);
  thread_->ReadFirmwareVersion();
  uint32_t firmware = 0;
  int32_t model = 0;
  char a[20];
  char b[20];
  std::memset(a, 'x', sizeof(a));
  std::memset(b, 'x', sizeof(b));
  // Buffer a gets 20 bytes and b only 4, to show both limits of the 16-byte copy.
  ASSERT_TRUE(thread_->GetBoardInfo(&firmware, &model, a, sizeof(a), b, 4));
  EXPECT_EQ(firmware, options.version.firmware_version);
  EXPECT_EQ(model, 3);
  EXPECT_EQ(std::string(a, 17), std::string("sixteen_chars_ab") + 'x');  // no terminator
  EXPECT_EQ(std::string(b, 5), "shorx");  // cut to the buffer, no terminator
  ASSERT_TRUE(thread_->GetBoardInfo(nullptr, nullptr, nullptr, 0, b, sizeof(b)));
  // With 20 bytes the copy room is 16: five letters, eleven zeros, and byte 16 untouched.
  EXPECT_EQ(std::string(b, 17), std::string("short") + std::string(11, '\0') + 'x');
}

TEST_F(ImuThreadTest, AppliesTheSyncDetectModeToAWiredDevice) {
  const struct {
    int mode;
    int byte;
  } kCases[] = {{0, 0}, {1, 1}, {2, 3}, {5, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    thread_->SetSyncDetectMode(c.mode);
    EXPECT_EQ(model_->HostState().sync_mode_byte, c.byte);
    EXPECT_EQ(model_->HostState().report7_byte, 3);
  }
  hidsim::FailNext(Fn::kSetFeature, imu_path_, 100);
  // With the next 100 SetFeature calls failing, the report-4 send comes back -1, and so does the
  // call.
  EXPECT_EQ(thread_->ApplySyncDetectMode(), -1);
  thread_->device.Close();
  // A closed device returns 0 without sending.
  EXPECT_EQ(thread_->ApplySyncDetectMode(), 0);
}

TEST(ButtonMasksFromFlags, MapsEachFlagBit) {
  const struct {
    uint8_t flags;
    uint64_t first;
    uint64_t second;
  } kCases[] = {
      {0x00, 0, 0},
      {0x01, uint64_t{1} << 33, uint64_t{1} << 33},
      {0x02, uint64_t{1} << 32, 0},
      {0x04, 0, uint64_t{1} << 32},
      {0x08, 1, 1},
      {0x10, 4, 4},
      {0x20, 2, 2},
      {0x40, uint64_t{1} << 35, uint64_t{1} << 35},
      {0x80, 0, 0},
      {0xFF, (uint64_t{0xB} << 32) | 7, (uint64_t{0xB} << 32) | 7},
  };
  // Worked: 0x02 sets bit 32 of the first mask only, 0x04 bit 32 of the second only, 0x80 nothing;
  // 0xFF combines bits 0, 1, 2, 32, 33 and 35 in both, (0xB << 32) | 7.
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    // Outputs start at 99 to show each call overwrites them, even with a zero mask.
    uint64_t first = 99;
    uint64_t second = 99;
    ButtonMasksFromFlags(c.flags, &first, &second);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
  }
  ButtonMasksFromFlags(0xFF, nullptr, nullptr);  // outputs are optional
}

// A receiver with one interface; feature report 255 takes every command, the rest stall.
class ReceiverImuThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hidsim::InterfaceSpec iface_spec;
    iface_spec.vendor_id = 0xC0DE;
    iface_spec.product_id = 0x2101;
    iface_spec.serial = L"RCV-1";
    iface_spec.interface_number = 0;
    path_ = hidsim::PathsOf(hidsim::AddDevice({iface_spec}))[0];
    // Every command write to feature report 255 succeeds unless a test injects faults.
    hidsim::SetSetFeatureHandler(path_, 255, [](const Bytes&) { return true; });
    AttachedHid_Refresh(false);
    thread_ = std::make_unique<CPhotonarchIMUThread>(&clock_, "RCV-1", 1, 0, 0);
    // The thread built on this interface must see a receiver, which the assertion checks.
    ASSERT_TRUE(thread_->IsReceiver());
    ASSERT_TRUE(thread_->device.Open(false));
    thread_->SetCallback(this, &listener_);
    thread_->SetVrcCallback(this, &listener_);
  }

  // The command images sent on feature report 255 since the last call.
  std::vector<Bytes> TakeCommands() {
    std::vector<Bytes> commands;
    // Each journal entry is the full image with the report id first, as Command builds it.
    for (const auto& call : hidsim::Journal(Fn::kSetFeature, path_)) commands.push_back(call.bytes);
    hidsim::ClearJournal();
    return commands;
  }

  void Feed(const Bytes& report, double host_seconds = 10.0) {
    // Receiver reports are always fed as the last of their pass.
    thread_->OnReport(report.data(), static_cast<int32_t>(report.size()), host_seconds, true);
  }

  hidsim::ScopedSimulator sim_;
  MessageCapture messages_;
  DeviceClock clock_;
  RecordingListener listener_;
  std::string path_;
  std::unique_ptr<CPhotonarchIMUThread> thread_;
};

// {0xFF, code, length, payload...} padded with zeros to 64 bytes.
Bytes Command(const std::vector<uint8_t>& head) {
  // Commands travel as 64-byte images starting with report id 0xFF.
  Bytes bytes(64, 0);
  bytes[0] = 0xFF;
  for (size_t i = 0; i < head.size(); ++i) bytes[1 + i] = head[i];
  return bytes;
}

TEST_F(ReceiverImuThreadTest, SendsControllerCommandsOnTheCommandReport) {
  hidsim::ClearJournal();
  EXPECT_TRUE(thread_->TriggerHapticPulse(0, 2000, 0x0102, 3, 255));
  EXPECT_TRUE(thread_->TrackpadCalibrate());
  EXPECT_TRUE(thread_->CapSenseCalibrate());
  EXPECT_TRUE(thread_->SetPowerState(4));
  EXPECT_FALSE(thread_->SetPowerState(3));  // no name: nothing sent
  EXPECT_TRUE(thread_->SetTrackpadDebug(1));
  // Worked: the haptic pulse's 2000 and 0x0102 appear little-endian as D0 07 and 02 01 after a
  // leading 0, then 3, 0, 255, eight payload bytes in all; power state 4 sends its four-character
  // name.
  EXPECT_EQ(
      TakeCommands(),
      (std::vector<Bytes>{Command({0x8F, 8, 0, 0xD0, 0x07, 0x02, 0x01, 3, 0, 255}),
                          Command({0xA7, 0}), Command({0xB2, 0}),
                          Command({0x9F, 4, 'o', 'f', 'f', '!'}), Command({0xA8, 0, 1, 0xFF})}));
  const struct {
    int state;
    const char* name;
  } kNames[] = {{0, "wake"}, {1, "stby"}, {2, "doze"}, {3, ""}, {4, "off!"}, {-1, ""}};
  // States 3 and -1 have no name and give an empty string.
  for (const auto& n : kNames) EXPECT_EQ(PowerStateName(n.state), n.name) << n.state;
  uint32_t version = 7;
  // With no radio version known the getter returns false and still overwrites the 7 with 0.
  EXPECT_FALSE(thread_->GetRadioVersion(&version));
  EXPECT_EQ(version, 0u);
}

TEST_F(ReceiverImuThreadTest, KeepsAliveWithTheStampCommand) {
  Feed(Bytes{0x26, 0});  // any report sets the receiver's period
  // 0.05 s before any keepalive, 3 s once one has succeeded.
  EXPECT_EQ(thread_->KeepalivePeriod(), 0.05);
  hidsim::ClearJournal();
  thread_->Keepalive();
  // A receiver's keepalive is the 0xA1 command with no payload.
  EXPECT_EQ(TakeCommands(), std::vector<Bytes>{Command({0xA1, 0})});
  EXPECT_EQ(thread_->KeepalivePeriod(), 3.0);
  hidsim::FailAlways(Fn::kSetFeature, path_);
  for (int i = 0; i < 100; ++i) thread_->Keepalive();
  EXPECT_EQ(thread_->KeepalivePeriod(), 3.0);  // one had succeeded
}

TEST_F(ReceiverImuThreadTest, SyncDetectModeIsTwoSettings) {
  hidsim::ClearJournal();
  thread_->SetSyncDetectMode(2);
  thread_->SetSyncDetectMode(1);
  thread_->SetSyncDetectMode(0);
  // Each command holds two entries {setting, value, 0}: setting 1 is on for modes 1 and 2, setting
  // 2 only for mode 2.
  EXPECT_EQ(TakeCommands(), (std::vector<Bytes>{Command({0x87, 6, 1, 1, 0, 2, 1, 0}),
                                                Command({0x87, 6, 1, 1, 0, 2, 0, 0}),
                                                Command({0x87, 6, 1, 0, 0, 2, 0, 0})}));
}

TEST_F(ReceiverImuThreadTest, WirelessDisconnectReportsAndResets) {
  const int32_t before = DeviceRegistry_GetGeneration();
  Feed(Bytes{0x26, 0});
  // A second byte other than 1 is not a disconnect: no calls and no generation change.
  EXPECT_TRUE(listener_.Take().empty());
  EXPECT_EQ(DeviceRegistry_GetGeneration(), before);
  Feed(Bytes{0x26, 1});
  EXPECT_EQ(listener_.Take(), (Calls{Error(kErrorWirelessDisconnect), {"OnDisconnected", {1.0}}}));
  // No controller serial was linked, so the name between the two spaces is empty.
  EXPECT_EQ(messages_.Take(), "RCV-1: Wireless controller  disconnected\n");
  // The disconnect bumps the registry generation by one.
  EXPECT_EQ(DeviceRegistry_GetGeneration(), before + 1);
  EXPECT_EQ(thread_->KeepalivePeriod(), 1.0);  // the state was reset
}

// Old radio firmware on board model 3 drops its link over and over: the third disconnect in
// quick succession says so. The receiver board's version block, which that check and the sensor
// type read, outlives each disconnect's reset.
TEST(ReceiverDisconnectTest, ThreeQuickDisconnectsOfAnOldRadioAreReported) {
  struct Case {
    const char* name;
    uint32_t radio_version;
    uint32_t board_model;
    bool repeated;  // code 12 before the third code 7
  };
  const Case kCases[] = {
      {"old radio on board 3", 1518226596, 3, true},
      {"radio with a stable link", 1518226597, 3, false},
      {"another board", 1518226596, 2, false},
  };
  // Worked for the first case: three disconnects fed back to back push the window end to about 30,
  // 60 and 90 s past now; only 90 exceeds 60, so kErrorRepeatedDisconnects comes just before the
  // third kErrorWirelessDisconnect.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    hidsim::ScopedSimulator sim;
    MessageCapture messages;
    hidsim::ReceiverOptions options;
    options.serial = "RCV-RADIO";
    options.radio_version = c.radio_version;
    options.version.board_model = c.board_model;
    // A rate of zero keeps the receiver model quiet, so only the three disconnect reports reach
    // the thread.
    options.imu_rate_hz = 0.0;
    hidsim::AddDevice(std::make_shared<hidsim::ReceiverDevice>(options));
    AttachedHid_Refresh(false);
    DeviceClock clock;
    CPhotonarchIMUThread thread(&clock, "RCV-RADIO", 1, 0, 0);
    ASSERT_TRUE(thread.device.Open(false));
    RecordingListener listener;
    thread.SetCallback(&listener, &listener);
    thread.OnOpen();
    // After OnOpen the board's block is known, as the sensor type shows; the board model in it
    // feeds the repeated-disconnect check.
    ASSERT_EQ(thread.GetSensorType(), 7);  // the low byte of the simulated hardware id
    listener.Take();

    const Bytes disconnect = {0x26, 1};
    for (int i = 0; i < 3; ++i) {
      // HostClock_GetSeconds gives real host times, the same clock the disconnect handler reads
      // for its window.
      thread.OnReport(disconnect.data(), 2, HostClock_GetSeconds(), true);
    }
    Calls expected = {Error(kErrorWirelessDisconnect), Error(kErrorWirelessDisconnect)};
    if (c.repeated) expected.push_back(Error(kErrorRepeatedDisconnects));
    expected.push_back(Error(kErrorWirelessDisconnect));
    EXPECT_EQ(listener.Take(), expected);
    EXPECT_EQ(thread.GetSensorType(), 7);
  }
}

TEST_F(ReceiverImuThreadTest, TimedFrameReportMovesTheClock) {
  // Tick (A - B) * 48 + C of A = 10, B = 4, C = 5; with byte 30 zero no frame follows.
  Bytes report(64, 0);
  report[0] = 0x27;
  report[33] = 10;
  report[37] = 4;
  report[41] = 5;
  // Feature report 1 answers with two zero bytes, so a request on it does not stall while these
  // reports are handled.
  hidsim::SetGetFeatureHandler(path_, 1, [](uint8_t) { return std::optional<Bytes>({0, 0}); });
  Feed(report);
  // The clock starts fresh at kBase, so tick 293 lands at kBase + 293.
  EXPECT_EQ(clock_.Tick(), kBase + 293);
  // Modulo 2^32: B above A wraps.
  report[33] = 0;
  report[37] = 1;
  report[41] = 48;
  // 0 - 1 wraps to 0xFFFFFFFF; times 48 plus 48 is 48 * 2^32, which is 0 modulo 2^32, just behind
  // 293, so the clock extends to kBase.
  Feed(report);
  EXPECT_EQ(clock_.Tick(), kBase);  // (0 - 1) * 48 + 48 = 0
}

}  // namespace imu_thread_test
}  // namespace corvan
