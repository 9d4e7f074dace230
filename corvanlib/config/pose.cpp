/*
 * Builds rigid rotations from double-precision helpers for vectors and (x, y, z, w) Hamilton
 * quaternions. QuatFromTwoVectors gives the shortest turn between two directions. PoseFromAxes
 * calls it twice, first turning the z axis onto +Z and then the flattened x axis onto +X, and
 * inverts their product. PoseCompose is separate and works in single precision on FloatPose.
 */
#include "corvanlib/config/pose.h"

#include <cmath>

namespace corvan {
namespace {

// -(1 - 2^-23): below this the two directions count as opposite.
constexpr double kOppositeDot = -0.99999988079071044921875;
constexpr double kAxisTiny = 1.1920928955078125e-7;        // 2^-23
constexpr double kCosQuarterTurn = 6.123233995736766e-17;  // cos(pi / 2) in double
// Unit axes may be off perpendicular by about 0.057 degrees, since asin(0.001) is that angle.
constexpr double kPerpendicularTolerance = 0.001;
// This clears, for example, the 6.1e-17 w left by a half turn.
constexpr double kZeroComponent = 1e-10;

double Dot(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double Length(const Vec3d& a) { return std::sqrt(Dot(a, a)); }

Vec3d Scaled(const Vec3d& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }

Vec3d Cross(const Vec3d& a, const Vec3d& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Quatd Normalized(const Quatd& q) {
  const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  return {q[0] / length, q[1] / length, q[2] / length, q[3] / length};
}

Quatd Multiply(const Quatd& a, const Quatd& b) {
  return {a[3] * b[0] + b[3] * a[0] + a[1] * b[2] - a[2] * b[1],
          a[3] * b[1] + b[3] * a[1] + a[2] * b[0] - a[0] * b[2],
          a[3] * b[2] + b[3] * a[2] + a[0] * b[1] - a[1] * b[0],
          a[3] * b[3] - (a[0] * b[0] + a[1] * b[1] + a[2] * b[2])};
}

// v + 2w(q x v) + 2 q x (q x v)
Vec3d Rotate(const Quatd& q, const Vec3d& v) {
  const Vec3d axis = {q[0], q[1], q[2]};
  const Vec3d t = Cross(axis, v);
  const Vec3d u = Cross(axis, t);
  return {v[0] + 2.0 * q[3] * t[0] + 2.0 * u[0], v[1] + 2.0 * q[3] * t[1] + 2.0 * u[1],
          v[2] + 2.0 * q[3] * t[2] + 2.0 * u[2]};
}

bool IsFinite(const Vec3d& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

}  // namespace

Quatd QuatFromTwoVectors(const Vec3d& u_in, const Vec3d& v_in) {
  const Vec3d u = Scaled(u_in, 1.0 / Length(u_in));
  const Vec3d v = Scaled(v_in, 1.0 / Length(v_in));
  const double d = Dot(u, v);
  if (d >= 1.0) return {0.0, 0.0, 0.0, 1.0};
  if (d >= kOppositeDot) {
    const Vec3d c = Cross(u, v);
    // (u x v, 1 + d) is the wanted quaternion scaled by twice the cosine of half the angle. For
    // example, a quarter turn from x to y gives (0, 0, 1, 1), which normalises to (0, 0, 0.707,
    // 0.707).
    return Normalized({c[0], c[1], c[2], 1.0 + d});
  }
  // Near opposite, the cross product loses its direction, so any axis perpendicular to u is taken.
  // x cross u is used unless u lies near ±x, where that product would be too short. For example, u
  // = (-1, 0, 0) gives (0, 0, 1), a half turn about z.
  Vec3d axis = u[1] * u[1] + u[2] * u[2] >= kAxisTiny ? Vec3d{0.0, -u[2], u[1]}   // x cross u
                                                      : Vec3d{u[2], 0.0, -u[0]};  // y cross u
  axis = Scaled(axis, 1.0 / Length(axis));
  return {axis[0], axis[1], axis[2], kCosQuarterTurn};
}

bool PoseFromAxes(DoublePose* out, const Vec3d& position, const Vec3d& plus_x,
                  const Vec3d& plus_z) {
  // Infinite axes would make a NaN rotation; a file may hold them (1e+9999).
  if (!IsFinite(position) || !IsFinite(plus_x) || !IsFinite(plus_z)) return false;
  const double x_length = Length(plus_x);
  if (x_length == 0.0) return false;
  const Vec3d x = Scaled(plus_x, 1.0 / x_length);
  const double z_length = Length(plus_z);
  if (z_length == 0.0) return false;
  const Vec3d z = Scaled(plus_z, 1.0 / z_length);
  // This is checked after normalising, so the tolerance bounds the cosine of the angle between the
  // axes whatever their lengths.
  if (std::fabs(Dot(x, z)) > kPerpendicularTolerance) return false;

  const Quatd q1 = QuatFromTwoVectors(z, {0.0, 0.0, 1.0});
  const Vec3d turned = Rotate(q1, x);
  const double flat_length = std::sqrt(turned[0] * turned[0] + turned[1] * turned[1]);
  if (flat_length == 0.0) return false;
  const Vec3d flat = {turned[0] / flat_length, turned[1] / flat_length, 0.0};
  const Quatd q2 = QuatFromTwoVectors(flat, {1.0, 0.0, 0.0});

  const Quatd to_axes = Multiply(q2, q1);
  // to_axes carries the given axes onto the frame's own. Its conjugate, which is the inverse of a
  // unit quaternion, carries the frame's axes onto the given ones.
  Quatd rotation = {-to_axes[0], -to_axes[1], -to_axes[2], to_axes[3]};
  for (double& c : rotation) {
    if (std::fabs(c) < kZeroComponent) c = 0.0;
  }
  if (out != nullptr) {
    out->q = rotation;
    out->p = position;
  }
  return true;
}

FloatPose& PoseCompose(FloatPose* a, const FloatPose& b) {
  const float x = a->q[0], y = a->q[1], z = a->q[2], w = a->q[3];
  const Vec3f& bp = b.p;
  const Vec3f t = {y * bp[2] - z * bp[1], z * bp[0] - x * bp[2], x * bp[1] - y * bp[0]};
  const Vec3f u = {y * t[2] - z * t[1], z * t[0] - x * t[2], x * t[1] - y * t[0]};
  Vec3f position;
  for (int i = 0; i < 3; ++i) {
    position[i] = a->p[i] + bp[i] + 2.0f * w * t[i] + 2.0f * u[i];
  }
  const std::array<float, 4> quat = {w * b.q[0] + b.q[3] * x + y * b.q[2] - z * b.q[1],
                                     w * b.q[1] + b.q[3] * y + z * b.q[0] - x * b.q[2],
                                     w * b.q[2] + b.q[3] * z + x * b.q[1] - y * b.q[0],
                                     w * b.q[3] - (x * b.q[0] + y * b.q[1] + z * b.q[2])};
  // p and q are computed in full before a is written, so b may be *a itself.
  a->p = position;
  a->q = quat;
  return *a;
}

}  // namespace corvan
