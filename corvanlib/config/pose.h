#pragma once

#include <array>

namespace corvan {

using Vec3f = std::array<float, 3>;
using Vec3d = std::array<double, 3>;
using Quatd = std::array<double, 4>;  // x, y, z, w (Hamilton)

// A rigid pose: the quaternion (x, y, z, w), then the position (x, y, z) in metres. It maps
// the pose's own frame into its parent's. Default-built as the identity.
struct FloatPose {
  std::array<float, 4> q = {0.0f, 0.0f, 0.0f, 1.0f};
  Vec3f p = {0.0f, 0.0f, 0.0f};
};

struct DoublePose {
  Quatd q = {0.0, 0.0, 0.0, 1.0};
  Vec3d p = {0.0, 0.0, 0.0};
};

// The shortest-arc rotation that turns the direction of u into that of v, in double precision.
// Opposite vectors give a half turn about an axis perpendicular to u. Neither vector may have
// length 0.
Quatd QuatFromTwoVectors(const Vec3d& u, const Vec3d& v);

// The pose whose own x and z axes point along plus_x and plus_z (any length) and whose position
// is `position`. Fails, leaving *out untouched, when an axis has length 0, the two unit axes
// are not perpendicular within 0.001 (|x.z|), or an input is not finite. Quaternion
// components below 1e-10 in magnitude are set to 0. out may be null to test the axes only.
bool PoseFromAxes(DoublePose* out, const Vec3d& position, const Vec3d& plus_x, const Vec3d& plus_z);

// a becomes a followed by b, in single precision: position a.p + rotate(a.q, b.p), quaternion
// a.q * b.q. Returns *a.
FloatPose& PoseCompose(FloatPose* a, const FloatPose& b);

}  // namespace corvan
