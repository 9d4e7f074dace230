/*
 * Converts physical IMU values into raw counts for a range mode, then packs three-slot rings of
 * raw samples into input reports 0x20 and 0x2A. Both encoders share PutSlots, so report 0x2A
 * differs only in its id and in the send tick and milliseconds written from byte 52.
 */
#include "testing/hidsim/imu_reports.h"

#include <cmath>
#include <stdexcept>

#include "testing/hidsim/le_bytes.h"

namespace hidsim {
namespace {

constexpr double kStandardGravity = 9.80665;
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kFullScaleCounts = 32767.0;
// Six int16 values and a uint32 tick fill 16 bytes. The 17th byte keeps the buffer's zero.
constexpr size_t kSampleBytes = 17;

void CheckMode(int mode) {
  if (mode < 0 || mode > 3) throw std::invalid_argument("hidsim: IMU range mode must be 0 to 3");
}

void PutSlots(const ImuRing& slots, Bytes* report) {
  for (size_t i = 0; i < slots.size(); ++i) {
    // Slots start after the id byte, at bytes 1, 18 and 35, so the last slot ends at byte 51.
    const size_t base = 1 + i * kSampleBytes;
    for (int axis = 0; axis < 3; ++axis) {
      // The uint16 cast keeps the two's-complement bits, so -1 is written as FF FF.
      PutLe16(report, base + 2 * axis, static_cast<uint16_t>(slots[i].accel[axis]));
      PutLe16(report, base + 6 + 2 * axis, static_cast<uint16_t>(slots[i].gyro[axis]));
    }
    PutLe32(report, base + 12, slots[i].tick);
  }
}

}  // namespace

double AccelScale(int mode) {
  CheckMode(mode);
  // The full scale is 2^(mode+1) g. Mode 1 gives 4 × 9.80665 / 32767 ≈ 0.0011971 m/s² per count.
  return std::ldexp(1.0, mode + 1) * kStandardGravity / kFullScaleCounts;
}

double GyroScale(int mode) {
  CheckMode(mode);
  // Mode 3 gives 250 × 8 = 2000 °/s, in radians, over 32767 counts ≈ 0.0010653 rad/s per count.
  return 250.0 * std::ldexp(1.0, mode) * kRadiansPerDegree / kFullScaleCounts;
}

int16_t RawFromPhysical(double value, double scale) {
  // std::round takes halves away from zero, so -2.5 counts become -3.
  const double counts = std::round(value / scale);
  if (!(counts > -32768.0)) return -32768;  // NaN reads as the bottom of the range
  if (counts > 32767.0) return 32767;
  return static_cast<int16_t>(counts);
}

RawImuSample RawImuFromPhysical(const ImuSample& sample, int accel_mode, int gyro_mode) {
  RawImuSample raw;
  const double accel_scale = AccelScale(accel_mode);
  const double gyro_scale = GyroScale(gyro_mode);
  for (int axis = 0; axis < 3; ++axis) {
    raw.accel[axis] = RawFromPhysical(sample.accel[axis], accel_scale);
    raw.gyro[axis] = RawFromPhysical(sample.gyro[axis], gyro_scale);
  }
  // Only the low 32 bits of the tick are kept.
  raw.tick = static_cast<uint32_t>(sample.tick);
  return raw;
}

Bytes EncodeImuReport20(const ImuRing& slots) {
  Bytes report(1 + 3 * kSampleBytes, 0);
  report[0] = 0x20;
  PutSlots(slots, &report);
  return report;
}

Bytes EncodeImuReport2A(const ImuRing& slots, uint32_t send_tick, uint16_t milliseconds) {
  Bytes report(58, 0);
  report[0] = 0x2A;
  PutSlots(slots, &report);
  PutLe32(&report, 52, send_tick);
  PutLe16(&report, 56, milliseconds);
  return report;
}

}  // namespace hidsim
