// The IMU report thread's device queries and receiver commands, against simulated devices
// whose feature reports the tests answer by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/device_clock.h"
#include "corvanlib/devices/device_registry.h"
#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/receiver_commands.h"
#include "corvanlib/platform/host_clock.h"
#include "corvanlib/platform/thread_utils.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/support/listener_call_log.h"
#include "testing/support/message_capture.h"

namespace corvan {
namespace imu_thread_commands_test {

using hidsim::Bytes;
using hidsim::Fn;

constexpr uint16_t kReceiver = 0x2101;
constexpr uint16_t kDongle = 0x2102;
constexpr uint16_t kTracker = 0x2000;

// A command as it goes out on feature report 255: id, code, length, payload, zeros to 64.
Bytes CommandImage(Bytes code_length_payload) {
  // Prepends the report id and pads with zeros, so {0x8C, 0} becomes 255, 0x8C, 0 followed by 61
  // zeros, 64 bytes in all, the size each expected send is compared at.
  code_length_payload.insert(code_length_payload.begin(), 255);
  code_length_payload.resize(64, 0);
  return code_length_payload;
}

// Each wide character is narrowed to a char on its own, so the result keeps its characters only
// for the ASCII serials these tests use.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Lets time pass for the behaviours that depend on it.
void WaitSeconds(double seconds) {
  // Polls the host clock every 5 ms until the deadline, so at least the requested time passes,
  // never less.
  const double until = HostClock_GetSeconds() + seconds;
  while (HostClock_GetSeconds() < until) Thread_Sleep(5);
}

// One device with the IMU thread's interface, and the thread on it (not registered with the
// polling thread: the tests call it directly). Replies to feature report 255 are looked up by
// the code of the last command sent.
class ImuThreadCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixes the time zone so the dates printed in the version strings below do not depend on the
    // host's zone.
    setenv("TZ", "UTC", 1);
    tzset();
  }

  // Each call adds a fresh simulated device, refreshes the attached-device table so the new thread
  // finds it by serial, and replaces thread_; a test that calls it in a loop therefore gets a new
  // device and thread per case, while replies_ and last_command_ carry over.
  void OpenDevice(uint16_t product_id, const std::wstring& serial) {
    hidsim::InterfaceSpec iface_spec;
    iface_spec.vendor_id = 0xC0DE;
    iface_spec.product_id = product_id;
    iface_spec.serial = serial;
    iface_spec.product = L"Device";
    iface_spec.interface_number = 0;
    const hidsim::DeviceId id = hidsim::AddDevice(std::vector<hidsim::InterfaceSpec>{iface_spec});
    path_ = hidsim::PathsOf(id).at(0);
    AttachedHid_Refresh(false);
    thread_ = std::make_unique<CPhotonarchIMUThread>(&clock_, Narrow(serial).c_str(), 1, 0, 0);
    ASSERT_EQ(thread_->device.productId, product_id);
    ASSERT_TRUE(thread_->device.Open(false));
    // Every other set-feature report is accepted, so wired-device reports go through unless a test
    // injects failures.
    hidsim::SetSetFeatureHandler(path_, hidsim::kAnyReport, [](const Bytes&) { return true; });
    hidsim::SetSetFeatureHandler(path_, kReceiverCommandReport, [this](const Bytes& report) {
      // Byte 0 of a sent report is the id, so byte 1 is the command code; a report with only the
      // id records code 0.
      last_command_ = report.size() > 1 ? report[1] : 0;
      return true;
    });
    hidsim::SetGetFeatureHandler(path_, kReceiverCommandReport,
                                 [this](uint8_t) -> std::optional<Bytes> {
                                   // A command with no registered reply answers nullopt, which the
                                   // simulator turns into a failed read; this is how the "no
                                   // reply" cases are made.
                                   const auto reply = replies_.find(last_command_);
                                   if (reply == replies_.end()) return std::nullopt;
                                   return reply->second;
                                 });
    // Clears the traffic of the refresh and the open, and discards their messages, so each test
    // sees only what its own calls send and print.
    hidsim::ClearJournal();
    messages_.Take();
  }

  // Every feature report sent to the device, id first.
  std::vector<Bytes> Sent() const {
    // Only this device's set-feature calls, in the order they were made.
    std::vector<Bytes> sent;
    for (const hidsim::CallRecord& call : hidsim::Journal(Fn::kSetFeature, path_)) {
      sent.push_back(call.bytes);
    }
    return sent;
  }

  // Declared before thread_, so it is built first and destroyed last, and the thread and its
  // device go away while the simulator still exists.
  hidsim::ScopedSimulator sim_;
  MessageCapture messages_;
  DeviceClock clock_;
  std::string path_;
  uint8_t last_command_ = 0;
  std::map<uint8_t, Bytes> replies_;  // by command code: the bytes after the report id
  std::unique_ptr<CPhotonarchIMUThread> thread_;
};

TEST_F(ImuThreadCommandsTest, CommandsGoOutAsTheirByteImages) {
  OpenDevice(kReceiver, L"RCV-IMG");
  struct Case {
    const char* name;
    std::function<bool(CPhotonarchIMUThread&)> call;
    std::vector<Bytes> images;
  };
  // Worked numbers: 70000 is clamped to 65535 and goes out as 0xFF 0xFF; 300 is 0x012C, sent low
  // byte first as 0x2C 0x01; both settings writes carry one entry of length 3, type then a 16-bit
  // value low byte first.
  const Case kCases[] = {
      {"pairing, timeout above 65535",
       [](CPhotonarchIMUThread& t) { return t.StartPairing(70000, 1); },
       {CommandImage({0xAD, 3, 1, 0xFF, 0xFF})}},
      {"pairing stopped",
       [](CPhotonarchIMUThread& t) { return t.StartPairing(0, 0); },
       {CommandImage({0xAD, 3, 0, 0, 0})}},
      {"wipe pairing",
       [](CPhotonarchIMUThread& t) { return t.WipePairing(); },
       {CommandImage({0xAF, 4, 'w', 'i', 'p', 'e'})}},
      {"pair after a wipe",
       [](CPhotonarchIMUThread& t) { return t.PairReceiver(300, true); },
       {CommandImage({0xAF, 4, 'w', 'i', 'p', 'e'}), CommandImage({0xAD, 3, 1, 0x2C, 0x01})}},
      {"pair without a wipe",
       [](CPhotonarchIMUThread& t) { return t.PairReceiver(30, false); },
       {CommandImage({0xAD, 3, 1, 30, 0})}},
      {"sensor scheduling test mode",
       [](CPhotonarchIMUThread& t) { return t.SetSensorScheduling(2) == 0; },
       {CommandImage({0x87, 3, 3, 2, 0})}},
      {"protocol version 1",
       [](CPhotonarchIMUThread& t) { return t.RequestProtocolVersion(1); },
       {CommandImage({0x87, 3, 0, 1, 0})}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Cleared per case, so each case's sends are compared on their own.
    hidsim::ClearJournal();
    EXPECT_TRUE(c.call(*thread_));
    EXPECT_EQ(Sent(), c.images);
  }
}

TEST_F(ImuThreadCommandsTest, HapticPulseAndLinkCheckTryOnce) {
  OpenDevice(kReceiver, L"RCV-TRY");
  // With every send failing, the journal length is exactly the number of attempts each call makes.
  hidsim::FailAlways(Fn::kSetFeature, path_);
  EXPECT_FALSE(thread_->TriggerHapticPulse(0, 2000, 0, 1, 255));
  EXPECT_EQ(hidsim::Journal(Fn::kSetFeature, path_).size(), 1u);
  hidsim::ClearJournal();
  // The answer is ignored here: only the single send counts.
  thread_->IsReceiverLinkAlive();
  EXPECT_EQ(hidsim::Journal(Fn::kSetFeature, path_).size(), 1u);
  hidsim::ClearJournal();
  EXPECT_FALSE(thread_->TrackpadCalibrate());
  EXPECT_GT(hidsim::Journal(Fn::kSetFeature, path_).size(), 1u);  // retried within 0.1 s
}

TEST_F(ImuThreadCommandsTest, ReceiverCommandsNeedAnOpenReceiver) {
  // A tracker is no receiver, so each receiver-only call must return false before sending
  // anything.
  OpenDevice(kTracker, L"TRK-CMD");
  EXPECT_FALSE(thread_->TriggerHapticPulse(0, 1, 0, 1, 255));
  EXPECT_FALSE(thread_->TrackpadCalibrate());
  EXPECT_FALSE(thread_->CapSenseCalibrate());
  EXPECT_FALSE(thread_->SetPowerState(0));
  EXPECT_FALSE(thread_->SetTrackpadDebug(1));
  EXPECT_FALSE(thread_->WipePairing());
  EXPECT_FALSE(thread_->PairReceiver(10, true));
  EXPECT_FALSE(thread_->QueryReceiverInfo());
  EXPECT_TRUE(Sent().empty());

  // Once closed, even the calls a wired device accepts return false, or 0 for the int-returning
  // ones, and the journal of every path stays empty.
  thread_->device.Close();
  EXPECT_FALSE(thread_->StartPairing(10, 1));
  EXPECT_FALSE(thread_->RequestPairing(1));
  EXPECT_FALSE(thread_->RequestProtocolVersion(1));
  EXPECT_FALSE(thread_->SetIspDivider(2));
  EXPECT_EQ(thread_->SetSensorScheduling(1), 0);
  EXPECT_EQ(thread_->ApplySyncDetectMode(), 0);
  EXPECT_FALSE(thread_->IsReceiverLinkAlive());
  EXPECT_TRUE(hidsim::Journal(Fn::kSetFeature).empty());
}

TEST_F(ImuThreadCommandsTest, WiredDevicesUseTheirOwnReports) {
  OpenDevice(kTracker, L"TRK-WIRED");
  EXPECT_TRUE(thread_->RequestPairing(7));
  EXPECT_EQ(thread_->SetSensorScheduling(2), 0);
  thread_->SetSyncDetectMode(2);
  // Wired devices send bare feature reports, id first: pairing on report 6 with the value,
  // scheduling on report 13 with the mode.
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{6, 7}, {13, 2}, {4, 3, 0, 0, 0}, {7, 3, 0, 0, 0}}));

  // The handler returns the data without the id; the count includes the id, so one byte counts 2
  // and the mode is taken.
  hidsim::SetGetFeatureHandler(path_, 13, [](uint8_t) { return std::optional<Bytes>(Bytes{2}); });
  uint8_t mode = 0;
  ASSERT_TRUE(thread_->GetSensorScheduling(&mode));
  EXPECT_EQ(mode, 2);
  EXPECT_TRUE(thread_->IsReceiverLinkAlive());

  // A reply of the report id alone carries no mode.
  hidsim::SetGetFeatureHandler(path_, 13, [](uint8_t) { return std::optional<Bytes>(Bytes{}); });
  mode = 9;
  EXPECT_FALSE(thread_->GetSensorScheduling(&mode));
  EXPECT_EQ(mode, 9);
}

TEST_F(ImuThreadCommandsTest, PairingFailuresSaySo) {
  OpenDevice(kReceiver, L"RCV-PAIRFAIL");
  hidsim::FailAlways(Fn::kSetFeature, path_);
  EXPECT_FALSE(thread_->WipePairing());
  EXPECT_EQ(messages_.Take(), "Unable to request wireless pairing\n");
  EXPECT_FALSE(thread_->StartPairing(10, 1));
  EXPECT_EQ(messages_.Take(), "Unable to request wireless pairing\n");
  // PairReceiver goes on to StartPairing after a failed wipe, so two messages appear and the
  // result is StartPairing's failure.
  EXPECT_FALSE(thread_->PairReceiver(10, true));
  EXPECT_EQ(messages_.Take(),
            "Unable to request wireless pairing\nUnable to request wireless pairing\n");
  EXPECT_FALSE(thread_->RequestPairing(1));
  EXPECT_EQ(messages_.Take(), "Unable to request wireless pairing\n");
}

TEST_F(ImuThreadCommandsTest, ReceiverInfoLinksThePairedDevice) {
  OpenDevice(kReceiver, L"RCV-INFO");
  // Type 0 (no device), type 11 (the paired device's serial), versions, versioning bit.
  replies_[0x83] = {0x83, 30, 0,    0, 0, 0, 0,  11,   0x78, 0x56, 0x34, 0x12, 4,    0x10, 0, 0,
                    0,    5,  0x20, 0, 0, 0, 13, 0x30, 0,    0,    0,    2,    0x08, 0,    0, 0};
  // Padded as a full reply; QueryReceiverInfo hands the parser only count - 1 bytes, so the
  // padding stays within what was received.
  replies_[0x83].resize(62, 0);
  // The expected values are 0x10, 0x20 and 0x30 for the three versions and PXR-12345678 for the
  // linked serial.
  ASSERT_TRUE(thread_->QueryReceiverInfo());
  EXPECT_EQ(thread_->GetLinkedSerial(), "PXR-12345678");
  uint32_t version = 0;
  ASSERT_TRUE(thread_->GetVrcVersion(&version));
  EXPECT_EQ(version, 0x10u);
  ASSERT_TRUE(thread_->GetRadioVersion(&version));
  EXPECT_EQ(version, 0x20u);
  ASSERT_TRUE(thread_->GetPeripheralMcuVersion(&version));
  EXPECT_EQ(version, 0x30u);

  // The paired device resolves to the receiver's entry.
  EXPECT_EQ(DeviceRegistry_FindEntry("PXR-12345678", true),
            DeviceRegistry_GetOrCreateEntry("RCV-INFO"));
  const std::string text = messages_.Take();
  EXPECT_NE(text.find("PXR-12345678: Connected to receiver RCV-INFO\n"), std::string::npos);
  EXPECT_NE(text.find("PXR-12345678: Protocol versioning supported, requesting 1\n"),
            std::string::npos);

  // 0x83, the firmware read's link check, then the request for protocol version 1.
  EXPECT_EQ(Sent(), (std::vector<Bytes>{CommandImage({0x83, 0}), CommandImage({0x8C, 0}),
                                        CommandImage({0x87, 3, 0, 1, 0})}));
}

TEST_F(ImuThreadCommandsTest, ReceiverInfoWithoutAPairedDevice) {
  OpenDevice(kReceiver, L"RCV-ALONE");
  replies_[0x83] = {0x83, 5, 0, 0, 0, 0, 0};
  replies_[0x83].resize(62, 0);
  // The parser was given the receiver's serial and returns VRC- plus it as the linked serial, so
  // linked is true and the firmware read still runs; without the versioning bit no protocol
  // request follows.
  ASSERT_TRUE(thread_->QueryReceiverInfo());
  EXPECT_EQ(thread_->GetLinkedSerial(), "VRC-RCV-ALONE");
  uint32_t version = 1;
  // No version entries, so the getter reports nothing.
  EXPECT_FALSE(thread_->GetVrcVersion(&version));
  // The firmware read's link check, and no protocol-version request.
  EXPECT_EQ(Sent(), (std::vector<Bytes>{CommandImage({0x83, 0}), CommandImage({0x8C, 0})}));
}

TEST_F(ImuThreadCommandsTest, ReceiverInfoRejectsBadReplies) {
  OpenDevice(kReceiver, L"RCV-BAD");
  struct Case {
    const char* name;
    std::optional<Bytes> reply;
    bool padded;  // to the 61 bytes a full reply carries
  };
  // Fails the check that the reply starts with the 0x83 code it answers.
  Bytes wrong_code = {0x84, 5, 11, 1, 0, 0, 0};
  Bytes length_zero = {0x83, 0, 11, 1, 0, 0, 0};
  Bytes length_four = {0x83, 4, 11, 1, 0, 0, 0};
  // Two entries announced, one sent: the missing one is not a type-0 entry of zeros.
  Bytes short_reply = {0x83, 0x0A, 4, 1, 0, 0, 0};
  const Case kCases[] = {{"no reply", std::nullopt, true},
                         {"another command's reply", wrong_code, true},
                         {"length 0", length_zero, true},
                         {"length 4", length_four, true},
                         {"shorter than its length", short_reply, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    replies_.erase(0x83);
    if (c.reply) {
      replies_[0x83] = *c.reply;
      if (c.padded) replies_[0x83].resize(62, 0);
    }
    EXPECT_FALSE(thread_->QueryReceiverInfo());
    // No case may set a linked serial or register the receiver's name in the registry.
    EXPECT_EQ(thread_->GetLinkedSerial(), "");
    EXPECT_NE(DeviceRegistry_FindEntry("VRC-RCV-BAD", true),
              DeviceRegistry_GetOrCreateEntry("RCV-BAD"));
    EXPECT_EQ(messages_.Take().find("Connected to receiver"), std::string::npos);
  }
  // With the command send failing, the call returns false before any reply is read.
  hidsim::FailAlways(Fn::kSetFeature, path_);
  EXPECT_FALSE(thread_->QueryReceiverInfo());
}

TEST_F(ImuThreadCommandsTest, SensorSchedulingReplyMustCountExactly62) {
  OpenDevice(kReceiver, L"RCV-SCHED");
  uint8_t mode = 0;
  // 61 bytes after the id: hidapi counts 62.
  replies_[0x89] = {0x89, 6, 1, 1, 0, 3, 2, 0};
  replies_[0x89].resize(61, 0);
  // 61 data bytes plus the id count exactly 62; the type 3 entry holds 2, and its low byte becomes
  // the mode.
  ASSERT_TRUE(thread_->GetSensorScheduling(&mode));
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(Sent(), std::vector<Bytes>{CommandImage({0x89, 0})});

  // 62 data bytes count 63, so the otherwise valid reply is refused.
  replies_[0x89].resize(62, 0);  // counts 63
  EXPECT_FALSE(thread_->GetSensorScheduling(&mode));
  replies_[0x89] = {0x89, 6, 1, 1, 0, 2, 1, 0};  // no type 3
  replies_[0x89].resize(61, 0);
  EXPECT_FALSE(thread_->GetSensorScheduling(&mode));
  // Registered under 0x89 but starting with 0x88, so the first-byte check refuses it.
  replies_[0x89] = {0x88, 3, 3, 2, 0};
  replies_[0x89].resize(61, 0);
  EXPECT_FALSE(thread_->GetSensorScheduling(&mode));
  // Twenty entries announced: the last would need a byte past the 61 received.
  replies_[0x89] = {0x89, 60};
  replies_[0x89].resize(59, 0);
  // After 59 bytes the entry starts at index 59, so its value needs indices 60 and 61, while the
  // 61 bytes received end at index 60.
  replies_[0x89].insert(replies_[0x89].end(), {3, 2});
  EXPECT_FALSE(thread_->GetSensorScheduling(&mode));
}

TEST_F(ImuThreadCommandsTest, IspDividerIsCheckedByReadingItBack) {
  OpenDevice(kTracker, L"TRK-ISP");
  // Never read back: 11 attempts, each followed by a 10 ms sleep.
  hidsim::SetGetFeatureHandler(path_, 12, [](uint8_t) { return std::optional<Bytes>(Bytes{0}); });
  const double start = HostClock_GetSeconds();
  EXPECT_FALSE(thread_->SetIspDivider(4));
  // Eleven failed attempts each sleep 10 ms, at least 0.11 s in all.
  EXPECT_GE(HostClock_GetSeconds() - start, 0.1);
  EXPECT_EQ(Sent(), std::vector<Bytes>(11, Bytes{12, 4}));

  // Read back on the third attempt.
  hidsim::ClearJournal();
  int gets = 0;
  hidsim::SetGetFeatureHandler(path_, 12, [&gets](uint8_t) {
    // The third read returns 4, so the loop returns then, with no sleep after the success.
    return std::optional<Bytes>(Bytes{static_cast<uint8_t>(++gets == 3 ? 4 : 0)});
  });
  EXPECT_TRUE(thread_->SetIspDivider(4));
  EXPECT_EQ(Sent().size(), 3u);
}

TEST_F(ImuThreadCommandsTest, LinkAliveIsTheLastLinkCheckHavingFailed) {
  OpenDevice(kReceiver, L"RCV-LINK");
  // As the receiver protocol has it: a 0x8C send that goes through reads as "not alive", and
  // the answer holds for 0.1 s.
  EXPECT_FALSE(thread_->IsReceiverLinkAlive());
  EXPECT_FALSE(thread_->IsReceiverLinkAlive());
  EXPECT_EQ(Sent(), std::vector<Bytes>{CommandImage({0x8C, 0})});

  hidsim::FailAlways(Fn::kSetFeature, path_);
  // Waits out the 0.1 s hold so a new check is made, and this time its failed send reads as alive.
  WaitSeconds(0.11);
  EXPECT_TRUE(thread_->IsReceiverLinkAlive());

  // A data report less than 0.1 s old answers without a check.
  hidsim::ClearFaults();
  WaitSeconds(0.11);
  hidsim::SetGetFeatureHandler(path_, 1, [](uint8_t) { return std::optional<Bytes>(Bytes{0, 0}); });
  hidsim::ClearJournal();
  uint8_t report[30] = {0x23};
  // A data report handed straight to OnReport at the current host time; within the next 0.1 s the
  // link counts as alive with no 0x8C sent.
  thread_->OnReport(report, sizeof(report), HostClock_GetSeconds(), true);
  EXPECT_TRUE(thread_->IsReceiverLinkAlive());
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ImuThreadCommandsTest, OpeningAReceiverStartsWithItsFirstCommands) {
  OpenDevice(kReceiver, L"RCV-OPEN");
  thread_->OnOpen();
  // The hello carries kHostHelloValue, and its expected length byte is 16.
  Bytes hello = {0x96, 16};
  hello.insert(hello.end(), std::begin(kHostHelloValue), std::end(kHostHelloValue));
  // The hello, the firmware read's link check, the sync-detect settings, the info query.
  EXPECT_EQ(Sent(), (std::vector<Bytes>{CommandImage(hello), CommandImage({0x8C, 0}),
                                        CommandImage({0x87, 6, 1, 0, 0, 2, 0, 0}),
                                        CommandImage({0x83, 0})}));
}

TEST_F(ImuThreadCommandsTest, RoleBDonglesGetTheirFirmwareChecked) {
  // The 0xA1 reply: {0xA1, 4, firmware stamp big-endian}, read as 64 bytes.
  auto stamp_reply = [](uint32_t stamp, size_t data_bytes) {
    // The data starts with the code so it passes the reply check; data_bytes sets how many bytes
    // the read counts before the id is added.
    Bytes reply = {0xA1,
                   4,
                   static_cast<uint8_t>(stamp >> 24),
                   static_cast<uint8_t>(stamp >> 16),
                   static_cast<uint8_t>(stamp >> 8),
                   static_cast<uint8_t>(stamp)};
    reply.resize(data_bytes, 0);
    return reply;
  };
  struct Case {
    const char* name;
    uint16_t product_id;
    const wchar_t* serial;
    Bytes keepalive_reply;
    std::vector<uint8_t> codes;  // commands sent at open, in order
  };
  // 1552517301 is above kRoleBFirmwareStamp and sends 0xB5; 1552517300 equals it and does not,
  // since the comparison is strict; 35 data bytes are enough for the stamp and 34 are not.
  const Case kCases[] = {
      {"role B, newer firmware",
       kDongle,
       L"DGL-L1B",
       stamp_reply(1552517301, 35),
       {0x96, 0xA1, 0xB5, 0x8C, 0x87, 0x83}},
      {"role B, firmware at the limit",
       kDongle,
       L"DGL-R2B",
       stamp_reply(1552517300, 35),
       {0x96, 0xA1, 0x8C, 0x87, 0x83}},
      {"role B, reply too short for the stamp",
       kDongle,
       L"DGL-X3B",
       stamp_reply(1552517301, 34),
       {0x96, 0xA1, 0x8C, 0x87, 0x83}},
      {"role M", kDongle, L"DGL-L4M", stamp_reply(1552517301, 35), {0x96, 0x8C, 0x87, 0x83}},
      {"a receiver has no role",
       kReceiver,
       L"RCV-L5B",
       stamp_reply(1552517301, 35),
       {0x96, 0x8C, 0x87, 0x83}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case opens a new device; no 0x83 reply is registered, so the closing info query gets no
    // reply.
    OpenDevice(c.product_id, c.serial);
    replies_[0xA1] = c.keepalive_reply;
    thread_->OnOpen();
    std::vector<uint8_t> codes;
    for (const Bytes& sent : Sent()) {
      codes.push_back(sent.at(1));
      if (sent[1] == 0xB5) {
        // The B5 command goes out with one zero byte of payload.
        EXPECT_EQ(sent, CommandImage({0xB5, 1, 0}));
      }
    }
    EXPECT_EQ(codes, c.codes);
  }
}

// A version block as feature report 19 carries it (63 bytes; report 5 carries the first 52).
struct VersionFields {
  uint32_t firmware = 1500033600;  // 2017-07-14 12:00:00 UTC
  uint32_t board = 3;
  const char* text_a = "main";
  const char* text_b = "build01";
  uint32_t hardware = 0x01020304;
  uint32_t lot = 17u << 25 | 7u << 21 | 14u << 16 | 42u;  // 2017/7/14, number 42
  uint16_t fpga_a = 0x0305;
  uint16_t fpga_b = 0x0A21;
  uint32_t bootloader = 12345;
};

// Fields go in little-endian at fixed offsets; each text is copied for up to 16 characters into
// zeros, so shorter texts end in a zero.
Bytes VersionBlockBytes(const VersionFields& f) {
  Bytes bytes(63, 0);
  auto put = [&bytes](size_t offset, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(0, f.firmware, 4);
  put(4, f.board, 4);
  for (size_t i = 0; i < 16 && f.text_a[i] != 0; ++i) bytes[8 + i] = f.text_a[i];
  for (size_t i = 0; i < 16 && f.text_b[i] != 0; ++i) bytes[24 + i] = f.text_b[i];
  put(40, f.hardware, 4);
  put(44, f.lot, 4);
  put(48, f.fpga_a, 2);
  put(50, f.fpga_b, 2);
  put(52, f.bootloader, 4);
  return bytes;
}

class VersionStringsTest : public ImuThreadCommandsTest {
 protected:
  void ServeVersionBlock(uint8_t report_id, const VersionFields& fields) {
    Bytes bytes = VersionBlockBytes(fields);
    // Report 5 stops at 52 bytes, just before the bootloader field at offset 52.
    if (report_id == 5) bytes.resize(52);
    hidsim::SetGetFeatureHandler(path_, report_id,
                                 [bytes](uint8_t) { return std::optional<Bytes>(bytes); });
  }
};

TEST_F(VersionStringsTest, FromAWiredDevice) {
  OpenDevice(kTracker, L"TRK-VER");
  EXPECT_EQ(thread_->GetSensorType(), 257);  // not read yet
  ServeVersionBlock(19, VersionFields());
  thread_->ReadFirmwareVersion();
  std::string text;
  ASSERT_TRUE(thread_->GetVersionString(&text));
  // The FPGA part shows fpga_a 0x0305 as 773 and as its bytes 3.5, and fpga_b 0x0A21 as its bytes
  // 33 and 10.
  EXPECT_EQ(text, "1500033600 main@build01 2017-07-14 FPGA 773(3.5/33/10) BL 12345");
  ASSERT_TRUE(thread_->GetHardwareString(&text));
  // Hardware 0x01020304 prints as product 1 and rev 2.3.4, its four bytes from high to low.
  EXPECT_EQ(text, "product 1 rev 2.3.4 lot 2017/7/14 42");
  EXPECT_EQ(thread_->GetSensorType(), 4);
  EXPECT_EQ(messages_.Take(),
            "TRK-VER: Firmware Version 1500033600 main@build01 2017-07-14 FPGA 773(3.5/33/10) "
            "BL 12345\n");

  // The same version again prints nothing.
  thread_->ReadFirmwareVersion();
  EXPECT_EQ(messages_.Take(), "");
}

TEST_F(VersionStringsTest, OldFirmwareHasNoHardwareFields) {
  OpenDevice(kTracker, L"TRK-OLD");
  struct Case {
    uint32_t firmware;
    const char* version;
    bool hardware;
  };
  // The two stamps differ by one: at the lower one the FPGA, bootloader and hardware fields read
  // as absent even though the block carries them.
  const Case kCases[] = {
      {1421947518, "1421947518 main@build01 2015-01-22 FPGA 0(0.0/0/0) BL 0", false},
      {1421947519, "1421947519 main@build01 2015-01-22 FPGA 773(3.5/33/10) BL 12345", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.firmware);
    VersionFields fields;
    fields.firmware = c.firmware;
    ServeVersionBlock(19, fields);
    thread_->ReadFirmwareVersion();
    std::string text;
    ASSERT_TRUE(thread_->GetVersionString(&text));
    EXPECT_EQ(text, c.version);
    EXPECT_EQ(thread_->GetHardwareString(&text), c.hardware);
    uint32_t id = 0;
    EXPECT_EQ(thread_->GetHardwareId(&id), c.hardware);
  }
}

TEST_F(VersionStringsTest, UnreadableBlock) {
  OpenDevice(kTracker, L"TRK-NONE");
  // No handler serves the block, so the read fails, a wired device reports it, and both strings
  // stay unavailable.
  thread_->ReadFirmwareVersion();
  EXPECT_EQ(messages_.Take(), "TRK-NONE: ERROR: could not query version from quillon board.\n");
  std::string text;
  EXPECT_FALSE(thread_->GetVersionString(&text));
  EXPECT_FALSE(thread_->GetHardwareString(&text));

  // A block too short for report 5 counts as unread.
  Bytes short_block = VersionBlockBytes(VersionFields());
  short_block.resize(50);
  hidsim::SetGetFeatureHandler(
      path_, 5, [short_block](uint8_t) { return std::optional<Bytes>(short_block); });
  // Fifty bytes fall short of report 5's 52, so the version string stays unavailable.
  thread_->ReadFirmwareVersion();
  EXPECT_FALSE(thread_->GetVersionString(&text));
}

TEST_F(VersionStringsTest, FromAReceiverWithItsComponentVersions) {
  OpenDevice(kReceiver, L"RCV-VER");
  ServeVersionBlock(19, VersionFields());  // receivers never ask for report 19
  VersionFields fields;
  fields.bootloader = 0;
  // Served only on report 5, with bootloader 0 to match what a 52-byte block can hold.
  ServeVersionBlock(5, fields);
  // No recent data: a failing link check counts as alive, a successful one as not.
  hidsim::SetSetFeatureHandler(path_, kReceiverCommandReport, [this](const Bytes& report) {
    last_command_ = report[1];
    return report[1] != kLinkCheckCommand;
  });
  // The three versions read as 16, 32 and 48 and appear in decimal after the firmware text.
  replies_[0x83] = {0x83, 20, 11, 1, 0, 0, 0, 4, 16, 0, 0, 0, 5, 32, 0, 0, 0, 13, 48, 0, 0, 0};
  replies_[0x83].resize(62, 0);
  ASSERT_TRUE(thread_->QueryReceiverInfo());
  std::string text;
  ASSERT_TRUE(thread_->GetVersionString(&text));
  EXPECT_EQ(text,
            "1500033600 main@build01 2017-07-14 FPGA 773(3.5/33/10) BL 0 VRC 16 Radio 32 "
            "Peripheral MCU 48");
  EXPECT_NE(messages_.Take().find("RCV-VER: Firmware Version 1500033600 "), std::string::npos);
  // A receiver's block comes only from report 5, however report 19 is served.
  for (const hidsim::CallRecord& call : hidsim::Journal(Fn::kGetFeature, path_)) {
    EXPECT_NE(call.report_id, 19);
  }

  // Unreadable on a receiver: silent.
  hidsim::SetGetFeatureHandler(path_, 5, nullptr);
  thread_->ReadFirmwareVersion();
  EXPECT_EQ(messages_.Take(), "");
}

}  // namespace imu_thread_commands_test
}  // namespace corvan
