#pragma once

// A listener for tests that records every call the report threads make, in order. The polling
// thread writes the record and test threads read it, each under the record's own lock.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/optical_thread.h"
#include "testing/support/wait_until.h"

namespace corvan {

// One listener call: its name and its arguments in order, as doubles.
struct ListenerCall {
  std::string name;
  std::vector<double> args;
};

inline bool operator==(const ListenerCall& a, const ListenerCall& b) {
  if (a.name != b.name || a.args.size() != b.args.size()) return false;
  for (size_t i = 0; i < a.args.size(); ++i) {
    // Times and scaled values come from one multiplication; allow for its rounding only.
    if (std::fabs(a.args[i] - b.args[i]) > 1e-12 * std::max(1.0, std::fabs(b.args[i]))) {
      return false;
    }
  }
  return true;
}

inline std::ostream& operator<<(std::ostream& out, const ListenerCall& call) {
  out << call.name << "(";
  for (size_t i = 0; i < call.args.size(); ++i) {
    out << (i ? ", " : "");
    out.precision(17);
    out << call.args[i];
  }
  return out << ")";
}

class RecordingListener : public CPhotonarchIMUThread::ICallback,
                          public CPhotonarchIMUThread::IVrcCallback,
                          public CPhotonarchIMUThread::IAuxEventCallback,
                          public CPhotonarchOpticalThread::ICallback {
 public:
  // IMU and main listener.
  void OnImuSample(double time, double ax, double ay, double az, double gx, double gy, double gz,
                   unsigned flags) override {
    Add({"OnImuSample", {time, ax, ay, az, gx, gy, gz, static_cast<double>(flags)}});
  }
  void OnError(int code, int data, double time) override {
    Add({"OnError", {static_cast<double>(code), static_cast<double>(data), time}});
  }
  void OnOpticalSample(int sensor, double time, double width) override {
    Add({"OnOpticalSample", {static_cast<double>(sensor), time, width}});
  }
  void OnDemodPulses(double time, int count) override {
    Add({"OnDemodPulses", {time, static_cast<double>(count)}});
  }
  void OnChannelSync(int channel, int b, int c, double time) override {
    Add({"OnChannelSync",
         {static_cast<double>(channel), static_cast<double>(b), static_cast<double>(c), time}});
  }
  void OnChannelHit(int channel, int sensor, double time) override {
    Add({"OnChannelHit", {static_cast<double>(channel), static_cast<double>(sensor), time}});
  }
  // Optical listener.
  void OnSampleData(int sensor, int channel_bit, double time, uint32_t bits,
                    uint32_t mask) override {
    Add({"OnSampleData",
         {static_cast<double>(sensor), static_cast<double>(channel_bit), time,
          static_cast<double>(bits), static_cast<double>(mask)}});
  }
  // Controller input.
  void OnButtons(uint64_t a, uint64_t b, uint64_t c) override {
    Add({"OnButtons", {static_cast<double>(a), static_cast<double>(b), static_cast<double>(c)}});
  }
  void OnAxis(int axis_id, const float* values, int count) override {
    ListenerCall call{"OnAxis", {static_cast<double>(axis_id)}};
    for (int i = 0; i < count; ++i) call.args.push_back(values[i]);
    Add(call);
  }
  void OnRawInput(const uint8_t* bytes, int count) override {
    ListenerCall call{"OnRawInput", {}};
    for (int i = 0; i < count; ++i) call.args.push_back(bytes[i]);
    Add(call);
  }
  void OnBattery(float level, bool charging) override {
    Add({"OnBattery", {level, charging ? 1.0 : 0.0}});
  }
  void OnIpd(float ipd) override { Add({"OnIpd", {ipd}}); }
  void OnProximity(float value, bool triggered) override {
    Add({"OnProximity", {value, triggered ? 1.0 : 0.0}});
  }
  void OnVsyncToPhotons(float seconds) override { Add({"OnVsyncToPhotons", {seconds}}); }
  void OnDisconnected(int reason) override {
    Add({"OnDisconnected", {static_cast<double>(reason)}});
  }
  // Aux events.
  void OnAuxEvent(int id, double time) override {
    Add({"OnAuxEvent", {static_cast<double>(id), time}});
  }

  // Everything recorded so far, and forgets it.
  std::vector<ListenerCall> Take() {
    return signal_.WithLock([this] {
      std::vector<ListenerCall> taken;
      taken.swap(calls_);
      return taken;
    });
  }
  // The calls named `name` so far (kept).
  std::vector<ListenerCall> Named(const std::string& name) {
    return signal_.WithLock([&] {
      std::vector<ListenerCall> named;
      for (const ListenerCall& call : calls_) {
        if (call.name == name) named.push_back(call);
      }
      return named;
    });
  }
  // Waits until `done` holds for the record, at most `seconds`; false on time-out.
  bool WaitFor(const std::function<bool(const std::vector<ListenerCall>&)>& done, double seconds) {
    return signal_.WaitFor([&] { return done(calls_); }, seconds);
  }
  // Waits until at least `count` calls named `name` came.
  bool WaitForCount(const std::string& name, size_t count, double seconds) {
    return WaitFor(
        [&](const std::vector<ListenerCall>& calls) {
          size_t seen = 0;
          for (const ListenerCall& call : calls) seen += call.name == name;
          return seen >= count;
        },
        seconds);
  }

 private:
  void Add(ListenerCall call) {
    signal_.Update([&] { calls_.push_back(std::move(call)); });
  }

  ChangeSignal signal_;
  std::vector<ListenerCall> calls_;
};

}  // namespace corvan
