#pragma once

// Test-only: the synthetic room's dome device and bases, as the sensor block and base records
// the library reads from a device.

#include <cmath>
#include <cstdint>
#include <vector>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/config/photonarch_config.h"
#include "testing/room/sensor_sweeps.h"
#include "testing/room/sweep_model.h"

namespace corvan {
namespace room_records {

// 20 sensors on a dome of `radius` (6 cm by default), normals outward, whose top (+z) faces
// the base when the device is unrotated. Coordinates are rounded to float, as the sensor block
// stores them, so the room's truth and the library's model hold the same positions.
inline std::vector<room::RoomSensor> DomeSensors(double radius = 0.06) {
  constexpr double kPi = 3.141592653589793;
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

// The device's sensor block for the room's sensors.
inline PhotonarchConfig SensorBlockOf(const std::vector<room::RoomSensor>& sensors) {
  PhotonarchConfig block;
  block.valid = true;
  for (const room::RoomSensor& s : sensors) {
    block.channelMap.push_back(static_cast<int32_t>(s.id));
    block.modelPoints.push_back({static_cast<float>(s.position[0]),
                                 static_cast<float>(s.position[1]),
                                 static_cast<float>(s.position[2])});
    block.modelNormals.push_back({static_cast<float>(s.normal[0]), static_cast<float>(s.normal[1]),
                                  static_cast<float>(s.normal[2])});
  }
  return block;
}

// The library's record of a room base, its calibration included.
inline BaseStationInfo RecordOf(const room::RoomBaseCalibration& base) {
  BaseStationInfo info;
  info.valid = true;
  info.serialNumber = base.serialNumber;
  info.modelId = base.modelId;
  info.baseCalibration.assign(base.baseCalibration.begin(), base.baseCalibration.end());
  return info;
}

}  // namespace room_records
}  // namespace corvan
