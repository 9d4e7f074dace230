#pragma once

// The simulated bus's arrivals as a device event source, for a program run on simulated
// devices: udev's monitor sees nothing of them. Every interface that comes onto the bus (added,
// or replugged) is one arrival, as every new hidraw node is one for udev.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "corvanlib/devices/device_event_source.h"
#include "testing/hidsim/hidsim.h"

namespace corvan {

class SimDeviceArrivals : public IDeviceEventSource {
 public:
  // Arrivals from now on; the simulator's Reset ends them.
  SimDeviceArrivals() {
    // Called under the simulator's lock: takes only this source's lock, which is never held
    // while the simulator is called.
    listener_ = hidsim::AddArrivalListener([this](const std::string&) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++pending_;
      changed_.notify_all();
    });
  }
  ~SimDeviceArrivals() override { hidsim::RemoveArrivalListener(listener_); }
  SimDeviceArrivals(const SimDeviceArrivals&) = delete;
  SimDeviceArrivals& operator=(const SimDeviceArrivals&) = delete;

  // What a program's options take in place of the udev monitor.
  static DeviceEventSourceFactory Factory() {
    return [] { return std::make_unique<SimDeviceArrivals>(); };
  }

  void WaitForEvents(uint32_t timeout_ms) override {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [this] { return pending_ > 0 || woken_; });
    woken_ = false;
  }
  bool TakeEvent(DeviceEventKind* kind) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_ == 0) return false;
    --pending_;
    *kind = DeviceEventKind::kArrival;
    return true;
  }
  void Wake() override {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int pending_ = 0;
  bool woken_ = false;
  int listener_ = 0;
};

}  // namespace corvan
