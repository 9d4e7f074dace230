#pragma once

// What the models with a 48 MHz tick counter and an IMU stream share: the counter, the stream
// and the lock that guards the stream and everything else the model keeps.

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "testing/hidsim/imu_stream.h"
#include "testing/hidsim/sim_device.h"
#include "testing/hidsim/tick_clock.h"

namespace hidsim {

class ImuTickDevice : public SimDevice {
 public:
  int64_t TicksNow() const;
  int64_t TicksAt(double host_seconds) const;
  double HostSecondsAt(int64_t ticks) const;  // when the counter reaches `ticks`

  void SetImuMotion(const std::array<double, 3>& accel, const std::array<double, 3>& gyro);
  // Runs with the model's lock held, on whichever thread reads the device: it must not block.
  void SetImuMotionFunction(ImuStream::MotionFunction motion);
  void SetImuRate(double samples_per_second);   // 0 stops the synthetic stream
  void FeedImuSample(const ImuSample& sample);  // sent when the counter reaches sample.tick
  // A motion schedule (ImuStream::SetSchedule) that starts when the host first opens the IMU
  // interface, so that a program under test meets every step however long it took to start.
  void SetImuSchedule(std::vector<ImuMotionStep> steps);

 protected:
  // The counter reads `start_ticks` now. Throws std::invalid_argument for a rate out of range.
  ImuTickDevice(int64_t start_ticks, double clock_ppm, double imu_rate_hz,
                const std::array<double, 3>& accel, const std::array<double, 3>& gyro);

  // The host opened the IMU interface: samples made while nobody listened are gone, and the
  // schedule, if any, starts. Called with mutex_ held.
  void OnImuInterfaceOpened();

  // PollInput's answer: `idle` (a poll time the caller chose), or sooner when the counter
  // reaches `due` (ImuStream::kNoTick: nothing due) before then.
  double PollAt(int64_t due, double idle) const;

  const TickClock clock_;
  mutable std::mutex mutex_;
  ImuStream imu_;
};

}  // namespace hidsim
