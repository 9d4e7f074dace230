#include "corvanlib/devices/usb_polling_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/platform/host_clock.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/support/fake_report_thread.h"
#include "testing/support/message_capture.h"
#include "testing/support/thread_count.h"
#include "testing/support/wait_until.h"

namespace corvan {
namespace usb_polling_thread_test {

using hidsim::Bytes;
using hidsim::Fn;

// Bounded waits: generous, since a loaded machine (or a sanitizer) slows everything down.
constexpr double kWaitSeconds = 5.0;

hidsim::InterfaceSpec Interface(std::wstring serial, int number) {
  hidsim::InterfaceSpec iface_spec;
  iface_spec.vendor_id = 0xC0DE;
  iface_spec.product_id = 0x2000;
  iface_spec.serial = std::move(serial);
  iface_spec.interface_number = number;
  return iface_spec;
}

using hidsim::SuccessfulOpens;

// The polling thread has ended. A joined thread can still be listed in /proc for a moment after
// the join returns (its task is reaped just after it wakes the joiner), so the list is waited on.
bool PollingThreadGone() {
  return hidsim::WaitUntil([] { return ThreadsNamed("PhotonarchUSB") == 0; }, kWaitSeconds);
}

// Tracker "PX-1001" with interfaces 0 and 1 (/dev/hidraw0 and 1), "PX-1002" with one
// (/dev/hidraw2).
class UsbPollingThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hidsim::AddDevice({Interface(L"PX-1001", 0), Interface(L"PX-1001", 1)});
    hidsim::AddDevice({Interface(L"PX-1002", 0)});
    AttachedHid_Refresh(false);
  }

  // Registers both and closes `fake` (PX-1001's first interface) by a read error, while
  // `other` keeps the thread busy with a second device.
  static void RegisterAndCloseByReadError(FakeReportThread* fake, FakeReportThread* other) {
    UsbThread_Register(fake);
    UsbThread_Register(other);
    hidsim::FailNext(Fn::kRead, "/dev/hidraw0", 1);
    ASSERT_TRUE(
        fake->WaitFor([](const FakeReportThread& f) { return f.closes == 1; }, kWaitSeconds));
  }

  hidsim::ScopedSimulator sim_;
  MessageCapture messages_;
};

TEST_F(UsbPollingThreadTest, RunsFromTheFirstRegistrationToTheLastUnregistration) {
  EXPECT_EQ(ThreadsNamed("PhotonarchUSB"), 0);
  {
    FakeReportThread fake("PX-1001", 1);
    UsbThread_Register(&fake);
    // Registration returns once the first open was attempted.
    EXPECT_TRUE(fake.tried);
    EXPECT_EQ(SuccessfulOpens("/dev/hidraw0"), 1u);
    EXPECT_EQ(ThreadsNamed("PhotonarchUSB"), 1);

    hidsim::QueueInput("/dev/hidraw0", {Bytes{0x20, 1}, Bytes{0x20, 2}, Bytes{0x20, 3}});
    ASSERT_TRUE(fake.WaitFor([](const FakeReportThread& f) { return f.reports.size() == 3; },
                             kWaitSeconds));
    EXPECT_TRUE(fake.Read<bool>([](const FakeReportThread& f) { return f.reports[2].is_last; }));
    EXPECT_EQ(fake.Read<int>([](const FakeReportThread& f) { return f.opens; }), 1);
    EXPECT_EQ(messages_.Take(), "Attempting HID Open IMU: PX-1001\nPhotonarch IMU HID opened\n");

    fake.Unregister();
    EXPECT_FALSE(fake.registered);
    EXPECT_TRUE(PollingThreadGone());
    EXPECT_EQ(hidsim::OpenHandleCount(), 0);  // the thread closed the handle on its way out
  }
  // A later registration starts a new thread.
  FakeReportThread again("PX-1002", 1);
  UsbThread_Register(&again);
  EXPECT_EQ(ThreadsNamed("PhotonarchUSB"), 1);
  EXPECT_EQ(SuccessfulOpens("/dev/hidraw2"), 1u);
  again.Unregister();
  EXPECT_TRUE(PollingThreadGone());
}

// The attempt starts by marking the report thread tried; registration waits for its end.
TEST_F(UsbPollingThreadTest, RegistrationWaitsForASlowOpenToEnd) {
  hidsim::DelayCalls(Fn::kOpen, "/dev/hidraw0", 0.3, 1);
  FakeReportThread fake("PX-1001", 1);
  UsbThread_Register(&fake);
  EXPECT_TRUE(fake.device.IsOpen());
  EXPECT_EQ(fake.Read<int>([](const FakeReportThread& f) { return f.opens; }), 1);
  fake.Unregister();
}

TEST_F(UsbPollingThreadTest, AChangeNoticeReopensADeviceClosedByAnError) {
  FakeReportThread fake("PX-1001", 1);
  FakeReportThread other("PX-1002", 1);
  ASSERT_NO_FATAL_FAILURE(RegisterAndCloseByReadError(&fake, &other));
  EXPECT_NE(messages_.Take().find("Photonarch IMU HID device error\n"), std::string::npos);

  // Without a notice the device stays closed.
  EXPECT_FALSE(hidsim::WaitUntil([] { return SuccessfulOpens("/dev/hidraw0") == 2; }, 0.3));

  const double notified = hidsim::Now();
  NotifyUsbDeviceChange();
  ASSERT_TRUE(hidsim::WaitUntil([] { return SuccessfulOpens("/dev/hidraw0") == 2; }, kWaitSeconds));
  const std::vector<hidsim::CallRecord> opens = hidsim::Journal(Fn::kOpen, "/dev/hidraw0");
  EXPECT_GE(opens.back().time - notified, 0.1);
  EXPECT_EQ(fake.Read<int>([](const FakeReportThread& f) { return f.opens; }), 2);

  // The reopened device is read again.
  hidsim::QueueInput("/dev/hidraw0", Bytes{0x20, 7});
  EXPECT_TRUE(
      fake.WaitFor([](const FakeReportThread& f) { return f.reports.size() == 1; }, kWaitSeconds));
  other.Unregister();
  fake.Unregister();
}

// Notices that come faster than the settling time, as a watcher may send them while a device
// comes up, do not put the reopen off: it follows 0.1 s after the first of them, and the ones
// after it leave the open device alone.
TEST_F(UsbPollingThreadTest, NoticesInARowStillReopenTheDeviceOnce) {
  FakeReportThread fake("PX-1001", 1);
  FakeReportThread other("PX-1002", 1);
  ASSERT_NO_FATAL_FAILURE(RegisterAndCloseByReadError(&fake, &other));

  std::atomic<bool> notifying{true};
  const double first = hidsim::Now();
  std::thread notifier([&] {
    while (notifying) {
      NotifyUsbDeviceChange();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const bool reopened =
      hidsim::WaitUntil([] { return SuccessfulOpens("/dev/hidraw0") == 2; }, kWaitSeconds);
  // Notices go on for a while with the device open: no further open or close follows.
  const size_t closes = hidsim::Journal(Fn::kClose).size();
  const bool disturbed =
      reopened && hidsim::WaitUntil(
                      [&] {
                        return SuccessfulOpens("/dev/hidraw0") > 2 ||
                               hidsim::Journal(Fn::kClose).size() > closes;
                      },
                      0.3);
  notifying = false;
  notifier.join();
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(disturbed);
  EXPECT_GE(hidsim::Journal(Fn::kOpen, "/dev/hidraw0").back().time - first, 0.1);
  EXPECT_EQ(fake.Read<int>([](const FakeReportThread& f) { return f.opens; }), 2);
  hidsim::QueueInput("/dev/hidraw0", Bytes{0x20, 7});
  EXPECT_TRUE(
      fake.WaitFor([](const FakeReportThread& f) { return f.reports.size() == 1; }, kWaitSeconds));
  other.Unregister();
  fake.Unregister();
  messages_.Take();
}

// Notes, at each keepalive, how many reads the simulator had journaled: the last of them is
// the read of the pass that sent the keepalive.
class KeepaliveReadCounter : public FakeReportThread {
 public:
  using FakeReportThread::FakeReportThread;
  void Keepalive() override {
    const size_t reads = hidsim::Journal(Fn::kRead).size();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reads_at_keepalive_.push_back(reads);
    }
    FakeReportThread::Keepalive();
  }
  std::vector<size_t> ReadsAtKeepalive() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_at_keepalive_;
  }

 private:
  std::mutex mutex_;
  std::vector<size_t> reads_at_keepalive_;
};

TEST_F(UsbPollingThreadTest, SilentDeviceGetsKeepalivesOnTime) {
  KeepaliveReadCounter fake("PX-1001", 1, 0.05);
  const double registered = hidsim::Now();
  UsbThread_Register(&fake);
  ASSERT_TRUE(fake.WaitFor([](const FakeReportThread& f) { return f.keepalives.size() >= 4; },
                           kWaitSeconds));
  fake.Unregister();
  // One second after the open, then every 50 ms, each sent by the first pass past its time. A
  // pass takes its time, reads the silent device once, then sees to the keepalive; so a pass's
  // time lies between the read before its own and its own read. Judged by those journaled reads,
  // not by when the callback ran, the check holds however late a loaded machine runs a pass.
  const std::vector<hidsim::CallRecord> reads = hidsim::Journal(Fn::kRead);
  const std::vector<hidsim::CallRecord> opens = hidsim::Journal(Fn::kOpen);
  ASSERT_FALSE(opens.empty());
  const double opened = opens.back().time;  // the open pass took its time before this
  const std::vector<size_t> reads_at = fake.ReadsAtKeepalive();
  ASSERT_GE(reads_at.size(), 4u);
  constexpr double kRounding = 1e-9;
  auto read_time = [&](size_t index) { return reads[index].time; };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_GE(reads_at[i], 3u);
    ASSERT_LE(reads_at[i], reads.size());
    const size_t own = reads_at[i] - 1;  // the read of the sending pass
    if (i == 0) {
      EXPECT_GT(read_time(own) - registered, 1.0 - kRounding);
      EXPECT_LE(read_time(own - 2), opened + 1.0 + kRounding);  // the pass before was not due
    } else {
      const size_t previous = reads_at[i - 1] - 1;
      EXPECT_GT(read_time(own) - read_time(previous - 1), 0.05 - kRounding);
      EXPECT_LE(read_time(own - 2), read_time(previous) + 0.05 + kRounding);
    }
  }
}

TEST_F(UsbPollingThreadTest, StatusTextAndStatisticsReset) {
  FakeReportThread fake("PX-1001", 1);
  UsbThread_Register(&fake);
  ASSERT_TRUE(fake.WaitFor([](const FakeReportThread& f) { return f.opens == 1; }, kWaitSeconds));
  EXPECT_EQ(UsbThread_GetStatusText(),
            "USB status (rates over 10 sec)\n  c0de 2000 PX-1001 IMU           measuring...\n");
  UsbThread_ResetStats(1);
  // After one second of reports the period ends and the line shows the rate.
  hidsim::SetInputGenerator("/dev/hidraw0", [](double now, std::vector<Bytes>* reports) {
    reports->push_back(Bytes{0x20});
    return now + 0.01;
  });
  ASSERT_TRUE(
      fake.WaitFor([](const FakeReportThread& f) { return !f.stats.empty(); }, kWaitSeconds));
  const std::string status = UsbThread_GetStatusText();
  EXPECT_EQ(status.rfind("USB status (rates over 1 sec)\n  c0de 2000 PX-1001 IMU           ", 0),
            0u)
      << status;
  EXPECT_NE(status.find("/sec, max interval "), std::string::npos) << status;
  UsbThread_ResetStats(10);
  fake.Unregister();
}

TEST_F(UsbPollingThreadTest, TheLastReportThreadLeavingFromItsCallbackEndsTheThread) {
  FakeReportThread fake("PX-1001", 1);
  fake.after_report = [](FakeReportThread* self) { self->Unregister(); };
  UsbThread_Register(&fake);
  ASSERT_TRUE(fake.WaitFor([](const FakeReportThread& f) { return f.opens == 1; }, kWaitSeconds));
  hidsim::QueueInput("/dev/hidraw0", {Bytes{0x20, 1}, Bytes{0x20, 2}});
  ASSERT_TRUE(
      fake.WaitFor([](const FakeReportThread& f) { return !f.reports.empty(); }, kWaitSeconds));
  // The thread closes the handle and ends on its next pass.
  EXPECT_TRUE(hidsim::WaitUntil([] { return hidsim::OpenHandleCount() == 0; }, kWaitSeconds));
  EXPECT_TRUE(PollingThreadGone());
  EXPECT_FALSE(fake.registered);
  EXPECT_EQ(fake.Read<size_t>([](const FakeReportThread& f) { return f.reports.size(); }), 1u);

  // And the next registration starts it again.
  FakeReportThread next("PX-1002", 1);
  UsbThread_Register(&next);
  EXPECT_EQ(SuccessfulOpens("/dev/hidraw2"), 1u);
  next.Unregister();
}

// A report thread registering while the last one leaves must still be polled: starting and
// stopping the thread are serialised with registration.
TEST_F(UsbPollingThreadTest, RegistrationRacingTheLastUnregistrationIsPolled) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto leaving = std::make_unique<FakeReportThread>("PX-1001", 1);
    auto joining = std::make_unique<FakeReportThread>("PX-1002", 1);
    UsbThread_Register(leaving.get());
    std::thread leaver([&] { leaving->Unregister(); });
    std::thread joiner([&] { UsbThread_Register(joining.get()); });
    leaver.join();
    joiner.join();
    // Registration waits for the open only so long; input sent before it would be lost.
    ASSERT_TRUE(
        joining->WaitFor([](const FakeReportThread& f) { return f.opens == 1; }, kWaitSeconds));
    hidsim::QueueInput("/dev/hidraw2", Bytes{0x20, static_cast<uint8_t>(round)});
    EXPECT_TRUE(joining->WaitFor([](const FakeReportThread& f) { return !f.reports.empty(); },
                                 kWaitSeconds));
    joining.reset();  // unregisters: the thread stops
    leaving.reset();
    EXPECT_TRUE(PollingThreadGone());
    EXPECT_EQ(hidsim::OpenHandleCount(), 0);
  }
}

}  // namespace usb_polling_thread_test
}  // namespace corvan
