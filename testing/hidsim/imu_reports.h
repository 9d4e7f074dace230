#pragma once

// Encoders of a wired tracked device's IMU input reports 0x20 and 0x2A, and the conversion of
// physical IMU values into the raw counts of a range mode.
//
// Report 0x20 carries the device's last three samples from a ring of three slots: the newest
// sample overwrites the oldest slot, and the slots go out in slot order, so the oldest sample
// may sit anywhere in the report. Report 0x2A is the same with the device tick at the time of
// sending and a millisecond counter appended.

#include <array>
#include <cstdint>

#include "testing/hidsim/sim_device.h"

namespace hidsim {

// Scale of one raw count in m/s^2 (accel) and rad/s (gyro) for range modes 0 to 3:
// +-2^(mode+1) g and +-250 * 2^mode degrees per second over 32767 counts.
double AccelScale(int mode);
double GyroScale(int mode);

// `value` / `scale` rounded to the nearest count and held within the signed 16-bit range, as a
// sensor at its limit reads.
int16_t RawFromPhysical(double value, double scale);

struct RawImuSample {
  std::array<int16_t, 3> accel{};
  std::array<int16_t, 3> gyro{};
  uint32_t tick = 0;
};

// One physical sample: acceleration in m/s^2, angular rate in rad/s, device tick.
struct ImuSample {
  std::array<double, 3> accel{};
  std::array<double, 3> gyro{};
  int64_t tick = 0;
};

RawImuSample RawImuFromPhysical(const ImuSample& sample, int accel_mode, int gyro_mode);

using ImuRing = std::array<RawImuSample, 3>;

// 52 bytes: id 0x20, then the three slots of 17 bytes (six int16, uint32 tick, one zero byte).
Bytes EncodeImuReport20(const ImuRing& slots);
// 58 bytes: report 0x20's bytes with id 0x2A, then the uint32 send tick and uint16 milliseconds.
Bytes EncodeImuReport2A(const ImuRing& slots, uint32_t send_tick, uint16_t milliseconds);

}  // namespace hidsim
