#pragma once

// Test listener for the IMU report thread: implements every listener interface and writes
// each call as one line of text, so that a test compares what was delivered with a list.
//
// Device times are written as ticks past 2^32 (where a fresh device clock places the first
// counter values), with ".5" for half ticks; other values with up to 6 significant digits.

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "corvanlib/devices/device_clock.h"
#include "corvanlib/devices/imu_thread.h"

namespace corvan {

class ListenerCallLog : public CPhotonarchIMUThread::ICallback,
                        public CPhotonarchIMUThread::IVrcCallback,
                        public CPhotonarchIMUThread::IAuxEventCallback {
 public:
  // Accel and gyro values are written back as raw counts of range mode 0.
  static constexpr double kAccelPerCount = 0.0005985686819055757;
  static constexpr double kGyroPerCount = 0.0001331621182893101;

  static std::string Ticks(double seconds) {
    const long long half_ticks = std::llround(seconds / kSecondsPerHalfTick) - (1LL << 33);
    char text[32];
    std::snprintf(text, sizeof(text), "%lld%s", half_ticks / 2, half_ticks % 2 ? ".5" : "");
    return text;
  }

  void OnImuSample(double time, double ax, double ay, double az, double gx, double gy, double gz,
                   unsigned flags) override {
    Add("imu %s %.0f %.0f %.0f %.0f %.0f %.0f flags %u", Ticks(time).c_str(), ax / kAccelPerCount,
        ay / kAccelPerCount, az / kAccelPerCount, gx / kGyroPerCount, gy / kGyroPerCount,
        gz / kGyroPerCount, flags);
  }
  void OnError(int code, int data, double time) override {
    Add("error %d %d %g", code, data, time);
  }
  void OnOpticalSample(int sensor, double time, double width) override {
    Add("optical %d %s width %.6g", sensor, Ticks(time).c_str(), width * 48e6);
  }
  void OnDemodPulses(double time, int count) override {
    Add("demod %s %d", Ticks(time).c_str(), count);
  }
  void OnChannelSync(int channel, int b, int c, double time) override {
    Add("sync ch%d %d %d %s", channel, b, c, Ticks(time).c_str());
  }
  void OnChannelHit(int channel, int sensor, double time) override {
    Add("hit ch%d s%d %s", channel, sensor, Ticks(time).c_str());
  }
  void OnButtons(uint64_t touched, uint64_t pressed, uint64_t third) override {
    Add("buttons %llx %llx %llx", static_cast<unsigned long long>(touched),
        static_cast<unsigned long long>(pressed), static_cast<unsigned long long>(third));
  }
  void OnAxis(int axis_id, const float* values, int count) override {
    std::string text = "axis " + std::to_string(axis_id);
    for (int i = 0; i < count; ++i) {
      char value[32];
      std::snprintf(value, sizeof(value), " %.6g", values[i]);
      text += value;
    }
    Add("%s", text.c_str());
  }
  void OnRawInput(const uint8_t* bytes, int count) override {
    std::string text = "raw";
    for (int i = 0; i < count; ++i) text += " " + std::to_string(bytes[i]);
    Add("%s", text.c_str());
  }
  void OnBattery(float level, bool charging) override {
    Add("battery %.6g %d", level, charging ? 1 : 0);
  }
  void OnIpd(float ipd) override { Add("ipd %.6g", ipd); }
  void OnProximity(float value, bool triggered) override {
    Add("proximity %.6g %d", value, triggered ? 1 : 0);
  }
  void OnVsyncToPhotons(float seconds) override { Add("vsync %.6g", seconds); }
  void OnDisconnected(int reason) override { Add("disconnected %d", reason); }
  void OnAuxEvent(int id, double time) override { Add("aux %d %s", id, Ticks(time).c_str()); }

  // The calls so far, and forgets them.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> taken;
    taken.swap(calls_);
    return taken;
  }

 private:
  template <typename... Values>
  void Add(const char* format, Values... values) {
    char text[256];
    std::snprintf(text, sizeof(text), format, values...);
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(text);
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace corvan
