#pragma once

#include <cstdint>
#include <vector>

#include "corvanlib/records/imu_sample_record.h"

namespace corvan {

// Still windows of an IMU recording: stretches in which the device lay still in one
// orientation. The recording is cut into pieces of about 0.1 s; pieces in which both sensors
// are quiet are kept, and neighbouring quiet pieces whose mean accelerations agree are grouped
// into windows. Everything here is single precision, as the windows' statistics are stored.

// Statistics of a stretch of samples, per axis x, y, z. Variances are never below 0.
struct ImuWindowStats {
  float accMean[3] = {0.0f, 0.0f, 0.0f};   // m/s²
  float accVar[3] = {0.0f, 0.0f, 0.0f};    // (m/s²)²
  float gyroMean[3] = {0.0f, 0.0f, 0.0f};  // rad/s
  float gyroVar[3] = {0.0f, 0.0f, 0.0f};   // (rad/s)²
};

// Samples start to end - 1 of a recording (indices into its sample list). A found window's
// statistics are those of its middle 0.1 s piece, not of the whole window.
struct ImuStableWindow {
  uint64_t start = 0;
  uint64_t end = 0;  // one past the last sample
  ImuWindowStats stats;
};

// The order windows are sorted by: a before b when a holds more samples.
bool IsLongerImuWindow(const ImuStableWindow& a, const ImuStableWindow& b);

// Mean of `count` values `stride` floats apart, and with a variance pointer their sample
// variance (0 for one value or none, never below 0). No values give a mean of 0.
float ComputeMeanAndVariance(const float* first, int count, float* variance, int stride);

// Statistics of the samples first to end - 1, written when `stats` is given and there are at
// least 2 samples. True when the range is still: every acceleration variance at most 0.1 and
// every angular-rate variance at most 0.001.
bool ComputeImuWindowStats(const ImuSampleRecord* first, const ImuSampleRecord* end,
                           ImuWindowStats* stats);

// Every still window of the recording (samples in time order), in time order.
std::vector<ImuStableWindow> FindStableImuWindows(const std::vector<ImuSampleRecord>& samples);

// Groups a run of consecutive still pieces (first to end - 1) into windows and appends them in
// time order. Each window grows from a middle piece over the neighbours whose mean acceleration
// lies, on every axis, within the smaller variance of the two; each piece joins one window.
void AppendWindowFromRun(const ImuStableWindow* first, const ImuStableWindow* end,
                         std::vector<ImuStableWindow>* windows);

}  // namespace corvan
