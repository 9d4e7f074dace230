#pragma once

// Where a tracked device is in the room over time: timed key poses, each held until the next
// key or moved towards it at constant speed. The room frame has +y up; a base station's and a
// device's own frames are placed in it by rigid poses (testing/room/room_pose.h).

#include <vector>

#include "testing/room/room_pose.h"

namespace corvan {
namespace scene {

// Standard gravity and the room's up direction: a device at rest measures +9.80665 m/s^2
// along the up direction, turned into its own frame.
constexpr double kGravityMps2 = 9.80665;
constexpr room::Vec3 kRoomUp = {0, 1, 0};

struct KeyPose {
  double time = 0;      // scene seconds
  room::RoomPose pose;  // device frame in the room
  // Held: the pose stays until the next key's time and then jumps to it. Otherwise the device
  // moves towards the next key, position along a straight line, orientation along the shorter
  // arc, both at constant rate.
  bool hold = false;
};

class Trajectory {
 public:
  // The identity pose, held for ever.
  Trajectory();
  // Keys in time order (std::invalid_argument otherwise, or for none). Before the first key
  // the device is at the first pose; after the last, at the last.
  explicit Trajectory(std::vector<KeyPose> keys);
  static Trajectory Static(const room::RoomPose& pose);

  room::RoomPose PoseAt(double time) const;
  // The angular rate in the device's own frame, rad/s; 0 while held or between keys of one
  // orientation.
  room::Vec3 BodyRateAt(double time) const;

  const std::vector<KeyPose>& keys() const { return keys_; }

 private:
  // The key whose segment holds `time`, or -1 before the first key.
  int SegmentAt(double time) const;

  std::vector<KeyPose> keys_;
};

// The six orientations of an IMU calibration, each held `hold_seconds` and joined by turns of
// `move_seconds`, at one position; starting at `start_seconds`. In order the device's +y, -y,
// +x, -x, +z and -z axis point up.
Trajectory SixPositionSchedule(const room::Vec3& position, double start_seconds,
                               double hold_seconds, double move_seconds);
// The six orientations of SixPositionSchedule, in its order.
std::vector<room::RoomPose> SixUpOrientations(const room::Vec3& position);

}  // namespace scene
}  // namespace corvan
