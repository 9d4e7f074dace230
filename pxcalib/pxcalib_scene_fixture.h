#pragma once

// Test-only: the calibration program run in-process on an optical scene, in a folder of its
// own, under a wall-clock limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pxcalib/pxcalib_main.h"
#include "testing/hidsim/hidsim.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/programs/program_runner.h"
#include "testing/room/room_pose.h"
#include "testing/scene/optical_scene.h"
#include "testing/support/temporary_folder.h"

namespace corvan {

// The scene's base and device, and where the base stands and looks.
constexpr uint32_t kBase = 0x1234ABCD;
constexpr const char* kDevice = "PX-1001";
const room::Vec3 kBasePosition = {0.3, 2.1, 2.6};
const room::Vec3 kTarget = {0, 1.0, 0};

// 24 sensors on a 40 cm dome; the normals lean off the radial direction, as mounted sensors
// do (radial normals would let a shift along them pass for a change of scale).
inline std::vector<room::RoomSensor> DomeSensors() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> lean(-0.3, 0.3);
  const double radius = 0.2;
  std::vector<room::RoomSensor> sensors;
  for (int i = 0; i < 24; ++i) {
    const double cz = 1 - (i + 0.5) / 24 * (1 - std::cos(65 * M_PI / 180));
    const double r = std::sqrt(1 - cz * cz);
    const double th = M_PI * (3 - std::sqrt(5.0)) * i;
    const room::Vec3 n = {r * std::cos(th), r * std::sin(th), cz};
    room::RoomSensor sensor;
    sensor.id = static_cast<uint32_t>(i);
    sensor.position = {radius * n[0], radius * n[1], radius * (n[2] - 0.7)};
    room::Vec3 leaned = {n[0] + lean(rng), n[1] + lean(rng), n[2] + lean(rng)};
    const double length = std::sqrt(leaned[0] * leaned[0] + leaned[1] * leaned[1] +
                                    leaned[2] * leaned[2]);
    for (double& c : leaned) c /= length;
    sensor.normal = leaned;
    sensors.push_back(sensor);
  }
  return sensors;
}

// The scene most tests use: one two-rotor base looking at the target, and the dome device on
// `trajectory`, without front-end latency (angles to the microradian).
inline scene::SceneSetup DomeDeviceScene(const scene::Trajectory& trajectory) {
  scene::SceneSetup setup;
  setup.bases.push_back(
      scene::TwoRotorSceneBase(kBase, scene::BaseLookingAt(kBasePosition, kTarget)));
  scene::SceneDevice device;
  device.serial = kDevice;
  device.sensor_type = 0;
  device.sensors = DomeSensors();
  device.trajectory = trajectory;
  setup.devices.push_back(device);
  return setup;
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class PxcalibSceneTest : public testing::Test {
 protected:
  static constexpr double kLimitSeconds = 90.0;

  explicit PxcalibSceneTest(const char* folder) : folder_(folder) {}

  void Install(const scene::SceneSetup& setup) {
    scene_ = std::make_unique<scene::OpticalScene>(setup);
    scene_->Install();
  }

  // pxcalib with `args`, the lines fed as the prompts come (end of input after them).
  programs::ProgramResult Run(std::vector<std::string> args, int lines = 1,
                              double limitSeconds = kLimitSeconds) {
    args.insert(args.begin(), "pxcalib");
    programs::ProgramRun run(PxcalibMain, args, limitSeconds, folder_.path());
    for (int i = 0; i < lines; ++i) run.PushLine("");
    run.CloseInput();
    return run.Wait();
  }

  std::filesystem::path Path(const std::string& name) const {
    return std::filesystem::path(folder_.path()) / name;
  }

  hidsim::ScopedSimulator sim_;
  TemporaryFolder folder_;
  std::unique_ptr<scene::OpticalScene> scene_;
};

}  // namespace corvan
