#pragma once

// The errors of a simulated IMU and the readings it gives on a trajectory.

#include <random>

#include "testing/hidsim/imu_reports.h"
#include "testing/scene/trajectory.h"

namespace corvan {
namespace scene {

// Given as the calibration that removes them, in the IMU calibration's own convention: the
// corrected acceleration is (raw - acc_bias) * acc_scale per axis, the corrected rate
// raw - gyro_bias. So the device reads true / acc_scale + acc_bias, and true + gyro_bias, plus
// Gaussian noise of the given standard deviations. Gyro scale errors are not simulated.
struct ImuErrors {
  room::Vec3 acc_bias = {0, 0, 0};   // m/s^2
  room::Vec3 acc_scale = {1, 1, 1};  // no axis 0
  room::Vec3 gyro_bias = {0, 0, 0};  // rad/s
  double accel_noise = 0;            // m/s^2, one standard deviation
  double gyro_noise = 0;             // rad/s
};

// The true specific force (m/s^2) and angular rate (rad/s) in the device frame at `time`:
// gravity's reaction turned into the device frame (the trajectory's accelerations are left
// out: its moves start and stop at once), and the trajectory's body rate.
void TrueImuMotion(const Trajectory& trajectory, double time, room::Vec3* accel, room::Vec3* gyro);

// What the IMU reads: the true motion with the errors and noise drawn from `rng`.
void ReadImu(const Trajectory& trajectory, double time, const ImuErrors& errors, std::mt19937* rng,
             hidsim::ImuSample* sample);

}  // namespace scene
}  // namespace corvan
