#pragma once

// A recorded IMU with known errors, for the IMU calibration's tests: stretches of lying still
// in a known orientation and stretches of being turned over, sampled at a fixed rate from 1 s
// on. The raw samples are what a sensor with the given bias and scale reports,
// raw = truth / scale + bias, so that (raw - bias) * scale gives the truth back.

#include <array>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "corvanlib/records/imu_sample_record.h"

namespace corvan {

struct ImuErrors {
  std::array<double, 3> acc_bias = {0.0, 0.0, 0.0};  // m/s²
  std::array<double, 3> acc_scale = {1.0, 1.0, 1.0};
  std::array<double, 3> gyro_bias = {0.0, 0.0, 0.0};  // rad/s
};

class SyntheticImuStream {
 public:
  static constexpr double kGravity = 9.80665;  // m/s²

  // One stretch of the recording: samples start to end - 1.
  struct Span {
    size_t start;
    size_t end;
    bool moving;
    std::array<double, 3> gyro_mean;  // the rate the sensor reported on average (raw)
  };

  SyntheticImuStream(const ImuErrors& errors, double rate_hz, uint32_t seed)
      : errors_(errors), rate_hz_(rate_hz), rng_(seed) {}

  // Lying still with `up` (need not be unit length) pointing against gravity: the accelerometer
  // reads g along it. `extra_gyro` is added to the gyro bias for this stretch only.
  void Still(double seconds, std::array<double, 3> up, double acc_noise = 0.02,
             double gyro_noise = 0.003, std::array<double, 3> extra_gyro = {0.0, 0.0, 0.0}) {
    const double length = std::sqrt(up[0] * up[0] + up[1] * up[1] + up[2] * up[2]);
    std::array<double, 3> acc;
    std::array<double, 3> gyro;
    for (int k = 0; k < 3; ++k) {
      acc[k] = kGravity * up[k] / length;
      gyro[k] = extra_gyro[k];
    }
    Add(seconds, false, acc, acc_noise, gyro, gyro_noise);
  }

  // Being turned over: the readings swing far beyond any still threshold.
  void Moving(double seconds) {
    Add(seconds, true, {0.0, 0.0, kGravity}, 4.0, {0.0, 0.0, 0.0}, 1.0);
  }

  const std::vector<ImuSampleRecord>& samples() const { return samples_; }
  const std::vector<Span>& spans() const { return spans_; }

 private:
  void Add(double seconds, bool moving, const std::array<double, 3>& acc, double acc_noise,
           const std::array<double, 3>& gyro, double gyro_noise) {
    std::normal_distribution<double> unit(0.0, 1.0);
    const size_t count = static_cast<size_t>(std::lround(seconds * rate_hz_));
    Span span{samples_.size(), samples_.size() + count, moving, {}};
    for (size_t i = 0; i < count; ++i) {
      ImuSampleRecord sample;
      sample.time = 1.0 + static_cast<double>(samples_.size()) / rate_hz_;
      for (int k = 0; k < 3; ++k) {
        const double truth = acc[k] + acc_noise * unit(rng_);
        sample.accel[k] = static_cast<float>(truth / errors_.acc_scale[k] + errors_.acc_bias[k]);
        sample.gyro[k] =
            static_cast<float>(gyro[k] + errors_.gyro_bias[k] + gyro_noise * unit(rng_));
      }
      samples_.push_back(sample);
    }
    for (int k = 0; k < 3; ++k) span.gyro_mean[k] = gyro[k] + errors_.gyro_bias[k];
    spans_.push_back(span);
  }

  ImuErrors errors_;
  double rate_hz_;
  std::mt19937 rng_;
  std::vector<ImuSampleRecord> samples_;
  std::vector<Span> spans_;
};

}  // namespace corvan
