#pragma once

// The IMU samples a simulated device produces: a synthetic stream at a fixed rate with a
// settable motion, merged in tick order with samples a test feeds. Not locked: the owning
// model guards it.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "testing/hidsim/imu_reports.h"

namespace hidsim {

// One stretch of a scheduled motion: for `seconds`, the synthetic stream reports `accel` and
// `gyro`, with `jitter` added to every axis of both sensors (m/s² and rad/s) with the sign
// alternating from sample to sample, so that a stretch of being turned over is not still.
struct ImuMotionStep {
  double seconds = 0.0;
  std::array<double, 3> accel{};
  std::array<double, 3> gyro{};
  double jitter = 0.0;
};

class ImuStream {
 public:
  static constexpr int64_t kNoTick = INT64_MAX;
  // hidraw keeps this many reports per reader; an older backlog is not worth making.
  static constexpr int64_t kMaxBacklogSamples = 64;

  // Throws std::invalid_argument for a rate outside 0 .. 100000 per second.
  ImuStream(double rate_hz, const std::array<double, 3>& accel, const std::array<double, 3>& gyro,
            int64_t start_tick);

  // 0 stops the synthetic stream; otherwise it restarts one period after `now_tick`.
  void SetRate(double rate_hz, int64_t now_tick);
  void SetMotion(const std::array<double, 3>& accel, const std::array<double, 3>& gyro);
  // A motion schedule that replaces the set motion once started: its steps follow each other
  // from the start tick, and the last step's motion holds after the schedule's end. Setting a
  // schedule forgets a started one.
  void SetSchedule(std::vector<ImuMotionStep> steps);
  // Starts the schedule at `tick`, the first time only; nothing happens without a schedule.
  void StartSchedule(int64_t tick);
  // Motion that changes with time, applied after the set motion or the schedule: called for
  // each synthetic sample with its tick, it fills in the sample's acceleration and rate.
  using MotionFunction = std::function<void(ImuSample* sample)>;
  void SetMotionFunction(MotionFunction motion) { motion_ = std::move(motion); }
  void Feed(const ImuSample& sample);
  // Skips synthetic samples due at or before `now_tick`: nobody was there to get them.
  void SkipTo(int64_t now_tick);

  // Hands every sample due at or before `tick` to `emit`, oldest first.
  void Drain(int64_t tick, const std::function<void(const ImuSample&)>& emit);
  int64_t NextDueTick() const;

 private:
  int64_t period_ticks_ = 0;
  int64_t next_tick_ = 0;
  std::array<double, 3> accel_;
  std::array<double, 3> gyro_;
  std::multimap<int64_t, ImuSample> fed_;
  std::vector<ImuMotionStep> schedule_;
  std::vector<int64_t> schedule_ends_;  // per step, the tick it ends; empty until started
  int64_t schedule_start_ = 0;
  MotionFunction motion_;

  ImuSample SyntheticAt(int64_t tick) const;
};

}  // namespace hidsim
