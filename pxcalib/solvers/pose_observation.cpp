/*
 * Converts between a PoseObservation's six numbers (translation, then angle-axis) and a quaternion
 * with a translation, and tells whether a solve left a pose. GetPose halves the angle to build the
 * quaternion; SetPose recovers the angle with atan2, which does not need a unit-length quaternion.
 */
#include "pxcalib/solvers/pose_observation.h"

#include <algorithm>
#include <cmath>

namespace corvan {

DoublePose PoseObservation::GetPose() const {
  DoublePose out;
  const double ax = pose[3];
  const double ay = pose[4];
  const double az = pose[5];
  const double squared = ax * ax + ay * ay + az * az;
  if (squared * 0.25 != 0.0) {
    const double half = std::sqrt(squared) / 2.0;
    const double k = 0.5 * std::sin(half) / half;
    out.q = {ax * k, ay * k, az * k, std::cos(half)};
  }
  out.p = {pose[0], pose[1], pose[2]};
  return out;
}

void PoseObservation::SetPose(const DoublePose& in) {
  const double x = in.q[0];
  const double y = in.q[1];
  const double z = in.q[2];
  const double w = in.q[3];
  pose[0] = in.p[0];
  pose[1] = in.p[1];
  pose[2] = in.p[2];
  const double s = std::sqrt(x * x + y * y + z * z);
  if (s > 0.0) {
    // The angle of the shorter way round: for w < 0 the quaternion's negation is used.
    const double theta = std::atan2(s, w);
    // Example: for w = -1 and a tiny vector part v, theta - pi is about -s, so the result is about
    // -2v, the small turn of the negated quaternion.
    const double k = 2.0 * (w >= 0.0 ? theta : theta - M_PI) / s;
    pose[3] = k * x;
    pose[4] = k * y;
    pose[5] = k * z;
  } else {
    pose[3] = pose[4] = pose[5] = 0.0;
  }
}

bool PoseObservation::HasPose() const {
  return std::any_of(pose.begin(), pose.end(), [](double v) { return v != 0.0; });
}

}  // namespace corvan
