#pragma once

// A simulated device's 48 MHz tick counter, running against the simulator's host clock
// (hidsim::Now()). Ticks are whole numbers; a device clock that runs fast or slow is given as a
// rate error in parts per million.

#include <cmath>
#include <cstdint>

namespace hidsim {

constexpr int64_t kTicksPerSecond = 48'000'000;

class TickClock {
 public:
  // The counter reads `start_ticks` at host time `host_epoch`.
  TickClock(int64_t start_ticks, double host_epoch, double rate_ppm = 0.0)
      : start_ticks_(start_ticks), host_epoch_(host_epoch), rate_(1.0 + rate_ppm * 1e-6) {}

  int64_t TicksAt(double host_seconds) const {
    return start_ticks_ +
           static_cast<int64_t>(std::floor((host_seconds - host_epoch_) * kTicksPerSecond * rate_));
  }

  // The host time at which the counter reaches `ticks` (the first moment it reads them).
  double HostSecondsAt(int64_t ticks) const {
    return host_epoch_ + static_cast<double>(ticks - start_ticks_) / (kTicksPerSecond * rate_);
  }

 private:
  int64_t start_ticks_;
  double host_epoch_;
  double rate_;
};

}  // namespace hidsim
