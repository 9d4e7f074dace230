#pragma once

// What an optical scene holds, as plain data: base stations placed in the room, tracked
// devices with their sensors, trajectories and IMU errors, measurement noise and timed events.
// OpticalScene (optical_scene.h) runs it; scene_file.h reads it from JSON.

#include <json/json.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/hidsim/hidsim.h"
#include "testing/room/sensor_sweeps.h"
#include "testing/scene/imu_errors.h"
#include "testing/scene/trajectory.h"

namespace corvan {
namespace scene {

enum class SyncMode {
  kTwoRotor,     // a sync flash every half rotor period, one axis swept after each
  kSingleRotor,  // a sync flash every period, both axes swept after it
  kSyncOnBeam,   // the sync rides on the beam; the device reports channel events
};

struct SceneBase {
  uint32_t serial = 0x1234ABCD;
  // Chooses the sweep model: 7 and 8, 10, 11, 13 to 15 are the single-rotor kinds, every other
  // id the two-rotor kind. Must agree with `sync` (two rotors exactly for the two-rotor kind).
  uint8_t model_id = 1;
  // tilt, phase, curve, harmonic phase, harmonic magnitude, curvature modulation phase and
  // magnitude of axis 0, then of axis 1, as the base states them. They travel as half-precision
  // numbers and the scene sweeps with the carried values, so the truth is what a decoder gets.
  std::array<double, 14> calibration = {};
  room::RoomPose pose;  // the base frame in the room; the base looks along its own -z
  SyncMode sync = SyncMode::kTwoRotor;
  int channel = 0;      // sync on beam: 0 to 15
  int bdx_version = 6;  // payload version 1 to 8 of the BDX frame the base sends
  // The base's first sync comes this long after a device's counter starts (scene time 0),
  // so that bases sharing a room need not flash together.
  double sync_offset_seconds = 0;
  // Off: the base sends nothing (no flash, sweep or channel event) until the test switches it
  // on (OpticalScene::SwitchBase), as a base powered up late.
  bool switched_on = true;
};

enum class Link { kWired, kReceiver };

struct SceneDevice {
  // The USB serial of a wired device. A device linked through a receiver is named by the
  // receiver's link instead ("PXR-%08X" of linked_serial; see Name()).
  std::string serial = "PX-1001";
  uint16_t product_id = 0x2000;
  std::string product = "Test Tracker";
  std::string device_class = "generic_tracker";
  // In the device frame; positions and normals are rounded to float, as the configuration
  // stores them. Ids must be 0 to 31.
  std::vector<room::RoomSensor> sensors;
  // The front end's sensor type (0 to 11): it sets the latency added to every pulse, and the
  // device reports it in its hardware id.
  uint32_t sensor_type = 7;
  int64_t sweep_hit_width_ticks = 240;
  // Members merged over the configuration the device serves (identity, sensor block).
  Json::Value config_extra = Json::objectValue;
  Trajectory trajectory;
  ImuErrors imu;
  double imu_rate_hz = 1000;
  double start_seconds = 1.0;  // the device's counter at scene time 0, at least 1 s

  Link link = Link::kWired;
  std::string receiver_serial = "RCV-00000001";
  uint16_t receiver_product_id = 0x2101;
  uint32_t linked_serial = 0x2B0C0001;

  std::string Name() const;  // what a program opens: the serial, or the receiver link's name
};

// Measurement noise, drawn from generators seeded with `seed`, so that a scene is repeatable.
struct SceneNoise {
  uint32_t seed = 1;
  double angle_sigma_rad = 0;           // Gaussian, added to every sweep angle
  double miss_probability = 0;          // each sweep hit of each sensor is lost with this chance
  int64_t sync_width_jitter_ticks = 0;  // uniform, added to each sync flash's width
  int64_t sync_start_jitter_ticks = 0;  // uniform, each sensor's sync pulse start
  int64_t hit_jitter_ticks = 0;         // uniform, the centre of each sweep hit
};

struct SceneEvent {
  enum class Action {
    kUnplug,  // a wired device or a receiver leaves the bus; a linked device drops its link
    kReplug,  // comes back
    kStall,   // the device answers nothing, and sends nothing, for `seconds`
    kFail,    // the next `times` calls of `call` on the device's interfaces fail
  };
  double time = 0;  // scene seconds
  Action action = Action::kUnplug;
  std::string target;                   // a device's Name() or a receiver's serial
  double seconds = 0;                   // kStall
  hidsim::Fn call = hidsim::Fn::kRead;  // kFail
  int times = 1;                        // kFail
};

struct SceneSetup {
  std::vector<SceneBase> bases;
  std::vector<SceneDevice> devices;
  SceneNoise noise;
  std::vector<SceneEvent> events;
};

// Ready-made parts.
// A base of the two-rotor kind (model id 1) or a single-rotor one (model id 13), with the
// room's known calibration of that kind, at `pose`.
SceneBase TwoRotorSceneBase(uint32_t serial, const room::RoomPose& pose);
SceneBase SingleRotorSceneBase(uint32_t serial, const room::RoomPose& pose);
// A base at `position` in the room that looks at `target`, its own +y kept near the room's up.
room::RoomPose BaseLookingAt(const room::Vec3& position, const room::Vec3& target);

}  // namespace scene
}  // namespace corvan
