/*
 * Implements the shared base for the models that own a tick counter and an IMU stream. Every
 * counter reading goes through the const TickClock and needs no lock. The ImuStream is changed
 * only under mutex_: the public setters take the lock themselves, while OnImuInterfaceOpened
 * expects its caller to hold it already. PollAt turns the next due tick into a host time, which a
 * derived model returns from PollInput.
 */
#include "testing/hidsim/imu_tick_device.h"

#include <algorithm>
#include <utility>

#include "testing/hidsim/hidsim.h"

namespace hidsim {
namespace {

// A due time a little past the tick's first moment, so the counter reads the tick by then.
constexpr double kDueSlackSeconds = 1e-8;

}  // namespace

// The clock is anchored so that it reads start_ticks at the current host time. The stream is given
// the same tick, so both start from one reading.
ImuTickDevice::ImuTickDevice(int64_t start_ticks, double clock_ppm, double imu_rate_hz,
                             const std::array<double, 3>& accel, const std::array<double, 3>& gyro)
    : clock_(start_ticks, Now(), clock_ppm), imu_(imu_rate_hz, accel, gyro, start_ticks) {}

int64_t ImuTickDevice::TicksNow() const { return clock_.TicksAt(Now()); }

int64_t ImuTickDevice::TicksAt(double host_seconds) const { return clock_.TicksAt(host_seconds); }

double ImuTickDevice::HostSecondsAt(int64_t ticks) const { return clock_.HostSecondsAt(ticks); }

void ImuTickDevice::SetImuMotion(const std::array<double, 3>& accel,
                                 const std::array<double, 3>& gyro) {
  std::lock_guard<std::mutex> lock(mutex_);
  imu_.SetMotion(accel, gyro);
}

void ImuTickDevice::SetImuMotionFunction(ImuStream::MotionFunction motion) {
  std::lock_guard<std::mutex> lock(mutex_);
  imu_.SetMotionFunction(std::move(motion));
}

void ImuTickDevice::SetImuRate(double samples_per_second) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The counter is read here, under the stream's lock, and handed over with the new rate. The
  // clock itself needs no lock because it is const.
  imu_.SetRate(samples_per_second, clock_.TicksAt(Now()));
}

void ImuTickDevice::FeedImuSample(const ImuSample& sample) {
  std::lock_guard<std::mutex> lock(mutex_);
  imu_.Feed(sample);
}

void ImuTickDevice::SetImuSchedule(std::vector<ImuMotionStep> steps) {
  std::lock_guard<std::mutex> lock(mutex_);
  imu_.SetSchedule(std::move(steps));
}

void ImuTickDevice::OnImuInterfaceOpened() {
  const int64_t now = clock_.TicksAt(Now());
  // Both calls use one reading of the counter, so the tick where old samples end is the same tick
  // where the schedule starts.
  imu_.SkipTo(now);
  imu_.StartSchedule(now);
}

double ImuTickDevice::PollAt(int64_t due, double idle) const {
  // Example: if `due` falls at host time 2.0 and idle is 2.5, the answer is 2.00000001, a moment
  // after the tick. If idle is 1.9, idle wins.
  return due == ImuStream::kNoTick ? idle
                                   : std::min(idle, clock_.HostSecondsAt(due) + kDueSlackSeconds);
}

}  // namespace hidsim
