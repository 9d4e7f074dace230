/*
 * Tests CHidDevice against the hidsim simulator, whose call journal records each hidapi call along
 * with its path, bytes and result. Together the tests cover how SetTarget classifies its text, how
 * Open picks a path from the table or from hid_open_nths, the exact byte images of feature reports
 * and simple messages, Read's count and tick, and how retries are bounded. The last tests check
 * that transfers from several threads never overlap and that Close waits for a transfer already
 * running. MessagePrintf output is captured in messages_ for exact comparison.
 */
#include "corvanlib/devices/hid_device.h"

#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include <atomic>
#include <thread>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/hid_enumeration.h"
#include "corvanlib/devices/retry_deadline.h"
#include "corvanlib/platform/host_clock.h"
#include "corvanlib/platform/log_sink.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/support/message_capture.h"

namespace corvan {
namespace hid_device_test {

using hidsim::Bytes;
using hidsim::Fn;

// Builds a simulated interface with vendor 0xC0DE; a serial of nullopt describes an interface that
// reports no serial.
hidsim::InterfaceSpec Interface(uint16_t pid, std::optional<std::wstring> serial, int number) {
  hidsim::InterfaceSpec iface_spec;
  iface_spec.vendor_id = 0xC0DE;
  iface_spec.product_id = pid;
  iface_spec.serial = std::move(serial);
  iface_spec.product = L"Tracker";
  iface_spec.interface_number = number;
  return iface_spec;
}

// A tracker with interfaces 0 and 1 (/dev/hidraw0 and 1), serial "PX-1001".
class HidDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tracker_ =
        hidsim::AddDevice({Interface(0x2000, L"PX-1001", 0), Interface(0x2000, L"PX-1001", 1)});
  }

  // Opens interface 1 of the tracker by path.
  void OpenByPath(CHidDevice* device, const char* path = "/dev/hidraw1") {
    // Given a path, SetTarget makes the interface 1, whatever value is passed.
    device->SetTarget(0xC0DE, 0x2000, path, 1);
    ASSERT_TRUE(device->Open(false));
  }

  hidsim::ScopedSimulator sim_;
  MessageCapture messages_;
  hidsim::DeviceId tracker_ = 0;
};

// Lists the paths of opens whose result is positive, in journal order.
std::vector<std::string> OpenedPaths() {
  std::vector<std::string> paths;
  for (const hidsim::CallRecord& call : hidsim::Journal(Fn::kOpen)) {
    if (call.result > 0) paths.push_back(call.path);
  }
  return paths;
}

TEST_F(HidDeviceTest, SetTargetTellsPathsFromSerials) {
  hidsim::AddDevice({Interface(0x2300, L"WM-7", 0)});
  // The refresh fills the attached-device table, so SetTarget can look serials up in it.
  AttachedHid_Refresh(false);
  struct Case {
    const char* text;
    int32_t interface;
    uint32_t product_id;  // after SetTarget with 0x1234
    const char* serial;
    const char* path;
    int32_t interface_after;
  };
  // The C literal of two backslashes is only two characters long, so it keeps its serial and
  // interface 2. A null text becomes an empty serial, and interface -3 becomes 1.
  const Case kCases[] = {
      {"\\\\?\\hid#vid_c0de&pid_2000", 2, 0x1234, "", "\\\\?\\hid#vid_c0de&pid_2000", 1},
      {"/dev/hidraw1", 2, 0x1234, "", "/dev/hidraw1", 1},
      {"\\\\", 2, 0x1234, "\\\\", "", 2},        // too short to be a path
      {"wm-7", 1, 0x2300, "wm-7", "", 1},        // the table's product id, found ignoring case
      {"PX-1009", 0, 0x1234, "PX-1009", "", 1},  // unknown serial; the interface is at least 1
      {nullptr, -3, 0x1234, "", "", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text == nullptr ? "null" : c.text);
    CHidDevice device;
    device.SetTarget(0xC0DE, 0x1234, c.text, c.interface);
    EXPECT_EQ(device.vendorId, 0xC0DEu);
    EXPECT_EQ(device.productId, c.product_id);
    EXPECT_EQ(device.serial, c.serial);
    EXPECT_EQ(device.path, c.path);
    EXPECT_EQ(device.interfaceNumber, c.interface_after);
  }
}

TEST_F(HidDeviceTest, OpensTheTableRowOfTheWantedInterface) {
  // Without this refresh the table would have no rows, and Open would enumerate instead.
  AttachedHid_Refresh(false);
  CHidDevice device;
  // Interface 2 counts from 1, so it picks the row with interface 1, which is /dev/hidraw1.
  device.SetTarget(0xC0DE, 0x2000, "PX-1001", 2);
  // Clearing the journal here means only the calls made by Open are checked.
  hidsim::ClearJournal();
  ASSERT_TRUE(device.Open(false));
  EXPECT_EQ(OpenedPaths(), std::vector<std::string>{"/dev/hidraw1"});
  EXPECT_TRUE(hidsim::Journal(Fn::kEnumerate).empty());  // the row gave the path

  // Open starts by closing: still one handle.
  ASSERT_TRUE(device.Open(false));
  EXPECT_EQ(hidsim::OpenHandleCount(), 1);
  device.Close();
  EXPECT_FALSE(device.IsOpen());
  EXPECT_EQ(hidsim::OpenHandleCount(), 0);
  EXPECT_EQ(messages_.Take(), "");
}

TEST_F(HidDeviceTest, FallsBackToAFreshEnumeration) {
  // Nothing in the table: hid_open_nths finds the entry, trailing blanks aside.
  CHidDevice device;
  // No refresh here, so the table has no row and Open has to call hid_open_nths.
  device.SetTarget(0xC0DE, 0x2000, "PX-1001  ", 2);
  ASSERT_TRUE(device.Open(false));
  EXPECT_EQ(OpenedPaths(), std::vector<std::string>{"/dev/hidraw1"});
  EXPECT_EQ(messages_.Take(), "HID opened: VID c0de PID 2000 serial PX-1001 seq 2 | if 1\n");
  device.Close();
}

TEST_F(HidDeviceTest, SerialCaseMattersWhenOpening) {
  hidsim::AddDevice({Interface(0x2300, L"ABC  ", 0)});
  AttachedHid_Refresh(false);
  CHidDevice device;
  // SetTarget's table lookup finds "ABC  " for "abc" and takes its product id. Open's row check
  // compares serials exactly, though, so no row matches and the enumeration that follows fails
  // too.
  device.SetTarget(0xC0DE, 0x2000, "abc", 1);
  EXPECT_EQ(device.productId, 0x2300u);
  hidsim::ClearJournal();
  EXPECT_FALSE(device.Open(false));
  EXPECT_EQ(hidsim::Journal(Fn::kEnumerate).size(), 1u);  // fell back to hid_open_nths
  EXPECT_EQ(messages_.Take(),
            "CHidDevice: Can't open USB device VID 0000c0de, PID 00002300 abc 1\n");
  // A quiet Open fails without printing anything.
  EXPECT_FALSE(device.Open(true));
  EXPECT_EQ(messages_.Take(), "");
}

TEST_F(HidDeviceTest, OpenNthsMatchesSerialAndInterface) {
  // Interfaces 0 and 1 of a receiver: /dev/hidraw2 without a serial, /dev/hidraw3 with a blank one.
  hidsim::AddDevice({Interface(0x2101, std::nullopt, 0), Interface(0x2101, L"  ", 1)});
  std::string log;
  // Collects detail-level log lines, so the entries hid_open_nths went through can be compared.
  LogSink::Get()->AddListener(
      [&log](int32_t level, const char* text, void*) {
        if (level == kLogLevelDetail) log += text;
      },
      &log);
  // With an empty serial and n of 1, the first matching interface (interface 0) is opened.
  hid_device* handle = hid_open_nths(0xC0DE, 0x2101, "", 1);
  EXPECT_NE(handle, nullptr);
  hid_close(handle);
  LogSink::Get()->RemoveListeners(&log);
  EXPECT_EQ(log, "hid_open_nths\n\tvid=0xc0de, pid=0x2101, sn=\n\tvid=0xc0de, pid=0x2101, sn=  \n");
  EXPECT_EQ(messages_.Take(), "HID opened: VID c0de PID 2101 serial  seq 1 | if 0\n");
  // Each case starts with an empty journal, so it sees only its own opens.
  hidsim::ClearJournal();

  struct Case {
    uint16_t pid;
    const char* serial;
    int32_t n;
    const char* opened;  // null: nothing
  };
  const Case kCases[] = {
      {0x0000, "PX-1001", 1, "/dev/hidraw0"},  // with a serial, any product id that was listed
      {0x9999, "PX-1001", 1, nullptr},         // the enumeration is by product id
      {0x2000, "PX-1001", 0, "/dev/hidraw0"},  // n <= 0: any interface
      {0x2000, "PX-1001", 2, "/dev/hidraw1"},
      {0x2000, "PX-1001", 3, nullptr},
      {0x2000, "px-1001", 1, nullptr},  // case counts
      {0x2101, "  ", 2, nullptr},       // a blank serial matches nothing
      {0x2101, "", 2, "/dev/hidraw3"},  // no serial: the product id decides
  };
  // A match must produce exactly one open, on the expected path; no match must produce no open at
  // all.
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.serial) + " n=" + std::to_string(c.n));
    handle = hid_open_nths(0xC0DE, c.pid, c.serial, c.n);
    const std::vector<hidsim::CallRecord> opens = hidsim::Journal(Fn::kOpen);
    if (c.opened == nullptr) {
      EXPECT_EQ(handle, nullptr);
      EXPECT_TRUE(opens.empty());
    } else {
      EXPECT_NE(handle, nullptr);
      ASSERT_EQ(opens.size(), 1u);
      EXPECT_EQ(opens[0].path, c.opened);
      hid_close(handle);
    }
    hidsim::ClearJournal();
  }
}

TEST_F(HidDeviceTest, FeatureReportImages) {
  CHidDevice device;
  OpenByPath(&device);
  Bytes long_report(64);
  for (size_t i = 0; i < long_report.size(); ++i) long_report[i] = static_cast<uint8_t>(i + 1);
  hidsim::SetGetFeatureHandler("/dev/hidraw1", 5, [](uint8_t) { return Bytes{1, 2, 3}; });
  hidsim::SetGetFeatureHandler("/dev/hidraw1", 0, [&](uint8_t) { return long_report; });
  hidsim::SetSetFeatureHandler("/dev/hidraw1", hidsim::kAnyReport,
                               [](const Bytes&) { return true; });

  uint8_t buffer[80];
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  // The handler's 3 bytes come back as a count of 4, id byte included. Three bytes are copied, so
  // buffer[3] keeps its fill.
  EXPECT_EQ(device.GetFeatureReport(5, buffer, sizeof(buffer), 1), 4);
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 3, 0xEE}));
  const hidsim::CallRecord get = hidsim::Journal(Fn::kGetFeature).back();
  EXPECT_EQ(get.report_id, 5);
  // The request always covers the id byte plus 64 bytes.
  EXPECT_EQ(get.detail, "length 65");

  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  EXPECT_EQ(device.GetFeatureReport(5, buffer, 2, 1), 4);  // the caller's length bounds the copy
  EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{1, 2, 0xEE}));

  // Report 0: the count has no id byte to take off, and at most 64 bytes follow it.
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  // Report 0 returns 65 because there is no id byte to take off; only 64 bytes are copied, so
  // buffer[64] is untouched.
  EXPECT_EQ(device.GetFeatureReport(0, buffer, sizeof(buffer), 1), 65);
  EXPECT_EQ(Bytes(buffer, buffer + 64), long_report);
  EXPECT_EQ(buffer[64], 0xEE);

  hidsim::ShortReplies(Fn::kGetFeature, "", 2, 1);
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  // A reply cut to 2 bytes leaves one byte to copy after the id.
  EXPECT_EQ(device.GetFeatureReport(5, buffer, sizeof(buffer), 1), 2);
  EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{1, 0xEE}));

  const uint8_t data[3] = {0xA, 0xB, 0xC};
  EXPECT_EQ(device.SendFeatureReport(7, data, 3, 1), 0);
  EXPECT_EQ(hidsim::Journal(Fn::kSetFeature).back().bytes, (Bytes{7, 0xA, 0xB, 0xC}));
  device.minFeatureLength = 63;
  // A 3-byte payload with a minimum of 63 goes out as 64 bytes: the id, the payload, then zeros.
  EXPECT_EQ(device.SendFeatureReport(7, data, 3, 1), 0);
  Bytes padded(64, 0);
  padded[0] = 7;
  padded[1] = 0xA;
  padded[2] = 0xB;
  padded[3] = 0xC;
  EXPECT_EQ(hidsim::Journal(Fn::kSetFeature).back().bytes, padded);
  device.Close();
  // After Close, both transfers fail at once with -1.
  EXPECT_EQ(device.GetFeatureReport(5, buffer, sizeof(buffer), 1), -1);
  EXPECT_EQ(device.SendFeatureReport(7, data, 3, 1), -1);
}

TEST_F(HidDeviceTest, SimpleMessageImage) {
  CHidDevice device;
  const uint8_t payload[62] = {0x11, 0x22};
  // Without a handle the call fails and nothing is written.
  EXPECT_FALSE(device.SendSimpleMessage(2, payload, 2));  // no handle
  OpenByPath(&device);
  EXPECT_TRUE(device.SendSimpleMessage(3, payload, 2));
  Bytes expected(64, 0);
  expected[0] = 1;
  expected[1] = 3;
  expected[2] = 2;
  expected[3] = 0x11;
  expected[4] = 0x22;
  ASSERT_EQ(hidsim::Journal(Fn::kWrite).size(), 1u);
  EXPECT_EQ(hidsim::Journal(Fn::kWrite).back().bytes, expected);
  // 61 bytes is the largest payload accepted.
  EXPECT_TRUE(device.SendSimpleMessage(3, payload, 61));

  EXPECT_FALSE(device.SendSimpleMessage(3, payload, 62));
  EXPECT_EQ(messages_.Take(), "Simple HID message payload 62 is larger than max size of 61\n");
  // The refused 62-byte payload added no write, so the count stays at 2.
  EXPECT_EQ(hidsim::Journal(Fn::kWrite).size(), 2u);

  hidsim::ShortReplies(Fn::kWrite, "", 10, 1);
  // A write of fewer than 64 bytes counts as a failure.
  EXPECT_FALSE(device.SendSimpleMessage(3, payload, 2));
}

TEST_F(HidDeviceTest, ReadReturnsTheCountAndStampsIt) {
  CHidDevice device;
  uint8_t report[64];
  int64_t tick = 0;
  EXPECT_EQ(device.Read(report, 0, &tick), -1);
  OpenByPath(&device);
  // With nothing queued and a timeout of 0, the read returns 0 at once.
  EXPECT_EQ(device.Read(report, 0, &tick), 0);
  hidsim::QueueInput("/dev/hidraw1", Bytes(70, 0x21));  // longer than a report: cut to 64
  const int64_t before = HostClock_GetTicks();
  EXPECT_EQ(device.Read(report, 0, &tick), 64);
  // The tick must fall between the clock readings taken before and after the call.
  EXPECT_GE(tick, before);
  EXPECT_LE(tick, HostClock_GetTicks());
  EXPECT_EQ(hidsim::Journal(Fn::kRead).back().detail, "timeout 0");
  hidsim::UnplugInterface("/dev/hidraw1");
  // After the interface is unplugged the read fails, and a null tick pointer is accepted.
  EXPECT_EQ(device.Read(report, 0, nullptr), -1);
}

// Attempts made by one call, and how long it took.
struct RetryRun {
  size_t attempts;
  double seconds;
};

TEST_F(HidDeviceTest, FeatureRetriesAreBoundedByTriesAndTime) {
  CHidDevice device;
  OpenByPath(&device);
  // Every feature transfer now fails, so each call runs until its tries or its deadline stop it.
  hidsim::FailAlways(Fn::kGetFeature, "");
  hidsim::FailAlways(Fn::kSetFeature, "");
  auto run = [&](Fn fn, int32_t tries) {
    hidsim::ClearJournal();
    uint8_t buffer[64] = {};
    const double start = HostClock_GetSeconds();
    const int32_t result = fn == Fn::kGetFeature ? device.GetFeatureReport(3, buffer, 64, tries)
                                                 : device.SendFeatureReport(3, buffer, 4, tries);
    EXPECT_EQ(result, -1);
    return RetryRun{hidsim::Journal(fn).size(), HostClock_GetSeconds() - start};
  };
  // Sleeps last at least as long as asked, and the deadline is checked after an attempt. A
  // loaded machine oversleeps, so the upper bounds are loose; the attempt counts keep them honest.
  constexpr double kSlack = 0.3;
  struct Case {
    Fn fn;
    int32_t tries;
    size_t min_attempts, max_attempts;
    double min_seconds, max_seconds;
  };
  // For 3 get tries there are two sleeps of 3 ms, so at least 0.006 s; for set, two sleeps of 10
  // ms give 0.02 s. For 100 tries the 0.1 s deadline stops the loop: about 0.1/0.003, that is up
  // to 35 get attempts, or 0.1/0.01 + 1 = 11 set attempts.
  const Case kCases[] = {
      {Fn::kGetFeature, 1, 1, 1, 0.0, kSlack},
      {Fn::kGetFeature, 0, 1, 1, 0.0, kSlack},
      {Fn::kGetFeature, 3, 3, 3, 0.006, 0.006 + kSlack},
      {Fn::kGetFeature, 100, 2, 35, 0.1, 0.1 + kSlack},  // 3 ms apart within 0.1 s
      {Fn::kSetFeature, 1, 1, 1, 0.0, kSlack},
      {Fn::kSetFeature, 3, 3, 3, 0.02, 0.02 + kSlack},
      {Fn::kSetFeature, 100, 2, 11, 0.1, 0.1 + kSlack},  // 10 ms apart within 0.1 s
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(hidsim::FnName(c.fn)) + " tries " + std::to_string(c.tries));
    const RetryRun r = run(c.fn, c.tries);
    EXPECT_GE(r.attempts, c.min_attempts);
    EXPECT_LE(r.attempts, c.max_attempts);
    EXPECT_GE(r.seconds, c.min_seconds);
    EXPECT_LT(r.seconds, c.max_seconds);
  }

  // A device that answers the third time is read on the third attempt.
  hidsim::ClearFaults();
  // Two failures, then success on the third attempt; the count of 2 is the id byte plus the one
  // data byte.
  hidsim::FailNext(Fn::kGetFeature, "", 2);
  hidsim::SetGetFeatureHandler("/dev/hidraw1", 3, [](uint8_t) { return Bytes{9}; });
  hidsim::ClearJournal();
  uint8_t buffer[64] = {};
  EXPECT_EQ(device.GetFeatureReport(3, buffer, 64, 5), 2);
  EXPECT_EQ(buffer[0], 9);
  EXPECT_EQ(hidsim::Journal(Fn::kGetFeature).size(), 3u);
}

TEST(RetryDeadline, StopsAtTheTriesOrTheDeadline) {
  RetryDeadline retry;
  // Here the tries are the limit, since the deadline is far off.
  retry.Init(10000, 3, 0);
  EXPECT_TRUE(retry.Next());
  EXPECT_TRUE(retry.Next());
  EXPECT_FALSE(retry.Next());  // three tries in all

  // Here time is the limit, with many tries allowed.
  retry.Init(50, 1000, 5);
  const double start = HostClock_GetSeconds();
  int granted = 0;
  while (retry.Next()) ++granted;
  const double elapsed = HostClock_GetSeconds() - start;
  EXPECT_GE(elapsed, 0.05);
  EXPECT_LT(elapsed, 0.5);  // loose: a loaded machine oversleeps; the count below is exact
  EXPECT_GE(granted, 1);
  EXPECT_LE(granted, 10);  // sleeps of 5 ms within 50 ms

  retry.Init(0, 1000, 0);
  EXPECT_FALSE(retry.Next());  // the deadline is reached at once
}

TEST_F(HidDeviceTest, FeatureCallsFromSeveralThreadsNeverOverlap) {
  CHidDevice device;
  OpenByPath(&device);
  hidsim::SetSetFeatureHandler("/dev/hidraw1", hidsim::kAnyReport,
                               [](const Bytes&) { return true; });
  // Each transfer takes a while, as on the wire; strict mode fails the test on an overlap.
  hidsim::DelayCalls(Fn::kSetFeature, "", 0.0005, hidsim::kForever);
  hidsim::DelayCalls(Fn::kWrite, "", 0.0005, hidsim::kForever);
  std::atomic<int> failures{0};
  // Each thread interleaves feature reports and simple messages, so both kinds of call share the
  // device lock.
  auto sender = [&](uint8_t id) {
    const uint8_t data[8] = {id};
    for (int i = 0; i < 50; ++i) {
      if (device.SendFeatureReport(id, data, sizeof(data), 1) != 0) ++failures;
      if (!device.SendSimpleMessage(id, data, sizeof(data))) ++failures;
    }
  };
  std::thread a(sender, 1);
  std::thread b(sender, 2);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  device.Close();
}

TEST_F(HidDeviceTest, CloseWaitsForACallInProgress) {
  CHidDevice device;
  OpenByPath(&device);
  hidsim::SetSetFeatureHandler("/dev/hidraw1", hidsim::kAnyReport,
                               [](const Bytes&) { return true; });
  // Only the first set-feature call is delayed, by 50 ms, which gives Close time to arrive while
  // it is still running.
  hidsim::DelayCalls(Fn::kSetFeature, "", 0.05, 1);
  std::atomic<int32_t> result{1};
  std::thread sender([&] {
    const uint8_t data[4] = {};
    result = device.SendFeatureReport(1, data, sizeof(data), 1);
  });
  // Waits, for up to 5 s, until the sender thread is inside its transfer before closing.
  EXPECT_TRUE(hidsim::WaitUntil([] { return hidsim::OtherCallsInProgress() == 1; }, 5.0));
  device.Close();  // strict mode reports a close during the transfer, or a use after it
  sender.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(device.IsOpen());
  const std::vector<hidsim::CallRecord> calls = hidsim::Journal();
  ASSERT_GE(calls.size(), 2u);
  // The send must be journaled just before hid_close, which shows that Close waited for the lock
  // rather than closing mid-transfer.
  EXPECT_EQ(std::string(calls[calls.size() - 2].function), "hid_send_feature_report");
  EXPECT_EQ(std::string(calls.back().function), "hid_close");
}

}  // namespace hid_device_test
}  // namespace corvan
