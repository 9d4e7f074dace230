#include "corvanlib/devices/hidraw_monitor.h"

#include <gtest/gtest.h>

#include <thread>

#include "corvanlib/devices/usb_device_scanner.h"
#include "corvanlib/platform/host_clock.h"

namespace corvan {
namespace hidraw_monitor_test {

// Upper bounds are loose: a loaded machine oversleeps.
constexpr double kPromptSeconds = 2.0;

template <typename F>
double Timed(F action) {
  const double start = HostClock_GetSeconds();
  action();
  return HostClock_GetSeconds() - start;
}

// The real monitor needs udev's netlink socket; a machine without one skips.
TEST(HidrawMonitor, WakeEndsTheCurrentOrNextWaitOnce) {
  std::unique_ptr<IDeviceEventSource> monitor = CreateHidrawMonitor();
  if (monitor == nullptr) GTEST_SKIP() << "no udev monitor on this machine";

  // A wake-up before the wait ends it at once, and only that one wait.
  monitor->Wake();
  EXPECT_LT(Timed([&] { monitor->WaitForEvents(30000); }), kPromptSeconds);
  EXPECT_GE(Timed([&] { monitor->WaitForEvents(50); }), 0.05);

  // A wake-up from another thread ends a wait under way.
  std::thread waker([&] { monitor->Wake(); });
  EXPECT_LT(Timed([&] { monitor->WaitForEvents(30000); }), kPromptSeconds);
  waker.join();
}

TEST(HidrawMonitor, NothingPendingIsNoEvent) {
  std::unique_ptr<IDeviceEventSource> monitor = CreateHidrawMonitor();
  if (monitor == nullptr) GTEST_SKIP() << "no udev monitor on this machine";
  DeviceEventKind kind = DeviceEventKind::kOther;
  // No hidraw node is added or removed by this test; anything else is filtered out.
  EXPECT_FALSE(monitor->TakeEvent(&kind));
}

// The program's watcher on the real monitor (or idle, when udev is missing) stops at once.
TEST(HidrawMonitor, DefaultWatcherStopsPromptly) {
  CUsbDeviceScanner scanner;
  scanner.Start();
  EXPECT_LT(Timed([&] { scanner.Stop(); }), kPromptSeconds);
}

}  // namespace hidraw_monitor_test
}  // namespace corvan
