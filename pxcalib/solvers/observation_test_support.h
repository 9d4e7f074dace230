#pragma once

// Test-only: a tracked device and two-rotor bases of the room, turned into the configuration,
// base records and optical frames that a capture would hand an observation store.

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/config/device_config.h"
#include "corvanlib/sync/optical_frame.h"
#include "testing/room/sensor_sweeps.h"

namespace corvan {
namespace observation_test {

constexpr double kPi = 3.141592653589793;
constexpr double kPeriod = 1.0 / 60.0;
constexpr double kPulseWidth = 1e-5;

// 20 sensors on a dome of `radius` (6 cm by default) facing +z, rounded to float as the sensor
// block holds them, so that the room's truth and the store's model agree.
inline std::vector<room::RoomSensor> DomeSensors(double radius = 0.06) {
  std::vector<room::RoomSensor> out;
  for (int ring = 0; ring < 4; ++ring) {
    const double elevation = kPi / 2 - ring * 0.35;
    const int count = ring == 0 ? 2 : 6;
    for (int k = 0; k < count; ++k) {
      const double azimuth = 2 * kPi * k / count + ring * 0.4;
      const room::Vec3 normal = {std::cos(elevation) * std::cos(azimuth),
                                 std::cos(elevation) * std::sin(azimuth), std::sin(elevation)};
      room::RoomSensor sensor;
      sensor.id = static_cast<uint32_t>(out.size());
      for (int i = 0; i < 3; ++i) {
        const double offset = (ring == 0 && i == 0) ? 0.01 * k : 0.0;
        sensor.position[i] = static_cast<float>(radius * normal[i] + offset);
        sensor.normal[i] = static_cast<float>(normal[i]);
      }
      out.push_back(sensor);
    }
  }
  return out;
}

inline DeviceConfig ConfigOf(const std::vector<room::RoomSensor>& sensors) {
  DeviceConfig config;
  PhotonarchConfig& block = config.photonarch_config;
  block.valid = true;
  for (const room::RoomSensor& s : sensors) {
    block.channelMap.push_back(static_cast<int32_t>(s.id));
    block.modelPoints.push_back({static_cast<float>(s.position[0]),
                                 static_cast<float>(s.position[1]),
                                 static_cast<float>(s.position[2])});
    block.modelNormals.push_back({static_cast<float>(s.normal[0]), static_cast<float>(s.normal[1]),
                                  static_cast<float>(s.normal[2])});
  }
  return config;
}

inline BaseStationInfo RecordOf(const room::RoomBaseCalibration& base) {
  BaseStationInfo info;
  info.valid = true;
  info.serialNumber = base.serialNumber;
  info.modelId = base.modelId;
  info.baseCalibration.assign(base.baseCalibration.begin(), base.baseCalibration.end());
  return info;
}

// The frames of one two-rotor base watching the device: axis 0 then axis 1, half a period
// each, every hit at its crossing time with the pose of that moment and Gaussian angle noise.
class FrameStream {
 public:
  using PoseAt = std::function<room::RoomPose(double time)>;

  FrameStream(room::RoomBaseCalibration base, std::vector<room::RoomSensor> sensors, PoseAt pose_at,
              double first_sync, double noise_rad, uint32_t seed)
      : base_(base),
        sensors_(std::move(sensors)),
        pose_at_(std::move(pose_at)),
        next_left_(first_sync),
        noise_(noise_rad),
        rng_(seed) {}

  OpticalFrame Next() {
    OpticalFrame frame;
    frame.serial_number = base_.serialNumber;
    frame.axis = axis_;
    frame.left_sync_time = next_left_;
    frame.right_sync_time = next_left_ + kPeriod / 2;
    frame.ideal_period = kPeriod;
    frame.average_period = kPeriod;
    frame.previous_period = kPeriod;
    frame.left_sync_is_real = true;
    const auto first = room::VisibleSweeps(base_, pose_at_(next_left_ + kPeriod / 4), sensors_);
    for (const room::SensorSweep& sweep : first) {
      // Once more with the pose at the crossing itself.
      const double at = next_left_ + sweep.angle_rad[axis_] / (2 * kPi) * kPeriod;
      std::array<double, 2> angles;
      if (!room::ModelSweepAngles(
              base_.kind(), room::TransformPoint(pose_at_(at), sensors_[sweep.sensor].position),
              base_.baseCalibration, &angles)) {
        continue;
      }
      OpticalSample s;
      s.id = static_cast<int32_t>(sweep.sensor);
      s.axis = axis_;
      s.angle = angles[axis_] + std::normal_distribution<double>(0.0, noise_)(rng_);
      s.time = next_left_ + s.angle / (2 * kPi) * kPeriod - kPulseWidth / 2;
      s.width = kPulseWidth;
      frame.samples.push_back(s);
    }
    next_left_ += kPeriod / 2;
    axis_ = 1 - axis_;
    return frame;
  }

 private:
  room::RoomBaseCalibration base_;
  std::vector<room::RoomSensor> sensors_;
  PoseAt pose_at_;
  double next_left_;
  double noise_;
  std::mt19937 rng_;
  int axis_ = 0;
};

}  // namespace observation_test
}  // namespace corvan
