/*
 * Tests the device-arrival watcher against a fake event source whose shared state records every
 * wait, take, wake and factory call, so a test can wait for the watcher's progress and time Stop.
 * The fake's waits end on a pending event, on Wake or on their time-out, or after hold_ms when
 * set. A last fixture sends an arrival through the simulator to the real USB polling thread and
 * checks that a device closed by a read error is opened again.
 */
#include "corvanlib/devices/usb_device_scanner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/usb_polling_thread.h"
#include "corvanlib/platform/host_clock.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/support/fake_report_thread.h"
#include "testing/support/message_capture.h"
#include "testing/support/thread_count.h"
#include "testing/support/wait_until.h"

namespace corvan {
namespace usb_device_scanner_test {

// Bounded waits: generous, since a loaded machine (or a sanitizer) slows everything down.
constexpr double kWaitSeconds = 5.0;
// Stop wakes the watcher: it must not take anything like the fake's 30 s wait.
constexpr double kPromptStopSeconds = 2.0;
// Must match the name the watcher thread sets for itself, since ThreadsNamed counts threads by
// that name.
constexpr char kThreadName[] = "UsbDeviceScan";

// What a fake source does and has been asked, shared by the test and the watcher (which owns
// the source itself). Every field is read and written under `mutex`.
struct FakeSourceState {
  void Push(DeviceEventKind kind) {
    // Notifying wakes a WaitForEvents blocked on the same condition variable, because its
    // predicate checks pending.
    Update([&] { pending.push_back(kind); });
  }
  bool WaitFor(const std::function<bool()>& done, double seconds = kWaitSeconds) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is checked under mutex; the call returns false when the time runs out first.
    return changed.wait_for(lock, std::chrono::duration<double>(seconds), done);
  }
  // `count` events were taken and handled: the watcher has gone back to waiting since.
  bool Handled(int count) const {
    // A wait recorded after the last take means TakeEvent came up empty and RunFrame returned, so
    // every handler for those events has finished.
    return taken == count && wait_timeouts.size() > waits_at_last_take;
  }
  template <typename F>
  void Update(F change) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      change();
    }
    // Notifying after the lock is released lets waiters take the mutex at once.
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<DeviceEventKind> pending;
  bool woken = false;
  uint32_t hold_ms = 0;  // when set, a wait lasts this long instead of its time-out
  std::vector<uint32_t> wait_timeouts;
  int wakes = 0;
  int taken = 0;
  size_t waits_at_last_take = 0;
  int factory_calls = 0;
  bool destroyed = false;
};

class FakeEventSource : public IDeviceEventSource {
 public:
  explicit FakeEventSource(std::shared_ptr<FakeSourceState> state) : state_(std::move(state)) {}
  ~FakeEventSource() override {
    state_->Update([&] { state_->destroyed = true; });
  }

  void WaitForEvents(uint32_t timeout_ms) override {
    std::unique_lock<std::mutex> lock(state_->mutex);
    // The wait is recorded and announced before blocking, so a test can tell the watcher has
    // reached its wait.
    state_->wait_timeouts.push_back(timeout_ms);
    state_->changed.notify_all();
    // With hold_ms at 30000 only an event or Wake ends the wait early, which makes a slow Stop
    // show up as a long time.
    const uint32_t wait_ms = state_->hold_ms != 0 ? state_->hold_ms : timeout_ms;
    state_->changed.wait_for(lock, std::chrono::milliseconds(wait_ms),
                             [&] { return state_->woken || !state_->pending.empty(); });
    // Cleared so that one Wake ends only one wait.
    state_->woken = false;
  }
  bool TakeEvent(DeviceEventKind* kind) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->pending.empty()) return false;
    *kind = state_->pending.front();
    state_->pending.pop_front();
    ++state_->taken;
    // Handled compares later waits against this count.
    state_->waits_at_last_take = state_->wait_timeouts.size();
    state_->changed.notify_all();
    return true;
  }
  void Wake() override {
    state_->Update([&] {
      state_->woken = true;
      ++state_->wakes;
    });
  }

 private:
  std::shared_ptr<FakeSourceState> state_;
};

// A factory that opens a fake source over `state`, or fails when `opens` is false.
DeviceEventSourceFactory FakeFactory(std::shared_ptr<FakeSourceState> state, bool opens = true) {
  return [state, opens]() -> std::unique_ptr<IDeviceEventSource> {
    // Counted before the open can fail, so a failed open still shows as a call.
    state->Update([&] { ++state->factory_calls; });
    if (!opens) return nullptr;
    return std::make_unique<FakeEventSource>(state);
  };
}

class CountingListener : public IUsbDeviceCallback {
 public:
  void OnUsbDeviceArrival() override {
    signal_.Update([this] { ++arrivals_; });
  }
  bool WaitForArrivals(int count) {
    return signal_.WaitFor([&] { return arrivals_ >= count; }, kWaitSeconds);
  }
  int arrivals() {
    return signal_.WithLock([this] { return arrivals_; });
  }

 private:
  ChangeSignal signal_;
  int arrivals_ = 0;
};

// Seconds that `action` took.
template <typename F>
double Timed(F action) {
  const double start = HostClock_GetSeconds();
  action();
  return HostClock_GetSeconds() - start;
}

// The two kOther events are taken from the source but never reach the listener; only the two
// arrivals do.
TEST(UsbDeviceScanner, OnlyArrivalsReachTheListener) {
  auto state = std::make_shared<FakeSourceState>();
  CountingListener listener;
  CUsbDeviceScanner scanner(FakeFactory(state));
  scanner.SetListener(&listener);
  scanner.Start();
  for (DeviceEventKind kind : {DeviceEventKind::kOther, DeviceEventKind::kArrival,
                               DeviceEventKind::kOther, DeviceEventKind::kArrival}) {
    state->Push(kind);
  }
  // Waiting until all four were taken comes before the arrival count, so an extra arrival would
  // not be missed.
  ASSERT_TRUE(state->WaitFor([&] { return state->taken == 4; }));
  ASSERT_TRUE(listener.WaitForArrivals(2));
  scanner.Stop();
  EXPECT_EQ(listener.arrivals(), 2);
  std::lock_guard<std::mutex> lock(state->mutex);
  EXPECT_EQ(state->factory_calls, 1);
  // Each wait uses the watcher's 100 ms pump period.
  for (uint32_t timeout : state->wait_timeouts) EXPECT_EQ(timeout, 100u);  // the pump period
  // Stop drops the window, which destroys the source.
  EXPECT_TRUE(state->destroyed);
}

TEST(UsbDeviceScanner, WithoutListenerArrivalsAreConsumed) {
  auto state = std::make_shared<FakeSourceState>();
  CUsbDeviceScanner scanner(FakeFactory(state));
  scanner.Start();
  for (int i = 0; i < 3; ++i) state->Push(DeviceEventKind::kArrival);
  // All three arrivals were handled before the listener is set, so none of them can reach it late.
  ASSERT_TRUE(state->WaitFor([&] { return state->Handled(3); }));

  // A listener set later hears only the arrivals after it.
  CountingListener listener;
  scanner.SetListener(&listener);
  state->Push(DeviceEventKind::kArrival);
  ASSERT_TRUE(listener.WaitForArrivals(1));
  scanner.Stop();
  EXPECT_EQ(listener.arrivals(), 1);
}

TEST(UsbDeviceScanner, StartTwiceMakesOneThreadAndStopEndsIt) {
  auto state = std::make_shared<FakeSourceState>();
  CUsbDeviceScanner scanner(FakeFactory(state));
  EXPECT_EQ(ThreadsNamed(kThreadName), 0);
  scanner.Start();
  // The second Start returns at once because started is already set.
  scanner.Start();
  // The first recorded wait shows the watcher thread is running.
  ASSERT_TRUE(state->WaitFor([&] { return !state->wait_timeouts.empty(); }));
  EXPECT_EQ(ThreadsNamed(kThreadName), 1);
  scanner.Stop();
  EXPECT_EQ(ThreadsNamed(kThreadName), 0);
  // Once stopped it stays stopped.
  scanner.Start();
  EXPECT_EQ(ThreadsNamed(kThreadName), 0);
  std::lock_guard<std::mutex> lock(state->mutex);
  EXPECT_EQ(state->factory_calls, 1);
}

TEST(UsbDeviceScanner, StopWhileIdleWakesTheWait) {
  auto state = std::make_shared<FakeSourceState>();
  // Without the Wake from Stop, the watcher's wait would last 30 s.
  state->hold_ms = 30000;
  CUsbDeviceScanner scanner(FakeFactory(state));
  scanner.Start();
  ASSERT_TRUE(state->WaitFor([&] { return !state->wait_timeouts.empty(); }));
  EXPECT_LT(Timed([&] { scanner.Stop(); }), kPromptStopSeconds);
  std::lock_guard<std::mutex> lock(state->mutex);
  // Exactly one Wake: Stop woke the source once.
  EXPECT_EQ(state->wakes, 1);
  EXPECT_TRUE(state->destroyed);
  EXPECT_EQ(ThreadsNamed(kThreadName), 0);
}

TEST(UsbDeviceScanner, FailedOpenIdlesUntilStoppedAndIsNotRetried) {
  auto state = std::make_shared<FakeSourceState>();
  CountingListener listener;
  // With no source the watcher waits on idleWake, and Stop ends that wait through the condition
  // variable.
  CUsbDeviceScanner scanner(FakeFactory(state, /*opens=*/false));
  scanner.SetListener(&listener);
  scanner.Start();
  ASSERT_TRUE(state->WaitFor([&] { return state->factory_calls == 1; }));
  EXPECT_EQ(ThreadsNamed(kThreadName), 1);  // still there, idle
  EXPECT_LT(Timed([&] { scanner.Stop(); }), kPromptStopSeconds);
  EXPECT_EQ(ThreadsNamed(kThreadName), 0);
  EXPECT_EQ(listener.arrivals(), 0);
  std::lock_guard<std::mutex> lock(state->mutex);
  // A single factory call shows the failed open was never tried again.
  EXPECT_EQ(state->factory_calls, 1);
}

TEST(UsbDeviceScanner, DestructionStopsTheWatcher) {
  auto state = std::make_shared<FakeSourceState>();
  state->hold_ms = 30000;
  CountingListener listener;
  const double took = Timed([&] {
    CUsbDeviceScanner scanner(FakeFactory(state));
    scanner.SetListener(&listener);
    scanner.Start();
    state->Push(DeviceEventKind::kArrival);
    ASSERT_TRUE(listener.WaitForArrivals(1));
    // A second wait means the watcher handled the arrival and is back in a 30 s hold, which only
    // the destructor's Stop can end early.
    ASSERT_TRUE(state->WaitFor([&] { return state->wait_timeouts.size() >= 2; }));
  });
  // The waits inside may take up to kWaitSeconds, and the destructor's Stop must add less than
  // kPromptStopSeconds.
  EXPECT_LT(took, kWaitSeconds + kPromptStopSeconds);
  EXPECT_EQ(ThreadsNamed(kThreadName), 0);
  std::lock_guard<std::mutex> lock(state->mutex);
  EXPECT_TRUE(state->destroyed);
}

TEST(UsbDeviceScanner, StopWithoutStartDoesNothing) {
  auto state = std::make_shared<FakeSourceState>();
  CUsbDeviceScanner scanner(FakeFactory(state));
  // Stop returns at once because no thread was made, so the factory is never called.
  scanner.Stop();
  std::lock_guard<std::mutex> lock(state->mutex);
  EXPECT_EQ(state->factory_calls, 0);
}

// The whole path: an arrival makes the USB polling thread open a device that an error closed.
class UsbDeviceScannerNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test expects PX-1001 at /dev/hidraw0 and PX-1002 at /dev/hidraw1.
    for (const wchar_t* serial : {L"PX-1001", L"PX-1002"}) {
      hidsim::InterfaceSpec iface_spec;
      iface_spec.vendor_id = 0xC0DE;
      iface_spec.product_id = 0x2000;
      iface_spec.serial = serial;
      iface_spec.interface_number = 0;
      hidsim::AddDevice({iface_spec});
    }
    AttachedHid_Refresh(false);
  }

  hidsim::ScopedSimulator sim_;
  MessageCapture messages_;
};

TEST_F(UsbDeviceScannerNoticeTest, ArrivalMakesTheUsbThreadReopenClosedDevices) {
  auto state = std::make_shared<FakeSourceState>();
  CountingListener listener;
  CUsbDeviceScanner scanner(FakeFactory(state));
  scanner.SetListener(&listener);
  scanner.Start();

  FakeReportThread closed("PX-1001", 0);
  FakeReportThread other("PX-1002", 0);  // keeps the polling thread running
  // Simulator time, against which the reads of /dev/hidraw1 are compared.
  const double registered = hidsim::Now();
  UsbThread_Register(&closed);
  UsbThread_Register(&other);
  // A notice left by an earlier test in this process is taken by the first pass more than
  // 0.1 s after it, which reads /dev/hidraw1 as well.
  ASSERT_TRUE(hidsim::WaitUntil(
      [&] {
        const std::vector<hidsim::CallRecord> reads =
            hidsim::Journal(hidsim::Fn::kRead, "/dev/hidraw1");
        return !reads.empty() && reads.back().time > registered + 0.15;
      },
      kWaitSeconds));
  // One failed read on PX-1001's node makes its report thread close the device, counted by closes.
  hidsim::FailNext(hidsim::Fn::kRead, "/dev/hidraw0", 1);
  ASSERT_TRUE(
      closed.WaitFor([](const FakeReportThread& f) { return f.closes == 1; }, kWaitSeconds));
  // A removal is no reason to try again.
  state->Push(DeviceEventKind::kOther);
  // With only a removal pushed, PX-1001's node is not opened a second time within 0.3 s.
  EXPECT_FALSE(hidsim::WaitUntil([] { return hidsim::SuccessfulOpens("/dev/hidraw0") == 2; }, 0.3));

  state->Push(DeviceEventKind::kArrival);
  ASSERT_TRUE(listener.WaitForArrivals(1));
  // The arrival reaches the polling thread through NotifyUsbDeviceChange, and it reopens the
  // closed device, a second successful open.
  EXPECT_TRUE(hidsim::WaitUntil([] { return hidsim::SuccessfulOpens("/dev/hidraw0") == 2; }, kWaitSeconds));
  EXPECT_EQ(closed.Read<int>([](const FakeReportThread& f) { return f.opens; }), 2);
  // The scanner stops before the listener and the report threads go away; the polling thread's
  // messages are then discarded.
  scanner.Stop();
  other.Unregister();
  closed.Unregister();
  messages_.Take();
}

}  // namespace usb_device_scanner_test
}  // namespace corvan
