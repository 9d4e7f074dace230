#include "testing/hidsim/imu_stream.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "testing/hidsim/tick_clock.h"

namespace hidsim {
namespace {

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

void ImuStream::Feed(const ImuSample& sample) { fed_.emplace(sample.tick, sample); }

void ImuStream::SkipTo(int64_t now_tick) {
  if (period_ticks_ > 0 && next_tick_ <= now_tick) {
    next_tick_ += ((now_tick - next_tick_) / period_ticks_ + 1) * period_ticks_;
  }
}

void ImuStream::Drain(int64_t tick, const std::function<void(const ImuSample&)>& emit) {
  if (period_ticks_ > 0 && tick - next_tick_ >= kMaxBacklogSamples * period_ticks_) {
    next_tick_ += ((tick - next_tick_) / period_ticks_ - (kMaxBacklogSamples - 1)) * period_ticks_;
  }
  for (;;) {
    const bool synthetic_due = period_ticks_ > 0 && next_tick_ <= tick;
    const bool fed_due = !fed_.empty() && fed_.begin()->first <= tick;
    if (!synthetic_due && !fed_due) return;
    if (fed_due && (!synthetic_due || fed_.begin()->first <= next_tick_)) {
      const ImuSample sample = fed_.begin()->second;
      fed_.erase(fed_.begin());
      emit(sample);
    } else {
      ImuSample sample;
      sample.accel = accel_;
      sample.gyro = gyro_;
      sample.tick = next_tick_;
      if (motion_) motion_(&sample);
      next_tick_ += period_ticks_;
      emit(sample);
    }
  }
}

int64_t ImuStream::NextDueTick() const {
  int64_t due = period_ticks_ > 0 ? next_tick_ : kNoTick;
  if (!fed_.empty()) due = std::min(due, fed_.begin()->first);
  return due;
}

}  // namespace hidsim
