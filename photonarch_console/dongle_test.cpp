/*
 * Tests CDongle against one simulated receiver: how it opens, the bytes each command sends,
 * retries, open failures, and how the info and name texts are built. SetUp adds the receiver and
 * refreshes the attached-device table, which the constructor looks up. Sets and Gets read the
 * simulator's journal, and messages_ collects MessagePrintf output. Each test builds its own
 * CDongle after injecting any failures, so the failures hit the constructor's open too.
 */
#include "photonarch_console/dongle.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvanlib/devices/attached_hid_table.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/receiver_device.h"
#include "testing/support/message_capture.h"

namespace corvan {
namespace dongle_test {

using hidsim::Bytes;
using hidsim::Fn;

constexpr char kSerial[] = "RCV-00000007";
// Read back by GetInfo as 1560943404, the same value in decimal.
constexpr uint32_t kStamp = 0x5D0A1B2C;

// The bytes of a receiver command as the host sends them: report id 255, then 63 bytes.
Bytes CommandImage(uint8_t code, const Bytes& payload) {
  // 64 bytes: the report id followed by the 63 command bytes. Bytes after the payload stay zero.
  Bytes image(64, 0);
  image[0] = 255;
  image[1] = code;
  image[2] = static_cast<uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), image.begin() + 3);
  return image;
}

const Bytes kWipe = {'w', 'i', 'p', 'e'};

class DongleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hidsim::ReceiverOptions options;
    options.serial = kSerial;
    // Set to 0 in the receiver options.
    options.imu_rate_hz = 0;
    options.keepalive_stamp = kStamp;
    receiver_ = std::make_shared<hidsim::ReceiverDevice>(options);
    path_ = hidsim::PathsOf(hidsim::AddDevice(receiver_))[0];
    // Required because CDongle's spelling lookup reads the table without refreshing it.
    AttachedHid_Refresh(false);
  }

  // The receiver has no wireless device: report 5 stalls.
  void Disconnect() {
    hidsim::SetGetFeatureHandler(path_, 5, [](uint8_t) { return std::nullopt; });
  }

  // Every set feature call on the receiver, whatever its result, with the report id as byte 0.
  std::vector<Bytes> Sets() {
    std::vector<Bytes> sets;
    for (const hidsim::CallRecord& call : hidsim::Journal(Fn::kSetFeature, path_)) {
      sets.push_back(call.bytes);
    }
    return sets;
  }

  // Report ids of the gets, in order.
  std::vector<int> Gets() {
    std::vector<int> gets;
    for (const hidsim::CallRecord& call : hidsim::Journal(Fn::kGetFeature, path_)) {
      gets.push_back(call.report_id);
    }
    return gets;
  }

  hidsim::ScopedSimulator sim_;
  MessageCapture messages_;
  std::shared_ptr<hidsim::ReceiverDevice> receiver_;
  std::string path_;
};

TEST_F(DongleTest, OpensTheReceiversCommandInterfaceQuietly) {
  CDongle dongle(kSerial);
  EXPECT_TRUE(dongle.device.IsOpen());
  // The product id comes from the simulated receiver. The constructor never names it.
  EXPECT_EQ(dongle.device.productId, 0x2101u);
  EXPECT_EQ(dongle.device.interfaceNumber, 1);
  // Exactly one handle: the constructor's quiet open.
  EXPECT_EQ(hidsim::OpenHandleCount(path_), 1);
}

TEST_F(DongleTest, ClosesItsHandleWhenDropped) {
  { CDongle dongle(kSerial); }
  EXPECT_EQ(hidsim::OpenHandleCount(path_), 0);
}

TEST_F(DongleTest, PairingRequestCarriesEnableAndTheLowSixteenBitsOfTheTimeout) {
  struct Case {
    const char* name;
    uint8_t enable;
    uint32_t timeout;
    Bytes payload;
  };
  // The timeout's low 16 bits are sent low byte first. 70000 is 0x11170 and keeps 0x1170;
  // 0xFFFFFFFF keeps 0xFFFF.
  const Case kCases[] = {
      {"start", 1, 15000, {1, 0x98, 0x3A}},
      {"stop", 0, 0, {0, 0, 0}},
      {"70000 wraps to 4464", 1, 70000, {1, 0x70, 0x11}},
      {"largest", 1, 0xFFFFFFFF, {1, 0xFF, 0xFF}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    hidsim::ClearJournal();
    CDongle dongle(kSerial);
    // A new CDongle per case, so each journal holds only that case's set.
    EXPECT_EQ(dongle.SetPairing(c.enable, c.timeout), kDongleOk);
    EXPECT_EQ(Sets(), std::vector<Bytes>{CommandImage(0xAD, c.payload)});
    const hidsim::ReceiverHostState host = receiver_->HostState();
    ASSERT_FALSE(host.commands.empty());
    EXPECT_EQ(host.commands.back().code, 0xAD);
    EXPECT_EQ(host.commands.back().payload, c.payload);
  }
  EXPECT_EQ(messages_.Take(), "");
}

TEST_F(DongleTest, WipeSendsEraseOrFactoryResetWithTheWipeWord) {
  for (const bool factory_reset : {false, true}) {
    SCOPED_TRACE(factory_reset ? "factory reset" : "erase pairing");
    hidsim::ClearJournal();
    CDongle dongle(kSerial);
    EXPECT_EQ(dongle.Wipe(factory_reset), kDongleOk);
    EXPECT_EQ(Sets(), std::vector<Bytes>{CommandImage(factory_reset ? 0x86 : 0xAF, kWipe)});
  }
  EXPECT_EQ(messages_.Take(), "");
}

TEST_F(DongleTest, RefusedRequestsReportThatPairingCouldNotBeRequested) {
  // The receiver refuses every set of report 255, so no amount of retrying succeeds.
  hidsim::SetSetFeatureHandler(path_, 255, [](const Bytes&) { return false; });
  CDongle dongle(kSerial);
  EXPECT_EQ(dongle.SetPairing(1, 15000), kDongleRequestFailed);
  EXPECT_EQ(dongle.Wipe(false), kDongleRequestFailed);
  EXPECT_EQ(dongle.Wipe(true), kDongleRequestFailed);
  EXPECT_EQ(messages_.Take(),
            "Unable to request wireless pairing\n"
            "Unable to request wireless pairing\n"
            "Unable to request wireless pairing\n");
}

TEST_F(DongleTest, ARequestThatFailsOnceIsRetried) {
  // Only the first set fails. The second try succeeds, so the journal shows two sets and no
  // message.
  hidsim::FailNext(Fn::kSetFeature, path_, 1);
  CDongle dongle(kSerial);
  EXPECT_EQ(dongle.SetPairing(1, 15000), kDongleOk);
  EXPECT_EQ(Sets().size(), 2u);
  EXPECT_EQ(messages_.Take(), "");
}

TEST_F(DongleTest, EveryOperationReportsAReceiverThatDoesNotOpen) {
  // Every open fails. The quiet constructor prints nothing, but each operation's EnsureOpen prints
  // one line.
  hidsim::FailAlways(Fn::kOpen, path_);
  CDongle dongle(kSerial);
  EXPECT_EQ(messages_.Take(), "") << "the constructor opens quietly";
  const std::string cant_open = "CHidDevice: Can't open USB device VID 0000c0de, PID 00002101 " +
                                std::string(kSerial) + " 1\n";
  std::string out = "kept";
  EXPECT_EQ(dongle.SetPairing(1, 15000), kDongleOpenFailed);
  EXPECT_EQ(messages_.Take(), cant_open);
  EXPECT_EQ(dongle.Wipe(true), kDongleOpenFailed);
  EXPECT_EQ(messages_.Take(), cant_open);
  EXPECT_EQ(dongle.GetInfo(&out), kDongleOpenFailed);
  EXPECT_EQ(messages_.Take(), cant_open);
  // GetInfo leaves a failed result's text as it was.
  EXPECT_EQ(out, "kept");
  EXPECT_EQ(dongle.GetConnectedDeviceName(&out), kDongleOpenFailed);
  EXPECT_EQ(messages_.Take(), cant_open);
  // GetConnectedDeviceName clears *out before it checks the handle.
  EXPECT_EQ(out, "");
  // No operation reached SendCommand.
  EXPECT_TRUE(Sets().empty());
}

TEST_F(DongleTest, AnOperationOpensAHandleThatWasClosed) {
  // Only the constructor's open fails, so Wipe's EnsureOpen opens the handle and the command goes
  // through.
  hidsim::FailNext(Fn::kOpen, path_, 1);
  CDongle dongle(kSerial);
  EXPECT_FALSE(dongle.device.IsOpen());
  EXPECT_EQ(dongle.Wipe(false), kDongleOk);
  EXPECT_EQ(Sets(), std::vector<Bytes>{CommandImage(0xAF, kWipe)});
  EXPECT_EQ(messages_.Take(), "");
}

TEST_F(DongleTest, ConnectedDeviceIsNamedAfterTheReceiver) {
  CDongle dongle(kSerial);
  std::string name = "old";
  EXPECT_EQ(dongle.GetConnectedDeviceName(&name), kDongleOk);
  EXPECT_EQ(name, "VRC-" + std::string(kSerial));
  // Only report 5 is read. Its answer alone decides whether a device is connected.
  EXPECT_EQ(Gets(), std::vector<int>{5});

  Disconnect();
  EXPECT_EQ(dongle.GetConnectedDeviceName(&name), kDongleNotConnected);
  EXPECT_EQ(name, "");
}

TEST_F(DongleTest, InfoHoldsSerialStampAndConnectedDevice) {
  CDongle dongle(kSerial);
  std::string info;
  EXPECT_EQ(dongle.GetInfo(&info), kDongleOk);
  // Serial, the stamp in decimal, then the connected device's name.
  EXPECT_EQ(info, "RCV-00000007,1560943404,VRC-RCV-00000007");
  // The info query has no payload, so its length byte is 0.
  EXPECT_EQ(Sets(), std::vector<Bytes>{CommandImage(0xA1, {})});
  // The information reply, then the connected test, and again inside the name query.
  EXPECT_EQ(Gets(), (std::vector<int>{255, 5, 5}));
  EXPECT_EQ(messages_.Take(), "");
}

TEST_F(DongleTest, InfoWithoutConnectedDeviceEndsAfterTheStamp) {
  Disconnect();
  CDongle dongle(kSerial);
  std::string info;
  EXPECT_EQ(dongle.GetInfo(&info), kDongleOk);
  EXPECT_EQ(info, "RCV-00000007,1560943404,");
}

TEST_F(DongleTest, InfoReplyIsReadBigEndianFromItsThirdByte) {
  // A 61-byte reply filled with 0xEE. Only bytes 2 to 5 carry the stamp.
  Bytes reply(61, 0xEE);
  reply[0] = 0xA1;
  reply[1] = 4;
  // Because of the set top bit, a signed read would give a negative stamp.
  reply[2] = 0xFF;  // the top byte: the stamp is unsigned
  reply[3] = 0x00;
  reply[4] = 0x01;
  reply[5] = 0x02;
  hidsim::SetGetFeatureHandler(path_, 255, [&](uint8_t) { return reply; });
  Disconnect();
  CDongle dongle(kSerial);
  std::string info;
  EXPECT_EQ(dongle.GetInfo(&info), kDongleOk);
  // 0xFF000102 written in decimal. The disconnected receiver adds no name.
  EXPECT_EQ(info, "RCV-00000007,4278190338,");
}

TEST_F(DongleTest, InfoFailuresLeaveTheTextAndNameTheDongle) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    int code;
  };
  const std::string path = path_;
  // 35 and 36 bracket kMinInfoReplyCount. Only the 36-byte reply passes.
  const Case kCases[] = {
      {"query refused",
       [&] { hidsim::SetSetFeatureHandler(path, 255, [](const Bytes&) { return false; }); },
       kDongleRequestFailed},
      {"reply stalled",
       [&] { hidsim::SetGetFeatureHandler(path, 255, [](uint8_t) { return std::nullopt; }); },
       kDongleRequestFailed},
      {"reply of 35 bytes", [&] { hidsim::ShortReplies(Fn::kGetFeature, path, 35, 1); },
       kDongleRequestFailed},
      {"reply of 36 bytes is enough", [&] { hidsim::ShortReplies(Fn::kGetFeature, path, 36, 1); },
       kDongleOk},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Disconnected, so a successful case ends right after the stamp.
    Disconnect();
    c.fault();
    CDongle dongle(kSerial);
    std::string info = "kept";
    EXPECT_EQ(dongle.GetInfo(&info), c.code);
    if (c.code == kDongleOk) {
      EXPECT_EQ(info, "RCV-00000007,1560943404,");
      EXPECT_EQ(messages_.Take(), "");
    } else {
      EXPECT_EQ(info, "kept");
      EXPECT_EQ(messages_.Take(), "Could not retrieve device info for dongle RCV-00000007\n");
    }
    // Removes the handlers and failures before the next case.
    hidsim::SetSetFeatureHandler(path_, 255, {});
    hidsim::SetGetFeatureHandler(path_, 255, {});
    hidsim::ClearFaults();
  }
}

TEST_F(DongleTest, InfoReturnsTheNameQueryCodeWhenTheDeviceLeavesInBetween) {
  // Connected at the first test, gone at the name query's own test.
  int asked = 0;
  hidsim::SetGetFeatureHandler(path_, 5, [&](uint8_t) -> std::optional<Bytes> {
    // The first report 5 read answers with 52 bytes and every later one stalls, so GetInfo's own
    // test passes but the name query's test fails.
    if (asked++ == 0) return Bytes(52, 1);
    return std::nullopt;
  });
  CDongle dongle(kSerial);
  std::string info = "kept";
  EXPECT_EQ(dongle.GetInfo(&info), kDongleNotConnected);
  EXPECT_EQ(info, "kept");
}

TEST_F(DongleTest, OversizedPayloadIsRefusedBeforeAnythingIsSent) {
  CDongle dongle(kSerial);
  // One byte over the 61-byte limit, so it is refused and nothing is sent.
  const Bytes payload(62, 0);
  EXPECT_FALSE(dongle.SendCommand(0xAD, payload.data(), payload.size(), 1));
  const Bytes largest(61, 0x5A);
  EXPECT_TRUE(dongle.SendCommand(0xAD, largest.data(), largest.size(), 1));
  // 3 header bytes plus 61 payload bytes fill the 64-byte image exactly.
  Bytes image(64, 0x5A);
  image[0] = 255;
  image[1] = 0xAD;
  image[2] = 61;
  EXPECT_EQ(Sets(), std::vector<Bytes>{image});
}

}  // namespace dongle_test
}  // namespace corvan
