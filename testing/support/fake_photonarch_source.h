/*
 * A Start/Stop pair toggles `open`, which IsOpen and IsConnected read, and each of Start, Stop,
 * ClearImuQueue and WaitForData bumps its own counter for the test to check. The Pop overrides
 * take the fronts of the public deques, oldest first. The object has no lock. Time, names, stats
 * and version queries return fixed values.
 */
#pragma once

// A data source whose queues the test fills: what a tracked device would have queued by the
// time the program pops. WaitForData returns at once, after running the test's hook (which may
// queue more, as a device would meanwhile).

#include <deque>
#include <functional>
#include <string>
#include <utility>

#include "corvanlib/config/base_dynamic_state.h"
#include "corvanlib/config/base_station_info.h"
#include "corvanlib/devices/device_clock.h"
#include "corvanlib/sources/data_source.h"

namespace corvan {

class FakePhotonarchSource : public IPhotonarchSource {
 public:
  void Start() override {
    ++starts;
    open = true;
  }
  void Stop() override {
    ++stops;
    open = false;
  }
  bool IsOpen() override { return open; }
  // Setting `connects` false makes a started source report open but not connected.
  bool IsConnected() override { return open && connects; }
  void ClearImuQueue() override {
    ++clears;
    imu.clear();
  }
  // The timeout argument is ignored; control returns straight after the hook, and an unset hook
  // does nothing.
  void WaitForData(int) override {
    ++waits;
    if (onWait) onWait();
  }
  bool PopMessage(std::string* message) override { return Pop(&messages, message); }
  bool PopEvent(SourceEventRecord* event) override { return Pop(&events, event); }
  bool PopImuSample(ImuSampleRecord* sample) override { return Pop(&imu, sample); }
  bool PopFrame(OpticalFrame* frame) override { return Pop(&frames, frame); }
  // Every popped record comes with a default BaseDynamicState; either pointer may be null.
  bool PopBdx(BaseStationInfo* info, BaseDynamicState* dynamic) override {
    if (bdx.empty()) return false;
    if (info != nullptr) *info = bdx.front();
    if (dynamic != nullptr) *dynamic = BaseDynamicState();
    bdx.pop_front();
    return true;
  }
  double GetTime() override { return 0.0; }
  std::string GetDisplayName() override { return "fake"; }
  std::string GetStatsString() override { return ""; }
  // Always false, with the text cleared: the source has no version to give.
  bool GetVersionString(std::string* text) override {
    text->clear();
    return false;
  }
  bool GetHardwareString(std::string* text) override {
    text->clear();
    return false;
  }
  DeviceClock* GetClock() override { return &clock_; }
  double GetHostTime() override { return 0.0; }

  std::deque<std::string> messages;
  std::deque<SourceEventRecord> events;
  std::deque<ImuSampleRecord> imu;
  std::deque<OpticalFrame> frames;
  std::deque<BaseStationInfo> bdx;
  std::function<void()> onWait;
  bool open = false;
  bool connects = true;  // IsConnected once started
  int starts = 0;
  int stops = 0;
  int clears = 0;
  int waits = 0;

 private:
  template <typename T>
  static bool Pop(std::deque<T>* queue, T* out) {
    if (queue->empty()) return false;
    // Moves the front out before popping it; a null `out` still drops the element and returns
    // true.
    if (out != nullptr) *out = std::move(queue->front());
    queue->pop_front();
    return true;
  }

  DeviceClock clock_;
};

}  // namespace corvan
