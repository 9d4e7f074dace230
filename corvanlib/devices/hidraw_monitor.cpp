#include "corvanlib/devices/hidraw_monitor.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>

#include "corvanlib/platform/log_sink.h"

namespace corvan {
namespace {

class CHidrawMonitor : public IDeviceEventSource {
 public:
  CHidrawMonitor(udev* context, udev_monitor* monitor, int wake_fd)
      : context_(context), monitor_(monitor), wake_fd_(wake_fd) {}
  ~CHidrawMonitor() override {
    udev_monitor_unref(monitor_);
    udev_unref(context_);
    close(wake_fd_);
  }
  CHidrawMonitor(const CHidrawMonitor&) = delete;
  CHidrawMonitor& operator=(const CHidrawMonitor&) = delete;

  void WaitForEvents(uint32_t timeout_ms) override {
    pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int timeout = timeout_ms > 0x7FFFFFFFu ? -1 : static_cast<int>(timeout_ms);
    if (poll(fds, 2, timeout) <= 0) return;
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      // Clears the wake-up; a failed read leaves it set, so the next wait returns at once.
      ssize_t ignored = read(wake_fd_, &count, sizeof(count));
      (void)ignored;
    }
  }

  bool TakeEvent(DeviceEventKind* kind) override {
    // The monitor's socket does not block: null means nothing is pending (or a message that
    // was not a device, which is dropped).
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (device == nullptr) return false;
    const char* action = udev_device_get_action(device);
    *kind = action != nullptr && std::strcmp(action, "add") == 0 ? DeviceEventKind::kArrival
                                                                 : DeviceEventKind::kOther;
    udev_device_unref(device);
    return true;
  }

  void Wake() override {
    const uint64_t one = 1;
    ssize_t ignored = write(wake_fd_, &one, sizeof(one));
    (void)ignored;  // fails only when the counter is full, and then a wake-up is pending anyway
  }

 private:
  udev* context_;
  udev_monitor* monitor_;
  int wake_fd_;
};

}  // namespace

std::unique_ptr<IDeviceEventSource> CreateHidrawMonitor() {
  udev* context = udev_new();
  if (context == nullptr) {
    Log_Printf("Failed to get HINSTANCE in DeviceMessageWindow_t::Create");
    return nullptr;
  }
  udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
  const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (monitor == nullptr || wake_fd < 0) {
    Log_Printf("Failed to create window in DeviceMessageWindow_t::Create");
  } else {
    // Both calls return a negative errno value on failure.
    int result = udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr);
    if (result >= 0) result = udev_monitor_enable_receiving(monitor);
    if (result >= 0) return std::make_unique<CHidrawMonitor>(context, monitor, wake_fd);
    Log_Printf(
        "Failed to register for hidraw device notifications in "
        "DeviceMessageWindow_t::Create: %s",
        std::strerror(-result));
  }
  if (wake_fd >= 0) close(wake_fd);
  if (monitor != nullptr) udev_monitor_unref(monitor);
  udev_unref(context);
  return nullptr;
}

}  // namespace corvan
