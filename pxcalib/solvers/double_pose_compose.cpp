/*
 * Quaternion helpers for poses stored x, y, z, w: rotating a vector, composing two poses as a
 * Hamilton product plus a rotated translation, and converting to angle-axis.
 */
#include "pxcalib/solvers/double_pose_compose.h"

#include <cmath>

namespace corvan {

Vec3d DoublePoseRotate(const Quatd& q, const Vec3d& v) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  // t = 2 (q.xyz x v); v' = v + w t + q.xyz x t
  const double tx = 2.0 * (y * v[2] - z * v[1]);
  const double ty = 2.0 * (z * v[0] - x * v[2]);
  const double tz = 2.0 * (x * v[1] - y * v[0]);
  return {v[0] + w * tx + (y * tz - z * ty), v[1] + w * ty + (z * tx - x * tz),
          v[2] + w * tz + (x * ty - y * tx)};
}

DoublePose DoublePoseCompose(const DoublePose& a, const DoublePose& b) {
  const Quatd& p = a.q;
  const Quatd& q = b.q;
  DoublePose out;
  // Hamilton product p q with w last; the w term is pw qw minus the dot of the vector parts.
  out.q = {p[3] * q[0] + p[0] * q[3] + p[1] * q[2] - p[2] * q[1],
           p[3] * q[1] - p[0] * q[2] + p[1] * q[3] + p[2] * q[0],
           p[3] * q[2] + p[0] * q[1] - p[1] * q[0] + p[2] * q[3],
           p[3] * q[3] - (p[0] * q[0] + p[1] * q[1] + p[2] * q[2])};
  const Vec3d r = DoublePoseRotate(p, b.p);
  out.p = {r[0] + a.p[0], r[1] + a.p[1], r[2] + a.p[2]};
  return out;
}

Vec3d QuaternionXyzwToAngleAxis(const Quatd& q) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double s2 = x * x + y * y + z * z;
  if (s2 > 0.0) {
    const double s = std::sqrt(s2);
    // Taking the sign that makes w non-negative keeps the angle in (-pi, pi]. atan2 on the
    // unnormalised s and w makes the result independent of q's length: (0, 0, 0.7071, 0.7071)
    // gives pi/2, so (0, 0, pi/2).
    const double angle = w >= 0.0 ? 2.0 * std::atan2(s, w) : 2.0 * std::atan2(-s, -w);
    const double k = angle / s;
    return {x * k, y * k, z * k};
  }
  return {2.0 * x, 2.0 * y, 2.0 * z};
}

}  // namespace corvan
