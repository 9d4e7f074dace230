/*
 * Produces simulated IMU readings along a trajectory. TrueImuMotion turns room up into the device
 * frame, scaled by gravity, and takes the body rate; ReadImu then applies the inverse of the
 * calibration (divide by scale, add bias) and adds Gaussian noise.
 */
#include "testing/scene/imu_errors.h"

namespace corvan {
namespace scene {

void TrueImuMotion(const Trajectory& trajectory, double time, room::Vec3* accel, room::Vec3* gyro) {
  // Inverting the device's pose in the room gives the room-to-device rotation, so kRoomUp comes
  // out in device axes.
  const room::RoomPose to_device = room::InversePose(trajectory.PoseAt(time));
  const room::Vec3 up = room::RotatePoint(to_device, kRoomUp);
  for (int i = 0; i < 3; ++i) (*accel)[i] = kGravityMps2 * up[i];
  *gyro = trajectory.BodyRateAt(time);
}

void ReadImu(const Trajectory& trajectory, double time, const ImuErrors& errors, std::mt19937* rng,
             hidsim::ImuSample* sample) {
  room::Vec3 accel;
  room::Vec3 gyro;
  TrueImuMotion(trajectory, time, &accel, &gyro);
  std::normal_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 3; ++i) {
    sample->accel[i] = accel[i] / errors.acc_scale[i] + errors.acc_bias[i];
    sample->gyro[i] = gyro[i] + errors.gyro_bias[i];
    // Draws happen only for positive noise, so zero noise takes nothing from rng and leaves the
    // other axis's draws unchanged.
    if (errors.accel_noise > 0) sample->accel[i] += errors.accel_noise * unit(*rng);
    if (errors.gyro_noise > 0) sample->gyro[i] += errors.gyro_noise * unit(*rng);
  }
}

}  // namespace scene
}  // namespace corvan
