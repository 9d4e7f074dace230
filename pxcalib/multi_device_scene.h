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

// Random places in the base's view, 1.5 to 3 m away; `seed` keeps the devices apart.
inline std::vector<room::RoomPose> RandomPlaces(unsigned seed, int count) {
  const room::RoomPose base = scene::BaseLookingAt(kBasePosition, kTarget);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> depth(1.5, 3.0);
  std::vector<room::RoomPose> places;
  for (int k = 0; k < count; ++k) {
    const double d = depth(rng);
    places.push_back(room::ComposePoses(
        base, room::PoseFromAxisAngle({0.3 * unit(rng), 0.3 * unit(rng), unit(rng)},
                                      {0.6 * d * unit(rng), 0.5 * d * unit(rng), -d})));
  }
  return places;
}

// The places in turn from scene time 1 s, each held `visible` seconds. With `hidden` > 0 the
// device turns its sensors away from the base for that long between two places, so that no
// observation mixes sweeps of two places: every captured pose is one of them.
inline scene::Trajectory Steps(const std::vector<room::RoomPose>& places, double visible,
                               double hidden = 0.0) {
  const room::RoomPose away = room::PoseFromAxisAngle({3.141592653589793, 0, 0}, {0, 0, 0});
  std::vector<scene::KeyPose> keys;
  double time = 1.0;
  for (const room::RoomPose& place : places) {
    keys.push_back({time, place, true});
    time += visible;
    if (hidden > 0) {
      keys.push_back({time, room::ComposePoses(place, away), true});
      time += hidden;
    }
  }
  return scene::Trajectory(keys);
}

// A new held pose every 50 ms, each in the base's view: each gives an observation.
inline scene::Trajectory HeldPoses(unsigned seed) { return Steps(RandomPlaces(seed, 400), 0.05); }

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

// The trackers held 80 ms at each of their random places, turned away for 40 ms between.
inline scene::SceneSetup TrackersApart(const std::vector<std::string>& serials, unsigned seed) {
  scene::SceneSetup setup = Trackers(serials, seed);
  for (size_t i = 0; i < serials.size(); ++i) {
    setup.devices[i].trajectory =
        Steps(RandomPlaces(static_cast<unsigned>(seed + i), 200), 0.08, 0.04);
  }
  return setup;
}

// A fixture that turns each tracker through an arc of its own across the base's view: 2.4 rad
// one way in ten steps and back, for 20 s, 80 ms at each step and turned away for 40 ms
// between, so that a capture of 3 s sees every device's whole arc wherever it starts. Centre,
// radius and axis of each arc in the base's frame; the axes lean away from the base's own, so
// that together the arcs pin its calibration down, as the circle fits of "/multisolve" want.
inline scene::SceneSetup TurningFixture(const std::vector<std::string>& serials) {
  struct Arc {
    room::Vec3 centre;
    double radius;
    room::Vec3 axis;   // angle-axis turning the base's z onto the arc's axis
    room::Vec3 mount;  // angle-axis of the device on its arm
  };
  const Arc arcs[] = {
      {{0.1, -0.05, -2.0}, 0.25, {-0.2, 0.1, 0}, {0.1, -0.05, 0.3}},
      {{-0.3, 0.2, -2.6}, 0.35, {-0.1, -0.25, 0}, {-0.1, 0.15, -0.6}},
      {{0.45, 0.3, -1.8}, 0.3, {0.2, 0.3, 0}, {0.2, 0.1, 1.0}},
  };
  scene::SceneSetup setup = Trackers(serials, 1);
  const room::RoomPose base = scene::BaseLookingAt(kBasePosition, kTarget);
  constexpr int kSteps = 10;  // each way
  for (size_t i = 0; i < setup.devices.size() && i < 3; ++i) {
    const Arc& arc = arcs[i];
    const room::RoomPose frame = room::PoseFromAxisAngle(arc.axis, arc.centre);
    std::vector<room::RoomPose> places;
    for (int k = 0; k < 160; ++k) {
      const int step = k % (2 * kSteps);
      const double angle = -1.2 + 2.4 * (step <= kSteps ? step : 2 * kSteps - step) / kSteps;
      const room::RoomPose onArm =
          room::ComposePoses(room::PoseFromAxisAngle({0, 0, angle}, {0, 0, 0}),
                             room::PoseFromAxisAngle(arc.mount, {arc.radius, 0, 0}));
      places.push_back(room::ComposePoses(base, room::ComposePoses(frame, onArm)));
    }
    setup.devices[i].trajectory = Steps(places, 0.08, 0.04);
  }
  return setup;
}

}  // namespace multi_scene
}  // namespace corvan
