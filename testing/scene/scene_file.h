#pragma once

// The optical scene in a scene file: the "room" member beside the simulator's own "devices"
// (testing/hidsim/scene.h). A program run with libhidsim.so preloaded and HIDSIM_SCENE naming
// such a file finds the room's devices streaming; a test can load the same file in-process.
//
//   "room": {
//     "noise": {"seed": 1, "angle_sigma_rad": 0.0002, "miss_probability": 0.01,
//               "sync_width_jitter_ticks": 40, "sync_start_jitter_ticks": 10,
//               "hit_jitter_ticks": 5},
//     "bases": [
//       {"serial": "0x1234ABCD", "model_id": 1, "sync": "two_rotor", "bdx_version": 6,
//        "sync_offset_seconds": 0, "calibration": [14 numbers],
//        "pose": {"position": [0, 2, 2], "look_at": [0, 1, 0]}},
//       {"serial": "0x5678CDEF", "model_id": 13, "sync": "single_rotor", ...},
//       {"serial": "0x0BEEF001", "model_id": 13, "sync": "sync_on_beam", "channel": 2, ...}],
//     "devices": [
//       {"serial": "PX-1001", "product_id": "0x2000", "product": "Test Tracker",
//        "device_class": "generic_tracker", "sensor_type": 7, "start_seconds": 1,
//        "imu_rate_hz": 1000, "hit_width_ticks": 240,
//        "sensors": {"sphere": {"count": 32, "radius": 0.05}}   (or a list of
//                   {"id": 0, "position": [x, y, z], "normal": [x, y, z]}),
//        "config": {...members added to the served configuration...},
//        "pose": {...}                      a static device, or
//        "trajectory": [{"time": 0, "pose": {...}, "hold": false}, ...], or
//        "six_positions": {"position": [0, 1, 0], "start": 0.5, "hold": 2, "move": 0.5},
//        "imu": {"acc_bias": [..], "acc_scale": [..], "gyro_bias": [..],
//                "accel_noise": 0.02, "gyro_noise": 0.002},
//        "receiver": {"serial": "RCV-00000001", "product_id": "0x2101",
//                     "linked_serial": "0x2B0C0001"}}],   present: linked through it
//     "events": [{"time": 2, "action": "unplug", "target": "PX-1001"},
//                {"time": 3, "action": "replug", "target": "PX-1001"},
//                {"time": 4, "action": "stall", "target": "PX-1001", "seconds": 0.5},
//                {"time": 5, "action": "fail", "target": "PX-1001", "call": "read",
//                 "times": 1}]
//   }
//
// A pose is {"position": [x, y, z]} with one of "look_at": [x, y, z] (bases: look at that
// point, +y kept up), "rotation": [axis-angle, radians] or "quaternion": [x, y, z, w]. Every
// member but "bases" and "devices" is optional; a base's calibration defaults to the room's
// known one for its model. Scene time 0 is when the file is loaded.

#include <json/json.h>

#include <string>

#include "testing/scene/optical_scene.h"
#include "testing/scene/scene_setup.h"

namespace corvan {
namespace scene {

// False, with *error naming the member, for a malformed room.
bool ReadSceneSetup(const Json::Value& room, SceneSetup* setup, std::string* error);

// Makes the simulator's scene loader install the "room" member of scene files: the scene then
// runs until the process ends. Called once by the preloaded library; tests call it before
// loading a file of their own. Repeated calls do nothing.
void RegisterRoomSection();

// The scene a scene file installed last; null when none did.
OpticalScene* LoadedScene();

}  // namespace scene
}  // namespace corvan
