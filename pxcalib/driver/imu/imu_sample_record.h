#pragma once

#include <cstdint>

namespace corvan {

// One IMU sample as a data source queues it: the callback's doubles kept as floats.
struct ImuSampleRecord {
  double time = 0.0;                    // seconds on the device clock
  float accel[3] = {0.0f, 0.0f, 0.0f};  // m/s²
  float gyro[3] = {0.0f, 0.0f, 0.0f};   // rad/s
  uint32_t flags = 0;                   // saturation: bits 0 to 5 for accel x, y, z, gyro x, y, z
};

}  // namespace corvan
