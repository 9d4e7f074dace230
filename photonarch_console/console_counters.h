#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvan {

// What the device callbacks count and the commands read or zero. These records lock nothing:
// the console keeps them under its counters lock, which is held only for the count or the
// read itself, so a callback on the polling thread never waits for a pass of the worker.

// The IMU sample statistics of "imustats".
struct ImuStatistics {
  // Counts one sample: time in seconds, acceleration in m/s².
  void Add(double time, double accel_x, double accel_y, double accel_z);
  // Zeroes everything but firstImuTime, which the next sample sets again.
  void Clear();
  // The "imustats" line. Without samples, or without a time span, the rate is 0 divided by the
  // span, and prints as the C library prints what is not a number.
  std::string Text() const;

  double lastImuTime = 0.0;  // 0: none since cleared
  double firstImuTime = 0.0;
  int32_t imuIntervalCount = 0;
  double imuIntervalSum = 0.0;  // seconds
  double imuIntervalSumSq = 0.0;
  int32_t imuSampleCount = 0;
  double accelNormSum = 0.0;  // m/s²
  double accelNormSumSq = 0.0;
};

// Per sensor id 0 to 31; entry 32 takes every other id, negative ones included.
struct SensorCounters {
  static constexpr int kEntries = 33;
  static int Index(int32_t sensor_id);

  void Clear();

  uint32_t sensorHitCount[kEntries] = {};
  uint32_t sensorDemodCount[kEntries] = {};
  double sensorMaxWidth[kEntries] = {};  // seconds
  // Of the last channel-0 sample-data record with a non-zero mask.
  uint32_t sensorLastBits[kEntries] = {};
  uint32_t sensorLastMask[kEntries] = {};
};

// The last controller input the connected device reported.
struct ControllerInputs {
  // Forgets buttons, axes and raw input, as a new connection must; the battery stays.
  void ForgetInputs();

  bool batteryValid = false;
  float batteryLevel = -1.0f;  // 0 to 1
  bool batteryCharging = false;
  uint64_t buttonMaskT = 0;
  uint64_t buttonMaskP = 0;
  uint64_t buttonMaskH = 0;
  bool buttonMaskHSeen = false;  // a non-zero third mask since connecting
  std::map<int32_t, std::vector<float>> lastAxisValues;
  std::vector<uint8_t> lastRawInput;
};

}  // namespace corvan
