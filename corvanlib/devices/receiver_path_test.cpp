// A simulated receiver opened the way a data source opens it: through the registry and the
// USB polling thread. The linked device's IMU samples and hits must come out of the IMU
// report thread's listeners, whatever frame protocol and report the receiver uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/device_connection.h"
#include "corvanlib/devices/device_registry.h"
#include "corvanlib/devices/receiver_commands.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/receiver_device.h"
#include "testing/hidsim/tracked_device.h"
#include "testing/support/message_capture.h"
#include "testing/support/recording_listener.h"
#include "testing/support/wait_until.h"

namespace corvan {
namespace receiver_path_test {

// Accel and gyro per count in range mode 2 (the receiver's default): one count of tolerance.
constexpr double kAccelCount = 0.0023942747276223027;
constexpr double kGyroCount = 0.0005326484731572404;
// A fresh device clock places the first 32-bit counter values just above 2^32.
constexpr int64_t kClockBase = int64_t{1} << 32;

struct PathCase {
  const char* name;
  uint16_t product_id;
  const char* serial;
  uint32_t linked_serial;
  bool versioning;  // the receiver supports the sectioned protocol
  uint8_t frame_report_id;
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class ReceiverPathTest : public ::testing::TestWithParam<PathCase> {
 protected:
  hidsim::ScopedSimulator sim_;
  MessageCapture messages_;
};

TEST_P(ReceiverPathTest, HandsOverTheLinkedDevicesSamplesAndHits) {
  const PathCase& c = GetParam();
  hidsim::ReceiverOptions options;
  options.product_id = c.product_id;
  options.serial = c.serial;
  options.linked_serial = c.linked_serial;
  options.versioning_supported = c.versioning;
  options.frame_report_id = c.frame_report_id;
  options.imu_rate_hz = 0;  // only the samples fed below
  auto receiver = std::make_shared<hidsim::ReceiverDevice>(options);
  hidsim::AddDevice(receiver);
  AttachedHid_Refresh(false);

  DeviceConnection receiver_connection(c.serial);
  ASSERT_TRUE(receiver_connection.Connect());
  char linked[16];
  std::snprintf(linked, sizeof(linked), "PXR-%08X", c.linked_serial);
  // The receiver's information reply links the device; a versioning receiver then switches it
  // to the sectioned protocol.
  ASSERT_TRUE(WaitUntil(
      [&] { return DeviceRegistry_FindEntry(linked, false) == receiver_connection.Entry(); }, 5.0));
  ASSERT_TRUE(WaitUntil(
      [&] { return receiver->HostState().protocol_version == (c.versioning ? 1 : 0); }, 5.0));

  // A data source asks for the wireless device by its own serial.
  RecordingListener listener;
  DeviceConnection device_connection(linked);
  device_connection.SetImuCallback(&listener);
  ASSERT_TRUE(device_connection.Connect());
  ASSERT_EQ(device_connection.Entry(), receiver_connection.Entry());

  // Packets 30 ms ahead, 1 ms apart; sample times on whole 256-tick steps, since frames carry
  // a sample's time in 256-tick units.
  constexpr int kPackets = 8;
  constexpr int64_t kSpacing = 188 * 256;
  const int64_t first = (receiver->TicksNow() + 30 * 48000) & ~int64_t{0xFF};
  std::vector<hidsim::WirelessPacket> packets;
  for (int i = 0; i < kPackets; ++i) {
    hidsim::WirelessPacket packet;
    packet.tick = first + i * kSpacing;
    packet.imu = hidsim::ImuSample{{0.5 * i, -1.0, 9.80665}, {0.01 * i, 0.2, -0.3}, packet.tick};
    packet.hits.push_back(hidsim::WirelessHit{static_cast<uint8_t>(i),
                                              static_cast<uint32_t>(packet.tick - 5000 - 7 * i),
                                              static_cast<uint16_t>(200 + i)});
    packets.push_back(packet);
    receiver->FeedPacket(packet);
  }
  ASSERT_TRUE(listener.WaitForCount("OnImuSample", kPackets, 5.0));
  ASSERT_TRUE(listener.WaitForCount("OnOpticalSample", kPackets, 5.0));

  const std::vector<ListenerCall> samples = listener.Named("OnImuSample");
  const std::vector<ListenerCall> hits = listener.Named("OnOpticalSample");
  ASSERT_EQ(samples.size(), static_cast<size_t>(kPackets));
  ASSERT_EQ(hits.size(), static_cast<size_t>(kPackets));
  for (int i = 0; i < kPackets; ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    const hidsim::WirelessPacket& packet = packets[i];
    const std::vector<double>& s = samples[i].args;
    EXPECT_DOUBLE_EQ(s[0], static_cast<double>(kClockBase + packet.tick) * kSecondsPerTick);
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_NEAR(s[1 + axis], packet.imu->accel[axis], kAccelCount);
      EXPECT_NEAR(s[4 + axis], packet.imu->gyro[axis], kGyroCount);
    }
    EXPECT_EQ(s[7], 0.0);  // no saturated value
    const std::vector<double>& h = hits[i].args;
    EXPECT_EQ(h[0], i);
    EXPECT_DOUBLE_EQ(h[1],
                     static_cast<double>(kClockBase + packet.hits[0].start) * kSecondsPerTick);
    EXPECT_DOUBLE_EQ(h[2], packet.hits[0].width / 48e6);
  }
  EXPECT_TRUE(listener.Named("OnError").empty());
  EXPECT_EQ(messages_.Take().find("Malformed"), std::string::npos);

  // What the receiver was told at open: the hello first, the information query later.
  const hidsim::ReceiverHostState state = receiver->HostState();
  ASSERT_FALSE(state.commands.empty());
  EXPECT_EQ(state.commands[0].code, kHostHelloCommand);
  EXPECT_EQ(state.commands[0].payload,
            hidsim::Bytes(std::begin(kHostHelloValue), std::end(kHostHelloValue)));
  std::vector<uint8_t> codes;
  for (const hidsim::ReceiverCommand& command : state.commands) codes.push_back(command.code);
  const bool role_b = (ControllerRoleFromSerial(c.product_id, c.serial) & kRoleB) != 0;
  const bool firmware_checked =
      codes.size() > 2 && codes[1] == kKeepaliveCommand && codes[2] == kRoleBFirmwareCommand;
  EXPECT_EQ(firmware_checked, role_b);
  EXPECT_NE(std::find(codes.begin(), codes.end(), kReceiverInfoCommand), codes.end());
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, ReceiverPathTest,
    ::testing::Values(
        PathCase{"tagged frames in report 0x23", 0x2101, "RCV-P23", 0x1234ABCD, false, 0x23},
        PathCase{"tagged frames in report 0x24", 0x2101, "RCV-T24", 0x2345BCDE, false, 0x24},
        PathCase{"sectioned frames in report 0x24", 0x2101, "RCV-S24", 0x3456CDEF, true, 0x24},
        PathCase{"sectioned frames in report 0x27 from a role-B dongle", 0x2102, "DGL-P27-L1B",
                 0x4567DEF0, true, 0x27}),
    [](const ::testing::TestParamInfo<PathCase>& info) {
      std::string name;
      for (const char* p = info.param.name; *p != 0; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      }
      return name;
    });

// Counts the IMU samples of one device.
class SampleCounter : public RecordingListener {
 public:
  void OnImuSample(double, double, double, double, double, double, double, unsigned) override {
    ++samples;
  }
  std::atomic<int> samples{0};
};

// A receiver that refuses every protocol-version request, noting at each refusal how many
// samples another device had delivered by then.
class RefusingReceiver : public hidsim::ReceiverDevice {
 public:
  RefusingReceiver(hidsim::ReceiverOptions options, const SampleCounter* other)
      : ReceiverDevice(std::move(options)), other_(other) {}

  bool SetFeature(int iface, const hidsim::Bytes& report) override {
    if (report.size() > 3 && report[0] == kReceiverCommandReport &&
        report[1] == kWriteSettingsCommand && report[3] == kProtocolVersionSetting) {
      std::lock_guard<std::mutex> lock(refusalsMutex_);
      refusals_.push_back(other_->samples.load());
      return false;
    }
    return ReceiverDevice::SetFeature(iface, report);
  }
  std::vector<int> Refusals() const {
    std::lock_guard<std::mutex> lock(refusalsMutex_);
    return refusals_;
  }

 private:
  const SampleCounter* other_;
  mutable std::mutex refusalsMutex_;
  std::vector<int> refusals_;  // the other device's sample count at each refusal
};

// One polling thread serves every device: while a receiver keeps refusing the protocol-version
// request, the repeated attempts must leave room for the other devices' reports. Between any
// two attempts, a wired device streaming beside it delivers samples.
TEST(ProtocolVersionRetry, OtherDevicesKeepStreamingWhileAReceiverRefuses) {
  hidsim::ScopedSimulator sim;
  MessageCapture messages;
  hidsim::TrackedDeviceOptions tracker;
  tracker.serial = "PX-2001";  // streams IMU reports at 1 kHz
  hidsim::AddDevice(std::make_shared<hidsim::TrackedDevice>(tracker));
  SampleCounter tracker_samples;
  hidsim::ReceiverOptions receiver_options;
  receiver_options.serial = "RCV-R87";
  receiver_options.versioning_supported = true;  // the receiver is asked for the sectioned protocol
  auto receiver = std::make_shared<RefusingReceiver>(receiver_options, &tracker_samples);
  hidsim::AddDevice(receiver);
  AttachedHid_Refresh(false);

  // The tracker first: the polling thread serves it before the receiver in every pass.
  DeviceConnection tracker_connection("PX-2001");
  tracker_connection.SetImuCallback(&tracker_samples);
  ASSERT_TRUE(tracker_connection.Connect());
  ASSERT_TRUE(WaitUntil([&] { return tracker_samples.samples.load() > 0; }, 10.0));

  DeviceConnection receiver_connection("RCV-R87");
  ASSERT_TRUE(receiver_connection.Connect());
  // Three requests' worth of attempts: the one at open and two repeats.
  constexpr size_t kAttempts = 25;
  ASSERT_TRUE(WaitUntil([&] { return receiver->Refusals().size() >= kAttempts; }, 30.0))
      << receiver->Refusals().size() << " attempts";
  receiver_connection.Disconnect();
  tracker_connection.Disconnect();

  const std::vector<int> refusals = receiver->Refusals();
  std::string starved;
  for (size_t i = 1; i < refusals.size(); ++i) {
    if (refusals[i] <= refusals[i - 1]) starved += " " + std::to_string(i);
  }
  EXPECT_EQ(starved, "") << "attempts with no tracker sample since the attempt before";
  const std::string text = messages.Take();
  EXPECT_NE(text.find("PXR-1234ABCD: Warning, can't request wireless protocol version\n"),
            std::string::npos);
  EXPECT_NE(text.find("PXR-1234ABCD: Retry protocol version request for 1\n"), std::string::npos);
}

}  // namespace receiver_path_test
}  // namespace corvan
