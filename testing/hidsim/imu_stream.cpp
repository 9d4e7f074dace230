/*
 * Produces a device's IMU samples in tick order by merging two sources: a synthetic stream due
 * every period_ticks_ from next_tick_, and test-fed samples kept in a multimap by tick. A
 * synthetic sample takes the set motion, or, once the schedule has started, the motion of the step
 * covering its tick plus alternating jitter; the motion function then applies. Drain emits
 * everything due up to a tick, and NextDueTick reports the next due tick.
 */
#include "testing/hidsim/imu_stream.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "testing/hidsim/tick_clock.h"

namespace hidsim {
namespace {

// Gives the whole number of ticks between samples, at least 1. A rate of 0 gives period 0, which
// stops the synthetic stream. The negated range check also rejects NaN.
int64_t PeriodTicks(double rate_hz) {
  if (!(rate_hz >= 0.0 && rate_hz <= 100000.0)) {
    throw std::invalid_argument("hidsim: IMU rate must be 0 to 100000 samples per second");
  }
  return rate_hz > 0.0 ? std::max<int64_t>(1, std::llround(kTicksPerSecond / rate_hz)) : 0;
}

}  // namespace

ImuStream::ImuStream(double rate_hz, const std::array<double, 3>& accel,
                     const std::array<double, 3>& gyro, int64_t start_tick)
    : period_ticks_(PeriodTicks(rate_hz)),
      next_tick_(start_tick + period_ticks_),
      accel_(accel),
      gyro_(gyro) {}

void ImuStream::SetRate(double rate_hz, int64_t now_tick) {
  period_ticks_ = PeriodTicks(rate_hz);
  next_tick_ = now_tick + period_ticks_;
}

void ImuStream::SetMotion(const std::array<double, 3>& accel, const std::array<double, 3>& gyro) {
  accel_ = accel;
  gyro_ = gyro;
}

void ImuStream::SetSchedule(std::vector<ImuMotionStep> steps) {
  schedule_ = std::move(steps);
  // Clearing the end ticks marks the schedule as not started, so StartSchedule will start the new
  // one.
  schedule_ends_.clear();
}

void ImuStream::StartSchedule(int64_t tick) {
  if (schedule_.empty() || !schedule_ends_.empty()) return;
  schedule_start_ = tick;
  double seconds = 0.0;
  for (const ImuMotionStep& step : schedule_) {
    seconds += step.seconds;
    // The ends accumulate: steps of 0.002 s and 0.003 s end 2 ms and 5 ms after the start.
    schedule_ends_.push_back(tick + std::llround(seconds * kTicksPerSecond));
  }
}

ImuSample ImuStream::SyntheticAt(int64_t tick) const {
  ImuSample sample;
  sample.tick = tick;
  sample.accel = accel_;
  sample.gyro = gyro_;
  if (schedule_ends_.empty() || tick < schedule_start_) return sample;
  const size_t index =
      std::upper_bound(schedule_ends_.begin(), schedule_ends_.end(), tick) - schedule_ends_.begin();
  const ImuMotionStep& step = schedule_[std::min(index, schedule_.size() - 1)];
  const int64_t period = std::max<int64_t>(period_ticks_, 1);
  // Jitter is added after an even number of whole periods since the start and subtracted after an
  // odd number. A period of 0 is treated as 1 so the division stays defined.
  const double jitter = ((tick - schedule_start_) / period) % 2 == 0 ? step.jitter : -step.jitter;
  for (int k = 0; k < 3; ++k) {
    sample.accel[k] = step.accel[k] + jitter;
    sample.gyro[k] = step.gyro[k] + jitter;
  }
  return sample;
}

void ImuStream::Feed(const ImuSample& sample) { fed_.emplace(sample.tick, sample); }

void ImuStream::SkipTo(int64_t now_tick) {
  if (period_ticks_ > 0 && next_tick_ <= now_tick) {
    // Jumps to the first due tick after now. For example, with next 10, period 4 and now 17: 10 +
    // (7/4 + 1) × 4 = 18.
    next_tick_ += ((now_tick - next_tick_) / period_ticks_ + 1) * period_ticks_;
  }
}

void ImuStream::Drain(int64_t tick, const std::function<void(const ImuSample&)>& emit) {
  // Caps the synthetic backlog at kMaxBacklogSamples. With period 1, next 0 and tick 100,
  // next_tick_ becomes 37, leaving the 64 samples from 37 to 100.
  if (period_ticks_ > 0 && tick - next_tick_ >= kMaxBacklogSamples * period_ticks_) {
    next_tick_ += ((tick - next_tick_) / period_ticks_ - (kMaxBacklogSamples - 1)) * period_ticks_;
  }
  for (;;) {
    const bool synthetic_due = period_ticks_ > 0 && next_tick_ <= tick;
    const bool fed_due = !fed_.empty() && fed_.begin()->first <= tick;
    if (!synthetic_due && !fed_due) return;
    // On a tie, the fed sample goes out before the synthetic one.
    if (fed_due && (!synthetic_due || fed_.begin()->first <= next_tick_)) {
      const ImuSample sample = fed_.begin()->second;
      fed_.erase(fed_.begin());
      emit(sample);
    } else {
      ImuSample sample = SyntheticAt(next_tick_);
      if (motion_) motion_(&sample);
      next_tick_ += period_ticks_;
      emit(sample);
    }
  }
}

int64_t ImuStream::NextDueTick() const {
  // The result is kNoTick when the stream is stopped and nothing has been fed.
  int64_t due = period_ticks_ > 0 ? next_tick_ : kNoTick;
  if (!fed_.empty()) due = std::min(due, fed_.begin()->first);
  return due;
}

}  // namespace hidsim
