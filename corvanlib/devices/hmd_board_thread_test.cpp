/*
 * Exercises CHmdBoardThread against the hidsim simulator in two ways: by calling OnReport and
 * OnOpen directly on the test thread, and by registering the thread with the USB polling thread.
 * Reports are built byte by byte with little-endian helpers, so each expectation traces back to
 * known offsets: id at 0, tag at 1..2, packet length at 3, button at 8, flags at 9, proximity at
 * 14..15, and the IPD count at 4 (short form) or 16 (long form). MessageCapture collects printed
 * text, and each step compares it whole, so accepted input is shown to print nothing. The last
 * test drives a separately written board simulation instead of these helpers.
 */
#include "corvanlib/devices/hmd_board_thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/usb_polling_thread.h"
#include "testing/hidsim/headset_board.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/support/message_capture.h"
#include "testing/support/wait_until.h"

namespace corvan {
namespace hmdboard {
namespace hmd_board_thread_test {

using hidsim::Bytes;
using hidsim::Fn;

// Records what the board thread hands over; the polling thread writes, the test reads.
class BoardListener : public CHmdBoardThread::ICallback {
 public:
  // Runs on whichever thread calls OnReport: the test thread in direct tests, the polling thread
  // once registered. The push happens inside Update so that waiters are woken.
  void OnStatus(const HmdStatus& status) override {
    signal_.Update([&] { statuses.push_back(status); });
  }
  void OnDeviceInfo(const HmdDeviceInfo& info) override {
    signal_.Update([&] { infos.push_back(info); });
  }
  // Counts every status recorded so far, including earlier ones, not only those arriving after the
  // call.
  bool WaitForStatuses(size_t count, double seconds) {
    return WaitFor([&] { return statuses.size() >= count; }, seconds);
  }
  // Waits until `done` holds, tested under the record's lock; false on time-out.
  bool WaitFor(const std::function<bool()>& done, double seconds) {
    return signal_.WaitFor(done, seconds);
  }
  // Returns a copy taken under the lock, so the caller can read it while the polling thread keeps
  // appending.
  std::vector<HmdStatus> Statuses() {
    return signal_.WithLock([this] { return statuses; });
  }
  std::vector<HmdDeviceInfo> Infos() {
    return signal_.WithLock([this] { return infos; });
  }

  // Direct tests deliver on their own thread and read or clear these without the lock. While a
  // polling thread runs, go through Statuses(), Infos() or WaitFor instead.
  std::vector<HmdStatus> statuses;
  std::vector<HmdDeviceInfo> infos;

 private:
  ChangeSignal signal_;
};

// Low byte first: 0x2CD0 at 1 puts 0xD0 at byte 1 and 0x2C at byte 2.
void Put16(Bytes* bytes, size_t at, uint16_t value) {
  (*bytes)[at] = static_cast<uint8_t>(value);
  (*bytes)[at + 1] = static_cast<uint8_t>(value >> 8);
}
// Low half first, so 0x01020304 at 11 fills bytes 11..14 with 04 03 02 01.
void Put32(Bytes* bytes, size_t at, uint32_t value) {
  Put16(bytes, at, static_cast<uint16_t>(value));
  Put16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

// A status report as the board sends it: id 3, tag 0x2CD0, packet length 16 or 60.
Bytes ShortStatus(uint32_t ipd_count, uint16_t proximity, uint8_t button) {
  // 63 bytes including the id; every byte not set below stays zero.
  Bytes report(63, 0);
  report[0] = 3;
  Put16(&report, 1, 0x2CD0);
  report[3] = 16;
  // 32-bit IPD count at 4. 3975 counts is 60 mm, and each count above it narrows the IPD by about
  // 2.86 µm.
  Put32(&report, 4, ipd_count);
  report[8] = button;
  // Proximity goes in the upper 16 bits, bytes 14..15, the same place the long form uses. The
  // 0x1234 in bytes 12..13 must not be read as proximity.
  Put32(&report, 12, uint32_t{proximity} << 16 | 0x1234);  // the low half is not proximity
  return report;
}

// The long form carries a 16-bit IPD count at 16 in units of 10 µm (6350 gives 0.0635 m), and flag
// bits at byte 9.
Bytes LongStatus(uint16_t ipd_count, uint16_t proximity, uint8_t button, uint8_t flags) {
  Bytes report(63, 0);
  report[0] = 3;
  Put16(&report, 1, 0x2CD0);
  report[3] = 60;
  report[8] = button;
  report[9] = flags;
  Put16(&report, 14, proximity);
  Put16(&report, 16, ipd_count);
  return report;
}

class HmdBoardTest : public ::testing::Test {
 protected:
  // Attaches one simulated interface with the board's ids and refreshes the attached-HID table so
  // the thread can find it. path_ is later used for feature handlers and the journal.
  void SetUp() override {
    hidsim::InterfaceSpec iface_spec;
    iface_spec.vendor_id = kHmdBoardVendorId;
    iface_spec.product_id = kHmdBoardProductId;
    iface_spec.serial = std::nullopt;  // the board has none: its path serves
    path_ = hidsim::PathsOf(hidsim::AddDevice({iface_spec}))[0];
    AttachedHid_Refresh(false);
  }

  // Calls OnReport on the test thread with host time 1.0 and isLast set, bypassing the polling
  // thread, so results are visible as soon as it returns.
  void Deliver(CHmdBoardThread* thread, const Bytes& report) {
    thread->OnReport(report.data(), static_cast<int32_t>(report.size()), 1.0, true);
  }

  hidsim::ScopedSimulator sim_;
  MessageCapture messages_;
  BoardListener listener_;
  std::string path_;
};

TEST_F(HmdBoardTest, StatusRecords) {
  struct Case {
    const char* name;
    Bytes report;
    bool delivered;
    bool button, proximity, flag0, flag1, flag2;
    float ipd;
    const char* message;
  };
  Bytes bad_tag = ShortStatus(3975, 0, 0);
  Put16(&bad_tag, 1, 0x2CD1);
  // Length 20 is neither 16 nor 60. With the tag also wrong, only the length message is expected,
  // which fixes the order of the two checks.
  Bytes bad_length_and_tag = bad_tag;
  bad_length_and_tag[3] = 20;
  Bytes other_id = ShortStatus(3975, 0, 0);
  other_id[0] = 4;
  Bytes cut_short = ShortStatus(3975, 0, 0);
  cut_short.resize(12);  // ends inside the proximity word
  // Worked numbers: 4324 is 349 counts above 3975, giving 0.06 - 349 × 2.8612308e-6 ≈ 0.059 m.
  // Proximity 151 is above 150 and 150 is not. Flags 0x05 set flag0 and flag2, 0x02 sets flag1,
  // and a button byte of 2 counts as pressed.
  const Case kCases[] = {
      {"60 mm", ShortStatus(3975, 0, 0), true, false, false, false, false, false, 0.06f, ""},
      {"349 counts narrower", ShortStatus(4324, 151, 1), true, true, true, false, false, false,
       static_cast<float>(0.06 - 349 * 2.8612308e-6), ""},
      // Below 3975 the IPD grows: the difference is signed.
      {"100 counts wider", ShortStatus(3875, 150, 0), true, false, false, false, false, false,
       static_cast<float>(0.06 + 100 * 2.8612308e-6), ""},
      {"long form", LongStatus(6350, 151, 2, 0x05), true, true, true, true, false, true,
       static_cast<float>(6350 * 1e-5), ""},
      {"long form, proximity 150", LongStatus(0, 150, 0, 0x02), true, false, false, false, true,
       false, 0.0f, ""},
      {"wrong tag", bad_tag, false, false, false, false, false, false, 0,
       "Invalid HMD interrupt packet tag 2CD1\n"},
      {"length checked before tag", bad_length_and_tag, false, false, false, false, false, false, 0,
       "Invalid HMD interrupt packet length 20\n"},
      {"other report id", other_id, false, false, false, false, false, false, 0,
       "Unknown Hmd Interrupt packet: report ID 4\n"},
      {"cut short", cut_short, false, false, false, false, false, false, 0, ""},
  };
  // One thread and one sink serve every case. The sink is set to true,true before each case, so an
  // undelivered case must leave it alone and a delivered one must overwrite both flags.
  HmdStatusSink sink;
  CHmdBoardThread thread(&listener_, &sink, kHmdBoardVendorId, kHmdBoardProductId);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    listener_.statuses.clear();
    sink = HmdStatusSink{true, true};
    Deliver(&thread, c.report);
    // Take returns and clears everything printed during this case, so an empty expectation proves
    // nothing was printed.
    EXPECT_EQ(messages_.Take(), c.message);
    if (!c.delivered) {
      EXPECT_TRUE(listener_.statuses.empty());
      EXPECT_TRUE(sink.proximity && sink.button);  // untouched
      continue;
    }
    // Delivery is synchronous, so exactly one status must already be recorded.
    ASSERT_EQ(listener_.statuses.size(), 1u);
    const HmdStatus& status = listener_.statuses[0];
    EXPECT_EQ(status.button, c.button);
    EXPECT_EQ(status.proximity, c.proximity);
    EXPECT_EQ(status.flag0, c.flag0);
    EXPECT_EQ(status.flag1, c.flag1);
    EXPECT_EQ(status.flag2, c.flag2);
    EXPECT_FLOAT_EQ(status.ipd, c.ipd);
    EXPECT_EQ(sink.proximity, c.proximity);
    EXPECT_EQ(sink.button, c.button);
  }
  // 349 counts are about a millimetre.
  Deliver(&thread, ShortStatus(4324, 0, 0));
  // 0.06 - 0.000998 ≈ 0.059002, within 1e-5 of 59 mm.
  EXPECT_NEAR(listener_.statuses.back().ipd, 0.059, 1e-5);

  // Without a listener or a sink the record goes nowhere, and nothing breaks.
  CHmdBoardThread bare(nullptr, nullptr, kHmdBoardVendorId, kHmdBoardProductId);
  // Null for both the listener and the sink is accepted by the constructor.
  Deliver(&bare, ShortStatus(3975, 0, 0));
  EXPECT_EQ(messages_.Take(), "");
}

// The information reply, filled from the byte table: ids at 3..6, value 1 at 47..54, values 2
// and 3 at 7..14, values 4 to 6 at 15..17, value 7 at 62.
Bytes InfoReply() {
  // Byte 0 holds a tag that decides whether the reply is taken; wrong_tag below changes it and
  // gets no call.
  Bytes reply(63, 0);
  Put16(&reply, 0, 0x2987);
  Put16(&reply, 3, 0x0A1D);
  Put16(&reply, 5, 0x2C10);
  Put32(&reply, 7, 0x89ABCDEFu);
  Put32(&reply, 11, 0x01020304u);
  reply[15] = 5;
  reply[16] = 6;
  reply[17] = 0xF7;
  // Value 1 is 64 bits from two words, 0x55667788 low at 47 and 0x11223344 high at 51, expected as
  // 0x1122334455667788.
  Put32(&reply, 47, 0x55667788u);
  Put32(&reply, 51, 0x11223344u);
  reply[62] = 0x99;
  return reply;
}

TEST_F(HmdBoardTest, OpenSwitchesPollingOnAndReadsTheDeviceInformation) {
  std::optional<Bytes> reply = InfoReply();
  // With both handlers installed, the open exchange succeeds. The get handler returns whatever
  // `reply` holds at call time, so later steps change the reply by assigning to it.
  hidsim::SetSetFeatureHandler(path_, 4, [](const Bytes&) { return true; });
  hidsim::SetGetFeatureHandler(path_, 4, [&](uint8_t) { return reply; });
  CHmdBoardThread thread(&listener_, nullptr, kHmdBoardVendorId, kHmdBoardProductId);
  ASSERT_TRUE(thread.device.Open(false));
  // Cleared after Open so that only OnOpen's feature calls are counted.
  hidsim::ClearJournal();
  thread.OnOpen();

  // 59 bytes, sent as 63 after the id.
  Bytes command(64, 0);
  command[0] = 4;
  command[1] = 0x78;
  command[2] = 0x29;
  command[3] = 0x38;
  command[4] = 0x01;
  command[10] = 0x02;
  command[12] = 0x01;
  command[45] = 0x7A;
  // One set per open: the polling command is sent once.
  const std::vector<hidsim::CallRecord> sets = hidsim::Journal(Fn::kSetFeature);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].bytes, command);

  ASSERT_EQ(listener_.infos.size(), 1u);
  const HmdDeviceInfo& info = listener_.infos[0];
  EXPECT_EQ(info.vendorId, 0x0A1D);
  EXPECT_EQ(info.productId, 0x2C10);
  EXPECT_EQ(info.value1, 0x1122334455667788u);
  EXPECT_EQ(info.value2, 0x89ABCDEF);
  EXPECT_EQ(info.value3, 0x01020304);
  EXPECT_EQ(info.value4, 5);
  EXPECT_EQ(info.value5, 6);
  EXPECT_EQ(info.value6, 0xF7);
  EXPECT_EQ(info.value7, 0x99);

  // A board that reports the maker's default ids.
  Bytes defaults = InfoReply();
  // The ten bytes land on 3..12, replacing both ids and the first bytes of values 2 and 3.
  const uint8_t kDefaultIds[] = {0x22, 0xD2, 0x01, 0xAA, 0, 0, 0, 0, 0xFF, 0x1A};
  std::copy(std::begin(kDefaultIds), std::end(kDefaultIds), defaults.begin() + 3);
  reply = defaults;
  thread.OnOpen();
  ASSERT_EQ(listener_.infos.size(), 2u);
  // Ids are read low byte first: 22 D2 gives 0xD222 and 01 AA gives 0xAA01.
  EXPECT_EQ(listener_.infos[1].vendorId, 0xD222);
  EXPECT_EQ(listener_.infos[1].productId, 0xAA01);
  // These expectations, not the raw bytes, fix how the thread reads this reply. Value 1, outside
  // the copied range, must come through unchanged.
  EXPECT_EQ(listener_.infos[1].value2, -1);
  EXPECT_EQ(listener_.infos[1].value3, 0x200060);
  EXPECT_EQ(listener_.infos[1].value4, -1);
  EXPECT_EQ(listener_.infos[1].value5, -1);
  EXPECT_EQ(listener_.infos[1].value6, -1);
  EXPECT_EQ(listener_.infos[1].value1, 0x1122334455667788u);

  // Replies that are not the information give no call and no message.
  Bytes wrong_tag = InfoReply();
  // Each of these is taken as no information: a wrong tag byte, a reply cut to 40 bytes (value 1
  // at 47 is out of reach), and no reply at all.
  wrong_tag[0] = 0x88;
  Bytes short_reply = InfoReply();
  short_reply.resize(40);
  for (const std::optional<Bytes>& unexpected :
       {std::optional<Bytes>(wrong_tag), std::optional<Bytes>(short_reply),
        std::optional<Bytes>()}) {
    reply = unexpected;
    thread.OnOpen();
  }
  EXPECT_EQ(listener_.infos.size(), 2u);
  EXPECT_EQ(messages_.Take(), "");
  thread.device.Close();
}

TEST_F(HmdBoardTest, AFailedPollingCommandIsReportedAndTheOpenGoesOn) {
  // Only a get handler is installed, so the set for report 4 fails.
  hidsim::SetGetFeatureHandler(path_, 4, [](uint8_t) { return std::optional<Bytes>(InfoReply()); });
  CHmdBoardThread thread(&listener_, nullptr, kHmdBoardVendorId, kHmdBoardProductId);
  ASSERT_TRUE(thread.device.Open(false));
  hidsim::ClearJournal();
  thread.OnOpen();  // the bare device stalls every set
  EXPECT_EQ(messages_.Take(), "Unable to turn on polling for HMD Hid device\n");
  EXPECT_EQ(hidsim::Journal(Fn::kSetFeature).size(), 1u);  // one try
  // The information is still read after the failed set.
  EXPECT_EQ(listener_.infos.size(), 1u);
  thread.device.Close();
}

TEST_F(HmdBoardTest, PolledByTheUsbThread) {
  // Once registered, the polling thread opens the device and runs OnOpen itself.
  hidsim::SetSetFeatureHandler(path_, 4, [](const Bytes&) { return true; });
  hidsim::SetGetFeatureHandler(path_, 4, [](uint8_t) { return std::optional<Bytes>(InfoReply()); });
  HmdStatusSink sink;
  {
    CHmdBoardThread thread(&listener_, &sink, kHmdBoardVendorId, kHmdBoardProductId);
    UsbThread_Register(&thread);
    ASSERT_TRUE(hidsim::WaitUntil([&] { return hidsim::OpenHandleCount(path_) == 1; }, 5.0));
    // The device opened on interface 1 (hidapi's 0) by vendor and product id.
    ASSERT_TRUE(
        hidsim::WaitUntil([&] { return !hidsim::Journal(Fn::kGetFeature, path_).empty(); }, 5.0));
    // Queued as device input; the polling thread reads the reports in order and calls OnReport for
    // each.
    hidsim::QueueInput(path_, {ShortStatus(3975, 200, 1), LongStatus(6400, 10, 0, 0)});
    ASSERT_TRUE(listener_.WaitForStatuses(2, 5.0));
    const std::vector<HmdStatus> statuses = listener_.Statuses();
    EXPECT_TRUE(statuses[0].button && statuses[0].proximity);
    // 6400 counts × 1e-5 = 0.064 m.
    EXPECT_FLOAT_EQ(statuses[1].ipd, 0.064f);
  }  // deleting it unregisters it
  EXPECT_TRUE(hidsim::WaitUntil([&] { return hidsim::OpenHandleCount(path_) == 0; }, 5.0));
  // The sink holds the last status, LongStatus(6400, 10, 0, 0). Its button is 0 and its proximity
  // of 10 is not above 150, so both flags end false.
  EXPECT_FALSE(sink.button);
  EXPECT_FALSE(sink.proximity);
}

// The simulated board, written from the board's description on its own.
TEST(HmdBoardWholePath, InformationAndStatusFromTheSimulatedBoard) {
  // A simulator of its own, so only the HeadsetBoard is attached.
  hidsim::ScopedSimulator sim;
  hidsim::HeadsetBoard::Options options;
  options.status_rate_hz = 0.0;  // status reports only when they change
  options.long_form = false;
  options.status.ipd_metres = 0.0621;
  options.status.proximity = 151;
  options.status.button = true;
  auto board = std::make_shared<hidsim::HeadsetBoard>(options);
  hidsim::AddDevice(board);
  AttachedHid_Refresh(false);

  BoardListener listener;
  HmdStatusSink sink;
  CHmdBoardThread thread(&listener, &sink, kHmdBoardVendorId, kHmdBoardProductId);
  UsbThread_Register(&thread);
  // Waits until the board has taken the polling command sent by OnOpen.
  ASSERT_TRUE(hidsim::WaitUntil([&] { return board->polling(); }, 5.0));
  board->SetStatus(options.status);
  ASSERT_TRUE(listener.WaitForStatuses(1, 5.0));
  const HmdStatus status = listener.Statuses().back();
  EXPECT_TRUE(status.button);
  EXPECT_TRUE(status.proximity);
  EXPECT_NEAR(status.ipd, 0.0621, 3e-6);  // one count of the short form

  // Wider than 60 mm: a count below the 60 mm one.
  hidsim::HeadsetBoardStatus wide;
  // 0.07 m is 0.01 m past 60 mm, about 3495 counts below 3975 at 2.86 µm per count.
  wide.ipd_metres = 0.0700;
  board->SetStatus(wide);
  // Waits for a status past 65 mm, which only the wide setting gives; earlier statuses may still
  // arrive first.
  ASSERT_TRUE(listener.WaitFor(
      [&] { return !listener.statuses.empty() && listener.statuses.back().ipd > 0.065f; }, 5.0));
  EXPECT_NEAR(listener.Statuses().back().ipd, 0.0700, 3e-6);
  // After unregistering, the polling thread makes no more calls, so the records read below are
  // final.
  thread.Unregister();

  const std::vector<HmdDeviceInfo> infos = listener.Infos();
  ASSERT_EQ(infos.size(), 1u);
  const hidsim::HeadsetBoardInfo want;
  EXPECT_EQ(infos[0].vendorId, want.vendor_id);
  EXPECT_EQ(infos[0].productId, want.product_id);
  EXPECT_EQ(infos[0].value1, want.value1);
  EXPECT_EQ(infos[0].value2, want.value2);
  EXPECT_EQ(infos[0].value3, want.value3);
  EXPECT_EQ(infos[0].value4, want.value4);
  EXPECT_EQ(infos[0].value5, want.value5);
  EXPECT_EQ(infos[0].value6, want.value6);
  EXPECT_EQ(infos[0].value7, want.value7);
  // One polling command for the one open.
  EXPECT_EQ(board->polling_commands(), 1);
  EXPECT_FALSE(sink.button);
}

}  // namespace hmd_board_thread_test
}  // namespace hmdboard
}  // namespace corvan
