#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "corvanlib/config/pose.h"

namespace corvan {

// What one base station saw of a tracked device at one moment: the records that captures
// store and observation files keep.

// A sensor seen on both axes: its id (0 to 31) and the sweep angles of axis 0 and 1, radians.
struct SensorAngles {
  int32_t sensorId = 0;
  std::array<double, 2> angle = {0.0, 0.0};
};

struct PoseObservation {
  // The device's pose in the base station's frame in the solvers' form: translation x, y, z
  // (metres), then angle-axis x, y, z (radians); it maps device points into the base frame.
  // All six zero marks a failed pose solve.
  static constexpr int kPoseSize = 6;

  // The pose as quaternion (x, y, z, w) and translation; the identity rotation for a zero
  // angle-axis, so a failed solve gives (0, 0, 0, 1, 0, 0, 0).
  DoublePose GetPose() const;
  // Sets the pose from a quaternion of any non-zero length (its normalised form is meant) and a
  // translation; a quaternion with a zero vector part gives a zero angle-axis.
  void SetPose(const DoublePose& pose);
  // False for the all-zero pose that a failed solve leaves.
  bool HasPose() const;

  double time = 0.0;  // host seconds
  std::array<double, kPoseSize> pose = {};
  std::vector<SensorAngles> hits;
};

}  // namespace corvan
