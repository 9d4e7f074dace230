#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "testing/room/room_pose.h"
#include "testing/room/room_scene.h"
#include "testing/room/sweep_model.h"

namespace corvan {
namespace room {

// One sensor of a tracked device, in the device frame: position in metres, unit normal.
struct RoomSensor {
  uint32_t id = 0;
  Vec3 position = {0, 0, 0};
  Vec3 normal = {0, 0, 1};
};

// `count` sensors spread evenly over a sphere of `radius_m` about the device origin, each
// normal pointing outwards; ids 0 to count - 1.
std::vector<RoomSensor> SensorsOnSphere(int count, double radius_m);

// What one visible sensor sees of one base: the ground truth of a hit pair.
struct SensorSweep {
  uint32_t sensor = 0;
  Vec3 base_point = {0, 0, 0};  // the sensor's position in the base frame, metres
  double facing = 0;            // cosine between its normal and the direction to the base
  std::array<double, 2> angle_rad = {0, 0};
};

// The cosine above which a sensor faces the base: the library's facing threshold (60 degrees).
constexpr double kFacingCosine = 0.5;

// The sweeps of every sensor that sees the base, in the order of `sensors`. A sensor sees the
// base when it lies in front of it (z < 0), its normal turned into the base frame faces the
// base within the cone (facing > facing_cosine, strictly), and the model gives both angles,
// finite and within the range a sweep can report: [0, pi) for the two-rotor kind, whose other
// rotor takes the second half of the period, and [0, 2 pi) for the single rotor.
std::vector<SensorSweep> VisibleSweeps(const RoomBaseCalibration& base,
                                       const RoomPose& device_in_base,
                                       const std::vector<RoomSensor>& sensors,
                                       double facing_cosine = kFacingCosine);

// Adds Gaussian noise of `sigma_rad` to every angle, drawn from `rng` in order (sensor by
// sensor, axis 0 then 1), so a fixed seed gives fixed angles.
void AddAngleNoise(double sigma_rad, std::mt19937* rng, std::vector<SensorSweep>* sweeps);

// Pulse timing: a crossing at `angle_rad` lies angle / (2 pi) rotor periods after the sync that
// opens the sweep, rounded to the nearest tick.
int64_t CrossingOffsetTicks(double angle_rad, int64_t period_ticks);

// The sweeps as the room's views of base `base_index` (both axes hit, sync seen), ready for
// the pulse and channel-event generators. A kind-1 base needs a kTwoRotor RoomBaseStation,
// kinds 2 to 5 a single-rotor or sync-on-beam one.
std::vector<SensorView> ViewsFromSweeps(int base_index, const std::vector<SensorSweep>& sweeps);

}  // namespace room
}  // namespace corvan
