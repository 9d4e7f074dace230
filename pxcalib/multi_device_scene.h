#pragma once

// Test-only: trackers in front of one base, each jumping between held poses, for the
// multi-device capture and continuous-mode tests.

#include <random>
#include <string>
#include <vector>

#include "testing/config/room_records.h"
#include "testing/room/room_pose.h"
#include "testing/scene/optical_scene.h"

namespace corvan {
namespace multi_scene {

constexpr uint32_t kBase = 0x1234ABCD;
const room::Vec3 kBasePosition = {0.3, 2.1, 2.6};
const room::Vec3 kTarget = {0, 1.0, 0};

// A new held pose every 50 ms, each in the base's view: each gives an observation. `seed`
// keeps the devices apart.
inline scene::Trajectory HeldPoses(unsigned seed) {
  const room::RoomPose base = scene::BaseLookingAt(kBasePosition, kTarget);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> depth(1.5, 3.0);
  std::vector<scene::KeyPose> keys;
  for (int k = 0; k < 400; ++k) {
    const double d = depth(rng);
    scene::KeyPose key;
    key.time = 1.0 + 0.05 * k;
    key.pose = room::ComposePoses(
        base, room::PoseFromAxisAngle({0.3 * unit(rng), 0.3 * unit(rng), unit(rng)},
                                      {0.6 * d * unit(rng), 0.5 * d * unit(rng), -d}));
    key.hold = true;
    keys.push_back(key);
  }
  return scene::Trajectory(keys);
}

inline scene::SceneSetup Trackers(const std::vector<std::string>& serials, unsigned seed) {
  scene::SceneSetup setup;
  setup.bases.push_back(
      scene::TwoRotorSceneBase(kBase, scene::BaseLookingAt(kBasePosition, kTarget)));
  for (size_t i = 0; i < serials.size(); ++i) {
    scene::SceneDevice device;
    device.serial = serials[i];
    device.sensor_type = 0;
    device.sensors = room_records::DomeSensors(0.1);
    device.trajectory = HeldPoses(static_cast<unsigned>(seed + i));
    setup.devices.push_back(device);
  }
  return setup;
}

}  // namespace multi_scene
}  // namespace corvan
