#pragma once

// A report thread for tests: it records what the USB polling thread hands it. The polling
// thread writes the record and test threads read it, each under the record's own lock.

#include <functional>
#include <utility>
#include <vector>

#include "corvanlib/devices/photonarch_thread_base.h"
#include "corvanlib/platform/host_clock.h"
#include "testing/support/wait_until.h"

namespace corvan {

class FakeReportThread : public CPhotonarchThreadBase {
 public:
  struct Report {
    std::vector<uint8_t> bytes;
    double host_seconds;
    bool is_last;
  };

  FakeReportThread(const char* serial_or_path, int32_t interface_number,
                   double keepalive_period = 0.0, uint32_t vendor_id = 0)
      : CPhotonarchThreadBase(nullptr, serial_or_path, interface_number, vendor_id, 0),
        keepalive_period_(keepalive_period) {}
  ~FakeReportThread() override { Unregister(); }

  void OnReport(const uint8_t* report, int32_t length, double host_seconds, bool isLast) override {
    Update([&] { reports.push_back({{report, report + length}, host_seconds, isLast}); });
    if (after_report) after_report(this);
  }
  const char* Name() const override { return "IMU"; }
  void OnOpen() override {
    Update([&] { ++opens; });
  }
  void OnClose() override {
    Update([&] { ++closes; });
  }
  void Keepalive() override {
    Update([&] { keepalives.push_back(HostClock_GetSeconds()); });
  }
  void OnStats(uint32_t rate, double max_interval) override {
    Update([&] { stats.push_back({rate, max_interval}); });
  }
  double PollPeriod() override { return 0.001; }
  double KeepalivePeriod() override { return keepalive_period_; }

  // Waits until `done` holds for the record, at most `seconds`; false on time-out.
  bool WaitFor(const std::function<bool(const FakeReportThread&)>& done, double seconds) {
    return signal_.WaitFor([&] { return done(*this); }, seconds);
  }
  template <typename T>
  T Read(const std::function<T(const FakeReportThread&)>& read) {
    return signal_.WithLock([&] { return read(*this); });
  }

  // Runs on the polling thread after each report is recorded; set it before registering.
  std::function<void(FakeReportThread*)> after_report;

  // The record; read it under WaitFor or Read.
  std::vector<Report> reports;
  std::vector<double> keepalives;
  std::vector<std::pair<uint32_t, double>> stats;
  int opens = 0;
  int closes = 0;

 private:
  template <typename F>
  void Update(F change) {
    signal_.Update(change);
  }

  double keepalive_period_;
  ChangeSignal signal_;
};

}  // namespace corvan
