/*
 * Keeps the running sums behind the console's IMU and sensor statistics, and resets controller
 * input state. ImuStatistics::Add accumulates interval and acceleration-norm sums per sample. Text
 * turns each pair of sums into a mean and standard deviation through MeanAndSigma. SensorCounters
 * maps sensor ids onto a fixed table with an overflow entry.
 */
#include "photonarch_console/console_counters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace corvan {
namespace {

// Mean and standard deviation of `count` values from their sum and sum of squares; 0 and 0
// without values. A variance that rounding takes below 0 counts as 0.
void MeanAndSigma(double sum, double sum_sq, int32_t count, double* mean, double* sigma) {
  *mean = 0.0;
  *sigma = 0.0;
  if (count == 0) return;
  const double n = count;
  *mean = sum / n;
  *sigma = std::sqrt(std::max(0.0, (sum_sq - sum * sum / n) / n));
}

}  // namespace

void ImuStatistics::Add(double time, double accel_x, double accel_y, double accel_z) {
  // A lastImuTime of 0 marks the first sample since a clear, which starts the span instead of
  // adding an interval.
  if (lastImuTime != 0.0) {
    const double interval = time - lastImuTime;
    ++imuIntervalCount;
    imuIntervalSum += interval;
    imuIntervalSumSq += interval * interval;
  } else {
    firstImuTime = time;
  }
  lastImuTime = time;
  ++imuSampleCount;
  const double norm_sq = accel_x * accel_x + accel_y * accel_y + accel_z * accel_z;
  // The sum takes each norm and the square sum its square, the pair MeanAndSigma needs.
  accelNormSum += std::sqrt(norm_sq);
  accelNormSumSq += norm_sq;
}

void ImuStatistics::Clear() {
  const double first = firstImuTime;
  *this = ImuStatistics();
  firstImuTime = first;
}

std::string ImuStatistics::Text() const {
  double gravity = 0.0;
  double gravity_sigma = 0.0;
  MeanAndSigma(accelNormSum, accelNormSumSq, imuSampleCount, &gravity, &gravity_sigma);
  double interval = 0.0;
  double interval_sigma = 0.0;
  MeanAndSigma(imuIntervalSum, imuIntervalSumSq, imuIntervalCount, &interval, &interval_sigma);
  // Intervals per second over the first-to-last span: 10 intervals over 0.01 s give 1000 Hz.
  const double rate = imuIntervalCount / (lastImuTime - firstImuTime);
  char text[256];
  std::snprintf(text, sizeof(text),
                "imu %u rate %0.1fHz interval %0.1fms sigma %0.3fms grav %0.2fm/s/s sigma %0.3f\n",
                static_cast<unsigned>(imuIntervalCount), rate, interval * 1000.0,
                interval_sigma * 1000.0, gravity, gravity_sigma);
  return text;
}

int SensorCounters::Index(int32_t sensor_id) {
  // The unsigned cast turns negative ids into large values, so one comparison sends them and every
  // id above 31 to entry 32.
  return static_cast<uint32_t>(sensor_id) < 32u ? sensor_id : 32;
}

void SensorCounters::Clear() { *this = SensorCounters(); }

void ControllerInputs::ForgetInputs() {
  buttonMaskT = 0;
  buttonMaskP = 0;
  buttonMaskH = 0;
  buttonMaskHSeen = false;
  lastAxisValues.clear();
  lastRawInput.clear();
}

}  // namespace corvan
