/*
 * Drives CUsbPoller directly with simulated HID interfaces and FakeReportThread handlers, calling
 * Pass at chosen tick offsets from t0_ so the test decides which steps fall due. Each test
 * registers fakes through Add, which TearDown undoes, and queues input or injects faults. It then
 * checks the fakes' recorded opens, reports, keepalives and statistics, along with the simulator's
 * journal and the captured messages. The expected values trace the one-open-per-pass rule, the
 * ten-read limit, the last-report flag and the keepalive and statistics timing.
 */
#include "corvanlib/devices/usb_poller.h"

#include <gtest/gtest.h>

#include <cctype>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/platform/time_utils.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/support/fake_report_thread.h"
#include "testing/support/message_capture.h"

namespace corvan {
namespace usb_poller_test {

using hidsim::Bytes;
using hidsim::Fn;

// Exact counter ticks, so that the test's times compare as the poller's do.
int64_t Ms(int64_t milliseconds) { return milliseconds * Time_GetTicksPerSecond() / 1000; }

// The product id is fixed at 0x2000, which the expected status lines show as "2000".
hidsim::InterfaceSpec Interface(uint16_t vid, std::wstring serial, int number) {
  hidsim::InterfaceSpec iface_spec;
  iface_spec.vendor_id = vid;
  iface_spec.product_id = 0x2000;
  iface_spec.serial = std::move(serial);
  iface_spec.interface_number = number;
  return iface_spec;
}

// True when `text` is `head`, a decimal number, then `tail`.
bool HasNumberBetween(const std::string& text, const std::string& head, const std::string& tail) {
  // The + 1 demands at least one character between head and tail, and the loop below demands that
  // each be a digit.
  if (text.size() < head.size() + tail.size() + 1 || text.compare(0, head.size(), head) != 0 ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  for (size_t i = head.size(); i < text.size() - tail.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::vector<Bytes> Reports(int count) {
  std::vector<Bytes> reports;
  // The second byte is the report's index, so a test can tell which report arrived, as the check
  // of report 11 does.
  for (int i = 0; i < count; ++i) reports.push_back(Bytes{0x20, static_cast<uint8_t>(i), 0, 0});
  return reports;
}

// Passes run at made-up counter times from t0_, so that every step is decided by the test.
// Tracker "PX-1001" has interfaces 0 and 1 (/dev/hidraw0 and 1).
class UsbPollerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hidsim::AddDevice({Interface(0xC0DE, L"PX-1001", 0), Interface(0xC0DE, L"PX-1001", 1)});
    AttachedHid_Refresh(false);
  }
  void TearDown() override {
    // Remove returns false for a fake that already removed itself, which is harmless here.
    for (FakeReportThread* fake : added_) poller_.Remove(fake);
  }
  void Add(FakeReportThread* fake) {
    poller_.Add(fake);
    added_.push_back(fake);
  }

  hidsim::ScopedSimulator sim_;
  MessageCapture messages_;
  CUsbPoller poller_;
  std::vector<FakeReportThread*> added_;
  // Read once; passes use offsets from it, so the real clock never decides which steps fall due.
  const int64_t t0_ = Time_GetTicks();
};

TEST_F(UsbPollerTest, OpensOneClosedDevicePerPassAndRetriesOnlyWhenAllowed) {
  FakeReportThread first("PX-1001", 1);
  FakeReportThread second("PX-1001", 2);
  FakeReportThread missing("PX-1009", 1);
  Add(&first);
  Add(&second);
  Add(&missing);

  // The open in this pass set open_attempted, so second waits for the next pass.
  poller_.Pass(t0_);
  EXPECT_TRUE(first.device.IsOpen());
  EXPECT_FALSE(second.tried);
  EXPECT_EQ(messages_.Take(), "Attempting HID Open IMU: PX-1001\nPhotonarch IMU HID opened\n");
  poller_.Pass(t0_ + Ms(1));
  EXPECT_TRUE(second.device.IsOpen());
  EXPECT_EQ(hidsim::OpenHandleCount("/dev/hidraw1"), 1);
  messages_.Take();

  // PX-1009 has no simulated interface, so its first, loud attempt fails and logs the open error.
  poller_.Pass(t0_ + Ms(2));
  EXPECT_TRUE(missing.tried);
  EXPECT_FALSE(missing.device.IsOpen());
  EXPECT_EQ(messages_.Take(),
            "Attempting HID Open IMU: PX-1009\n"
            "CHidDevice: Can't open USB device VID 0000c0de, PID 00002000 PX-1009 1\n");
  poller_.Pass(t0_ + Ms(3));
  EXPECT_EQ(messages_.Take(), "");  // tried, and no retry allowed

  // Only missing gets retry, since first and second are open.
  poller_.AllowRetries();
  EXPECT_TRUE(missing.retry);
  EXPECT_FALSE(first.retry);  // open devices need none
  // tried was already true, so this attempt is quiet and logs only the attempt line; no OnOpen
  // follows a failed open, leaving two opens in all.
  poller_.Pass(t0_ + Ms(4));
  EXPECT_FALSE(missing.retry);
  EXPECT_EQ(messages_.Take(), "Attempting HID Open IMU: PX-1009\n");  // quiet after the first
  EXPECT_EQ(first.opens + second.opens + missing.opens, 2);
}

TEST_F(UsbPollerTest, ReadsAtMostTenReportsAPassAndMarksTheLast) {
  FakeReportThread fake("PX-1001", 1);
  Add(&fake);
  poller_.Pass(t0_);
  ASSERT_TRUE(fake.device.IsOpen());

  // This pass makes ten reads that all return data, so none is marked last and two reports stay
  // queued.
  ASSERT_EQ(hidsim::QueueInput("/dev/hidraw0", Reports(12)), 1);
  hidsim::ClearJournal();
  poller_.Pass(t0_ + Ms(1));
  ASSERT_EQ(fake.reports.size(), 10u);
  for (const auto& report : fake.reports) EXPECT_FALSE(report.is_last);
  EXPECT_EQ(hidsim::Journal(Fn::kRead).size(), 10u);

  // Two reads return data and the third returns none, so last_good is 1 and report 11 is marked
  // last.
  poller_.Pass(t0_ + Ms(2));
  ASSERT_EQ(fake.reports.size(), 12u);
  EXPECT_FALSE(fake.reports[10].is_last);
  EXPECT_TRUE(fake.reports[11].is_last);
  EXPECT_EQ(fake.reports[11].bytes, (Bytes{0x20, 11, 0, 0}));
  EXPECT_LE(fake.reports[10].host_seconds, fake.reports[11].host_seconds);

  // A device is read again only once its poll period has passed (within 1 ms).
  hidsim::QueueInput("/dev/hidraw0", Reports(1));
  hidsim::ClearJournal();
  // One tick before the last reading pass: pass time + 1 ms falls short of nextRead, so nothing is
  // read.
  poller_.Pass(t0_ + Ms(2) - 1);
  EXPECT_TRUE(hidsim::Journal(Fn::kRead).empty());
  poller_.Pass(t0_ + Ms(2));
  EXPECT_EQ(fake.reports.size(), 13u);
}

TEST_F(UsbPollerTest, ReadErrorDispatchesWhatCameBeforeAndCloses) {
  FakeReportThread fake("PX-1001", 1);
  Add(&fake);
  poller_.Pass(t0_);
  hidsim::QueueInput("/dev/hidraw0", Reports(5));
  hidsim::Fault error;
  error.fn = Fn::kRead;
  // With two reads let through, two reports come before the failing read; report 1 is marked last
  // because last_good is k - 1.
  error.skip = 2;
  hidsim::InjectFault(error);
  messages_.Take();

  poller_.Pass(t0_ + Ms(1));
  ASSERT_EQ(fake.reports.size(), 2u);
  EXPECT_FALSE(fake.reports[0].is_last);
  EXPECT_TRUE(fake.reports[1].is_last);
  EXPECT_EQ(messages_.Take(), "Photonarch IMU HID device error\n");
  EXPECT_FALSE(fake.device.IsOpen());
  EXPECT_EQ(fake.closes, 1);
  EXPECT_EQ(hidsim::OpenHandleCount(), 0);

  // Closed after a failure: no new attempt until retries are allowed.
  poller_.Pass(t0_ + Ms(2));
  // tried is set and retry is not, so the pass at 2 ms made no attempt; AllowRetries lets the pass
  // at 3 ms reopen.
  EXPECT_EQ(fake.opens, 1);
  poller_.AllowRetries();
  poller_.Pass(t0_ + Ms(3));
  EXPECT_EQ(fake.opens, 2);
}

TEST_F(UsbPollerTest, AnEntryRemovedByItsOwnCallbackGetsNoMore) {
  FakeReportThread leaving("PX-1001", 1);
  FakeReportThread staying("PX-1001", 2);
  // Removing itself inside OnReport sets removed, so ReadAndDispatch stops after the first of its
  // three reports.
  leaving.after_report = [this](FakeReportThread* self) { poller_.Remove(self); };
  Add(&leaving);
  Add(&staying);
  // Two passes, because each pass opens only one device.
  poller_.Pass(t0_);
  poller_.Pass(t0_ + Ms(1));
  hidsim::QueueInput("/dev/hidraw0", Reports(3));
  hidsim::QueueInput("/dev/hidraw1", Reports(3));
  // leaving removes itself at index 0, staying moves into index 0, and the loop moves on to index
  // 1 and ends without reading staying.
  poller_.Pass(t0_ + Ms(2));
  EXPECT_EQ(leaving.reports.size(), 1u);
  // The list moved up under the loop, which carries on by index: the next entry waits a pass.
  poller_.Pass(t0_ + Ms(3));
  EXPECT_EQ(leaving.reports.size(), 1u);
  EXPECT_EQ(staying.reports.size(), 3u);
}

TEST_F(UsbPollerTest, KeepalivesStartOneSecondAfterOpenWhileSilent) {
  // chatty has a 50 ms keepalive period; quiet's 0.0 turns keepalives off.
  FakeReportThread chatty("PX-1001", 1, 0.05);
  FakeReportThread quiet("PX-1001", 2, 0.0);
  Add(&chatty);
  Add(&quiet);
  poller_.Pass(t0_);  // opens chatty
  const int64_t opened = t0_;
  // Still t0_: quiet opens in this second pass at the same counter time.
  poller_.Pass(t0_);                  // opens quiet
  std::vector<int> keepalive_passes;  // milliseconds after the open
  // Passes 1 ms apart: the first keepalive needs now > t0_ + 1000 ms, so it comes at 1001; each
  // later one is due 50 ms after its sender and sent 1 ms past that.
  for (int ms = 1; ms <= 1200; ++ms) {
    const size_t before = chatty.keepalives.size();
    poller_.Pass(opened + Ms(ms));
    if (chatty.keepalives.size() > before) keepalive_passes.push_back(ms);
  }
  // Due when the pass time is past the due time: 1 s, then every 50 ms after the last one.
  EXPECT_EQ(keepalive_passes, (std::vector<int>{1001, 1052, 1103, 1154}));
  EXPECT_TRUE(quiet.keepalives.empty());
}

TEST_F(UsbPollerTest, StatisticsOverTenSeconds) {
  FakeReportThread fake("PX-1001", 1);
  Add(&fake);
  poller_.Pass(t0_);
  // maxInterval stays -1 until a period is reported, so the line shows measuring...
  EXPECT_EQ(poller_.StatusText(),
            "USB status (rates over 10 sec)\n  c0de 2000 PX-1001 IMU           measuring...\n");

  // Ten queued and ten reads a pass, so each pass drains its queue: 9990 reports before the period
  // ends at 10 s.
  for (int pass = 1; pass <= 999; ++pass) {
    hidsim::QueueInput("/dev/hidraw0", Reports(10));
    poller_.Pass(t0_ + Ms(pass));
  }
  EXPECT_TRUE(fake.stats.empty());
  // 5 ms past statsDue is within the 20 ms lateness, so the period is reported as 9990 / 10 = 999.
  poller_.Pass(t0_ + Ms(10005));
  ASSERT_EQ(fake.stats.size(), 1u);
  EXPECT_EQ(fake.stats[0].first, 999u);
  EXPECT_GE(fake.stats[0].second, 0.0);
  EXPECT_TRUE(HasNumberBetween(poller_.StatusText(),
                               "USB status (rates over 10 sec)\n"
                               "  c0de 2000 PX-1001 IMU            999/sec, max interval ",
                               "ms\n"))
      << poller_.StatusText();

  // A period noticed more than 20 ms late is dropped.
  poller_.Pass(t0_ + Ms(10005 + 10000 + 25));
  // That pass was 25 ms past the 20005 ms end, more than the 20 ms allowed, so no second report.
  EXPECT_EQ(fake.stats.size(), 1u);

  // Resets maxInterval to -1 and puts the new period into the heading.
  poller_.ResetStats(1);
  EXPECT_NE(poller_.StatusText().find("(rates over 1 sec)\n"), std::string::npos);
  EXPECT_NE(poller_.StatusText().find("measuring..."), std::string::npos);
}

TEST_F(UsbPollerTest, StatisticsPeriodOfZeroGivesNoRate) {
  FakeReportThread fake("PX-1001", 1);
  Add(&fake);
  poller_.Pass(t0_);
  // Zeroes statsDue, and every later period is zero seconds long.
  poller_.ResetStats(0);
  hidsim::QueueInput("/dev/hidraw0", Reports(3));
  poller_.Pass(t0_ + Ms(1));  // the cleared period ended long ago: dropped
  hidsim::QueueInput("/dev/hidraw0", Reports(3));
  // The previous pass set statsDue to its own time, so this pass, 1 ms later, reports; the zero
  // period gives rate 0.
  poller_.Pass(t0_ + Ms(2));
  ASSERT_EQ(fake.stats.size(), 1u);
  EXPECT_EQ(fake.stats[0].first, 0u);
}

TEST_F(UsbPollerTest, StatusTextLines) {
  FakeReportThread open("PX-1001", 1);
  FakeReportThread closed("PX-1007", 1);
  // kHeadsetVendorId prints in four hex columns, space-padded, as " a1d".
  FakeReportThread headset("HS-2", 1, 0.0, kHeadsetVendorId);
  FakeReportThread gone("PX-1008", 1);
  // An unregistered fake shows "not running", which is checked before the device state.
  gone.registered = false;
  Add(&open);
  Add(&closed);
  Add(&headset);
  Add(&gone);
  // No pass has run yet, so every registered device is still closed.
  EXPECT_EQ(poller_.StatusText(),
            "USB status (rates over 10 sec)\n"
            "  c0de 2000 PX-1001 IMU           closed\n"
            "  c0de 2000 PX-1007 IMU           closed\n"
            "   a1d 2000 HS-2 IMU           closed\n"
            "  c0de 2000 PX-1008 IMU           not running\n");
  // One pass opens only the first entry, PX-1001.
  poller_.Pass(t0_);
  EXPECT_NE(poller_.StatusText().find("  c0de 2000 PX-1001 IMU           measuring...\n"),
            std::string::npos);
}

}  // namespace usb_poller_test
}  // namespace corvan
