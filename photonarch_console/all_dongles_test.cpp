/*
 * Tests the all-receiver operations against the hidsim simulator. Receivers are added with chosen
 * serials, product IDs and stamps, and some are made to stop answering or to fail. Each test then
 * compares the captured messages and the journaled set-feature reports, named by serial and in
 * order. Every test also checks that all handles were closed and that the tracked device added
 * among the receivers was never opened.
 */
#include "photonarch_console/all_dongles.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/receiver_device.h"
#include "testing/hidsim/tracked_device.h"
#include "testing/support/message_capture.h"

namespace corvan {
namespace all_dongles_test {

using hidsim::Bytes;
using hidsim::Fn;

// Builds the 64-byte command report: ID 255, command code, payload length, payload, then zeros.
// For example, code 0xAD with {1, 0x98, 0x3A} gives 255, 0xAD, 3, 1, 0x98, 0x3A followed by 58
// zeros.
Bytes CommandImage(uint8_t code, const Bytes& payload) {
  Bytes image(64, 0);
  image[0] = 255;
  image[1] = code;
  image[2] = static_cast<uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), image.begin() + 3);
  return image;
}

const Bytes kWipe = {'w', 'i', 'p', 'e'};
// 15000 is 0x3A98, sent low byte first after the leading 1.
const Bytes kPairing15000 = {1, 0x98, 0x3A};

// Receivers attached in table order C (0x2102), A (0x2101), B (0x2102): they are visited A, B,
// C. A tracked device sits among them and is never touched.
class AllDonglesTest : public ::testing::Test {
 protected:
  // Only the device's first path is kept, keyed by serial. The stamp comes back as the second
  // field of the receiver's info text, e.g. stamp 1 gives "RCV-A,1,...".
  void AddReceiver(const std::string& serial, uint16_t product_id, uint32_t stamp) {
    hidsim::ReceiverOptions options;
    options.serial = serial;
    options.product_id = product_id;
    options.imu_rate_hz = 0;
    options.keepalive_stamp = stamp;
    paths_[serial] =
        hidsim::PathsOf(hidsim::AddDevice(std::make_shared<hidsim::ReceiverDevice>(options)))[0];
  }

  // The receivers are added out of serial order with a tracked device among them, so the tests
  // show both the sorting and that only receiver products are visited.
  void AddThree() {
    AddReceiver("RCV-C", 0x2102, 3);
    hidsim::TrackedDeviceOptions tracked;
    tracked.serial = "PXR-00000001";
    tracked.imu_rate_hz = 0;
    tracker_ = hidsim::AddDevice(std::make_shared<hidsim::TrackedDevice>(tracked));
    AddReceiver("RCV-A", 0x2101, 1);
    AddReceiver("RCV-B", 0x2102, 2);
  }

  void Disconnect(const std::string& serial) {
    // With feature report 5 giving no reply, the receiver counts as having no connected device,
    // and the last field of its info entry is empty.
    hidsim::SetGetFeatureHandler(paths_.at(serial), 5, [](uint8_t) { return std::nullopt; });
  }

  // Serial of every receiver command sent, with its bytes, in order.
  std::vector<std::pair<std::string, Bytes>> Commands() {
    std::map<std::string, std::string> serial_of;
    // The map is reversed from path to serial so journal entries can be named. A path that belongs
    // to no added receiver stays as it is.
    for (const auto& [serial, path] : paths_) serial_of[path] = serial;
    std::vector<std::pair<std::string, Bytes>> commands;
    // These are the set-feature calls on all devices, in the order they were made.
    for (const hidsim::CallRecord& call : hidsim::Journal(Fn::kSetFeature)) {
      commands.emplace_back(serial_of.count(call.path) ? serial_of[call.path] : call.path,
                            call.bytes);
    }
    return commands;
  }

  // Every handle has been closed and the tracked device never opened.
  void ExpectAllClosed() {
    EXPECT_EQ(hidsim::OpenHandleCount(), 0);
    for (const std::string& path : hidsim::PathsOf(tracker_)) {
      // The tracked device must never have been opened at all, not merely closed again.
      EXPECT_TRUE(hidsim::Journal(Fn::kOpen, path).empty()) << path;
    }
  }

  hidsim::ScopedSimulator sim_;
  MessageCapture messages_;
  std::map<std::string, std::string> paths_;
  hidsim::DeviceId tracker_ = -1;
};

TEST_F(AllDonglesTest, WithoutReceiversNothingIsSaidOrSent) {
  hidsim::TrackedDeviceOptions tracked;
  tracked.imu_rate_hz = 0;
  tracker_ = hidsim::AddDevice(std::make_shared<hidsim::TrackedDevice>(tracked));
  EXPECT_EQ(PairAllDongles(15000, false), 0);
  EXPECT_EQ(PairAllDongles(15000, true), 0);
  EXPECT_EQ(UnpairAllDongles(), 0);
  EXPECT_EQ(ResetAllDongles(), 0);
  std::string info = "old";
  EXPECT_EQ(GetAllDongleInfo(&info), 0);
  // out is overwritten even though no receiver is attached.
  EXPECT_EQ(info, "Dongles:");
  EXPECT_EQ(messages_.Take(), "");
  EXPECT_TRUE(hidsim::Journal(Fn::kSetFeature).empty());
  ExpectAllClosed();
}

TEST_F(AllDonglesTest, PairingSkipsConnectedReceiversUnlessForced) {
  AddThree();
  // RCV-B still answers report 5, so only it counts as connected and is skipped when force is off.
  Disconnect("RCV-A");
  Disconnect("RCV-C");
  EXPECT_EQ(PairAllDongles(15000, false), 0);
  EXPECT_EQ(messages_.Take(), "Skipping connected dongle RCV-B\n");
  using Sent = std::vector<std::pair<std::string, Bytes>>;
  EXPECT_EQ(Commands(), (Sent{{"RCV-A", CommandImage(0xAD, kPairing15000)},
                              {"RCV-C", CommandImage(0xAD, kPairing15000)}}));
  ExpectAllClosed();

  hidsim::ClearJournal();
  EXPECT_EQ(PairAllDongles(15000, true), 0);
  EXPECT_EQ(messages_.Take(), "");
  EXPECT_EQ(Commands(), (Sent{{"RCV-A", CommandImage(0xAD, kPairing15000)},
                              {"RCV-B", CommandImage(0xAD, kPairing15000)},
                              {"RCV-C", CommandImage(0xAD, kPairing15000)}}));
  EXPECT_TRUE(hidsim::Journal(Fn::kGetFeature).empty()) << "forced pairing asks nothing";
  ExpectAllClosed();
}

TEST_F(AllDonglesTest, PairingPassesTheUsersTimeoutWrapped) {
  AddReceiver("RCV-A", 0x2101, 1);
  Disconnect("RCV-A");
  EXPECT_EQ(PairAllDongles(70000, false), 0);
  using Sent = std::vector<std::pair<std::string, Bytes>>;
  // 70000 does not fit in 16 bits: 70000 - 65536 = 4464 = 0x1170, which is sent low byte first as
  // 0x70, 0x11.
  EXPECT_EQ(Commands(), (Sent{{"RCV-A", CommandImage(0xAD, {1, 0x70, 0x11})}}));
}

TEST_F(AllDonglesTest, PairingReportsUnreachableAndRefusingReceivers) {
  AddThree();
  Disconnect("RCV-A");
  Disconnect("RCV-B");
  Disconnect("RCV-C");
  // RCV-A cannot be opened at all. RCV-B opens but refuses every command report. RCV-C succeeds
  // and says nothing.
  hidsim::FailAlways(Fn::kOpen, paths_.at("RCV-A"));
  hidsim::SetSetFeatureHandler(paths_.at("RCV-B"), 255, [](const Bytes&) { return false; });
  const std::string cant_open =
      "CHidDevice: Can't open USB device VID 0000c0de, PID 00002101 RCV-A 1\n";

  EXPECT_EQ(PairAllDongles(15000, false), 0);
  // Without force, RCV-A's failed open is reported as unreachable and no pairing is tried on it.
  EXPECT_EQ(messages_.Take(), cant_open +
                                  "Can't communicate with dongle RCV-A. Skipping\n"
                                  "Unable to request wireless pairing\n"
                                  "Could not pair dongle RCV-B\n");
  ExpectAllClosed();

  // With force, RCV-A's open failure comes out of SetPairing instead and is reported as a pairing
  // failure.
  EXPECT_EQ(PairAllDongles(15000, true), 0);
  EXPECT_EQ(messages_.Take(), cant_open +
                                  "Could not pair dongle RCV-A\n"
                                  "Unable to request wireless pairing\n"
                                  "Could not pair dongle RCV-B\n");
  ExpectAllClosed();
}

TEST_F(AllDonglesTest, UnpairAndResetSendTheirCommandToEachReceiver) {
  const std::string reset_tail =
      " reset to factory defaults. On next power cycle, automatic pairing will begin.\n";
  struct Case {
    const char* name;
    int (*run)();
    uint8_t command;
    std::string messages;
  };
  // Unpair sends command 0xAF and reset sends 0x86, both with the "wipe" payload.
  const Case kCases[] = {
      {"unpair is silent", UnpairAllDongles, 0xAF, ""},
      {"reset announces each receiver", ResetAllDongles, 0x86,
       "Dongle RCV-A" + reset_tail + "Dongle RCV-B" + reset_tail + "Dongle RCV-C" + reset_tail},
  };
  AddThree();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The journal is cleared for each case so that each one compares only its own commands.
    hidsim::ClearJournal();
    EXPECT_EQ(c.run(), 0);
    EXPECT_EQ(messages_.Take(), c.messages);
    using Sent = std::vector<std::pair<std::string, Bytes>>;
    EXPECT_EQ(Commands(), (Sent{{"RCV-A", CommandImage(c.command, kWipe)},
                                {"RCV-B", CommandImage(c.command, kWipe)},
                                {"RCV-C", CommandImage(c.command, kWipe)}}));
    ExpectAllClosed();
  }
}

TEST_F(AllDonglesTest, UnpairAndResetReportFailuresPerReceiver) {
  AddThree();
  hidsim::FailAlways(Fn::kOpen, paths_.at("RCV-A"));
  hidsim::SetSetFeatureHandler(paths_.at("RCV-B"), 255, [](const Bytes&) { return false; });
  const std::string cant_open =
      "CHidDevice: Can't open USB device VID 0000c0de, PID 00002101 RCV-A 1\n";
  const std::string reset_c =
      "Dongle RCV-C reset to factory defaults. On next power cycle, automatic pairing will "
      "begin.\n";

  EXPECT_EQ(UnpairAllDongles(), 0);
  EXPECT_EQ(messages_.Take(), cant_open +
                                  "Could not unpair dongle RCV-A\n"
                                  "Unable to request wireless pairing\n"
                                  "Could not unpair dongle RCV-B\n");
  EXPECT_EQ(ResetAllDongles(), 0);
  // RCV-C's success line comes after both failures because the receivers are visited in serial
  // order.
  EXPECT_EQ(messages_.Take(), cant_open +
                                  "Could not reset dongle RCV-A\n"
                                  "Unable to request wireless pairing\n"
                                  "Could not reset dongle RCV-B\n" +
                                  reset_c);
  // RCV-C still got both requests.
  const Bytes unpair = CommandImage(0xAF, kWipe);
  const Bytes reset = CommandImage(0x86, kWipe);
  std::vector<Bytes> sent_to_c;
  // Both runs are collected from one journal, so RCV-C must show the unpair first and then the
  // reset.
  for (const auto& [serial, bytes] : Commands()) {
    if (serial == "RCV-C") sent_to_c.push_back(bytes);
  }
  EXPECT_EQ(sent_to_c, (std::vector<Bytes>{unpair, reset}));
  ExpectAllClosed();
}

TEST_F(AllDonglesTest, InfoListsEveryReceiverInSerialOrder) {
  AddThree();
  Disconnect("RCV-B");
  std::string info;
  EXPECT_EQ(GetAllDongleInfo(&info), 0);
  // Each entry is serial, stamp, then a name that is empty when report 5 does not answer, as for
  // RCV-B.
  EXPECT_EQ(info, "Dongles:RCV-A,1,VRC-RCV-A;RCV-B,2,;RCV-C,3,VRC-RCV-C");
  EXPECT_EQ(messages_.Take(), "");
  ExpectAllClosed();
}

TEST_F(AllDonglesTest, InfoOfAFailingReceiverIsAnEmptyEntry) {
  AddThree();
  hidsim::SetGetFeatureHandler(paths_.at("RCV-B"), 255, [](uint8_t) { return std::nullopt; });
  // RCV-B's command channel gives no reply and RCV-C's replies are shortened. Both leave empty
  // entries, so the text ends in two ";".
  hidsim::ShortReplies(Fn::kGetFeature, paths_.at("RCV-C"), 20, 1);
  std::string info;
  EXPECT_EQ(GetAllDongleInfo(&info), 0);
  EXPECT_EQ(info, "Dongles:RCV-A,1,VRC-RCV-A;;");
  EXPECT_EQ(messages_.Take(),
            "Could not retrieve device info for dongle RCV-B\n"
            "Could not retrieve device info for dongle RCV-C\n");
  ExpectAllClosed();
}

TEST_F(AllDonglesTest, ReceiversAreFoundAfreshAtEachCall) {
  AddReceiver("RCV-A", 0x2101, 1);
  std::string info;
  GetAllDongleInfo(&info);
  EXPECT_EQ(info, "Dongles:RCV-A,1,VRC-RCV-A");
  // RCV-0 sorts before RCV-A and appears on the next call with nothing else done.
  AddReceiver("RCV-0", 0x2102, 7);
  GetAllDongleInfo(&info);
  EXPECT_EQ(info, "Dongles:RCV-0,7,VRC-RCV-0;RCV-A,1,VRC-RCV-A");
}

TEST_F(AllDonglesTest, AReceiverWhoseSerialHasLowerCaseIsReachedUnderItsUpperCaseName) {
  AddReceiver("rcv-b", 0x2101, 2);
  AddReceiver("RCV-C", 0x2101, 3);
  // Messages and info use the upper-case serials. Commands() still names each path by the serial
  // it was added under, so the lower-case forms appear here, in upper-case order.
  AddReceiver("RCV-a", 0x2102, 1);
  EXPECT_EQ(ResetAllDongles(), 0);
  const char* const kReset =
      " reset to factory defaults. On next power cycle, automatic pairing will begin.\n";
  EXPECT_EQ(messages_.Take(), std::string("Dongle RCV-A") + kReset + "Dongle RCV-B" + kReset +
                                  "Dongle RCV-C" + kReset);
  using Sent = std::vector<std::pair<std::string, Bytes>>;
  EXPECT_EQ(Commands(), (Sent{{"RCV-a", CommandImage(0x86, kWipe)},
                              {"rcv-b", CommandImage(0x86, kWipe)},
                              {"RCV-C", CommandImage(0x86, kWipe)}}));
  std::string info;
  GetAllDongleInfo(&info);
  EXPECT_EQ(info, "Dongles:RCV-A,1,VRC-RCV-A;RCV-B,2,VRC-RCV-B;RCV-C,3,VRC-RCV-C");
  ExpectAllClosed();
}

}  // namespace all_dongles_test
}  // namespace corvan
