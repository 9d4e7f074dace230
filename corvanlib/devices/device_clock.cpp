/*
 * Implements the device clock. Extend unwraps narrow counter values into the 64-bit tick, and
 * UpdateOffset runs an asymmetric filter on host-minus-device time. Each method that touches the
 * state holds lock_ while it does.
 */
#include "corvanlib/devices/device_clock.h"

#include <cmath>

namespace corvan {
namespace {

constexpr double kOffsetRestartGapSeconds = 0.5;
constexpr double kOffsetRestartErrorSeconds = 0.05;
constexpr double kLateSampleGain = 0.0025;
constexpr double kEarlySampleGain = 0.025;

}  // namespace

int64_t DeviceClock::Extend(uint32_t value, int bits) {
  const int64_t range = int64_t{1} << bits;
  const int64_t half = range >> 1;
  CScopedLock lock(&lock_);
  const int64_t last = tick_;
  // Keeps the high bits of the last tick and takes the low bits from the value. Example, 24 bits:
  // last = 2^32 + 2^24 - 2 and value 3 give 2^32 + 3, which is more than half behind, so the range
  // is added and the result is 2^32 + 2^24 + 3.
  int64_t tick = (last & ~(range - 1)) + (static_cast<int64_t>(value) & (range - 1));
  // A tick exactly half behind is left behind, and one exactly half ahead counts as ahead, since
  // both tests are strict.
  if (tick < last - half) tick += range;
  if (tick > last + half) tick -= range;
  if (tick > last || bits == 32) tick_ = tick;
  return tick;
}

void DeviceClock::UpdateOffset(double host_seconds, double device_seconds) {
  CScopedLock lock(&lock_);
  const double sample = host_seconds - device_seconds;
  const double error = sample - offset_;
  // An offset of exactly 0 is taken as no estimate, so a true estimate of 0 restarts at the next
  // sample.
  if (offset_ == 0.0 || host_seconds - last_sample_host_seconds_ > kOffsetRestartGapSeconds ||
      std::fabs(error) > kOffsetRestartErrorSeconds) {
    offset_ = sample;
  } else {
    // A positive error means the sample arrived late. An error of 0.04 moves the offset by 0.0001,
    // and an error of -0.04 moves it by -0.001.
    offset_ += (error >= 0.0 ? kLateSampleGain : kEarlySampleGain) * error;
  }
  last_sample_host_seconds_ = host_seconds;
}

double DeviceClock::Offset() const {
  CScopedLock lock(&lock_);
  return offset_;
}

int64_t DeviceClock::Tick() const {
  CScopedLock lock(&lock_);
  return tick_;
}

void DeviceClock::ResetOffset() {
  CScopedLock lock(&lock_);
  offset_ = 0.0;
}

void DeviceClock::CopyStateFrom(const DeviceClock& other) {
  // Returns before locking, so the same lock is never taken twice.
  if (&other == this) return;
  CScopedLock mine(&lock_);
  CScopedLock theirs(&other.lock_);
  tick_ = other.tick_;
  last_sample_host_seconds_ = other.last_sample_host_seconds_;
  offset_ = other.offset_;
}

}  // namespace corvan
