/*
 * Holds a time-ordered list of key poses and gives a pose and a body angular rate at any scene
 * time. It finds the last key at or before that time, then either keeps that key's pose or
 * interpolates toward the next key. SixUpOrientations and SixPositionSchedule build a trajectory
 * that turns each device axis up in turn, pausing at each one.
 */
#include "testing/scene/trajectory.h"

#include <stdexcept>
#include <utility>

#include "corvanlib/platform/math_constants.h"

namespace corvan {
namespace scene {
namespace {

constexpr double kHalfPi = 1.5707963267948966;

}  // namespace

// A default trajectory has one key, so every lookup finds a pose.
Trajectory::Trajectory() : keys_{KeyPose{}} {}

Trajectory::Trajectory(std::vector<KeyPose> keys) : keys_(std::move(keys)) {
  if (keys_.empty()) throw std::invalid_argument("scene: a trajectory needs a key pose");
  for (size_t i = 1; i < keys_.size(); ++i) {
    // Written as "not >=" so that a NaN time is also rejected; equal times are allowed.
    if (!(keys_[i].time >= keys_[i - 1].time)) {
      throw std::invalid_argument("scene: key poses must come in time order");
    }
  }
}

Trajectory Trajectory::Static(const room::RoomPose& pose) {
  KeyPose key;
  key.pose = pose;
  key.hold = true;
  return Trajectory({key});
}

// Returns the index of the last key whose time is at or before `time`, or -1 before the first key,
// found by a linear scan.
int Trajectory::SegmentAt(double time) const {
  int segment = -1;
  for (size_t i = 0; i < keys_.size() && keys_[i].time <= time; ++i) {
    segment = static_cast<int>(i);
  }
  return segment;
}

room::RoomPose Trajectory::PoseAt(double time) const {
  const int k = SegmentAt(time);
  if (k < 0) return keys_.front().pose;
  const KeyPose& key = keys_[k];
  // After the last key, the pose stays at that key.
  if (key.hold || k + 1 == static_cast<int>(keys_.size())) return key.pose;
  const KeyPose& next = keys_[k + 1];
  const double span = next.time - key.time;
  // Two keys at the same time make the pose jump to the later one.
  if (span <= 0) return next.pose;
  return room::InterpolatePoses(key.pose, next.pose, (time - key.time) / span);
}

room::Vec3 Trajectory::BodyRateAt(double time) const {
  const int k = SegmentAt(time);
  // The rate is zero wherever PoseAt returns a constant pose: before the first key, on a held key,
  // or after the last key.
  if (k < 0 || keys_[k].hold || k + 1 == static_cast<int>(keys_.size())) return {0, 0, 0};
  const double span = keys_[k + 1].time - keys_[k].time;
  if (span <= 0) return {0, 0, 0};
  const room::Vec3 turn = room::BodyRotationBetween(keys_[k].pose, keys_[k + 1].pose);
  // The rotation across the segment is divided by its duration, so the rate is constant over the
  // whole segment.
  return {turn[0] / span, turn[1] / span, turn[2] / span};
}

std::vector<room::RoomPose> SixUpOrientations(const room::Vec3& position) {
  // Each turn brings one device axis onto the room's +y.
  const room::Vec3 turns[6] = {{0, 0, 0},        {kPi, 0, 0},      {0, 0, kHalfPi},
                               {0, 0, -kHalfPi}, {-kHalfPi, 0, 0}, {kHalfPi, 0, 0}};
  std::vector<room::RoomPose> poses;
  for (const room::Vec3& turn : turns) poses.push_back(room::PoseFromAxisAngle(turn, position));
  return poses;
}

Trajectory SixPositionSchedule(const room::Vec3& position, double start_seconds,
                               double hold_seconds, double move_seconds) {
  std::vector<KeyPose> keys;
  double t = start_seconds;
  for (const room::RoomPose& pose : SixUpOrientations(position)) {
    keys.push_back({t, pose, false});                 // arrives
    // Neither key is held. Interpolating between equal poses keeps the device still, and the
    // leaving key then interpolates toward the next orientation over move_seconds. With start 1,
    // hold 2 and move 0.5, the keys fall at 1, 3, 3.5, 5.5 and so on up to 15.5.
    keys.push_back({t + hold_seconds, pose, false});  // leaves
    t += hold_seconds + move_seconds;
  }
  return Trajectory(std::move(keys));
}

}  // namespace scene
}  // namespace corvan
