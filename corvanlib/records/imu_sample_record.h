#pragma once

#include <cstdint>

namespace corvan {

// One IMU sample as a data source queues it. The listener delivers doubles; the record keeps
// floats.
struct ImuSampleRecord {
  double time = 0.0;    // device seconds
  float accel[3] = {};  // x, y, z, m/s²
  float gyro[3] = {};   // x, y, z, rad/s
  uint32_t flags = 0;   // bits 0 to 5: saturated accel x, y, z and gyro x, y, z
};

}  // namespace corvan
