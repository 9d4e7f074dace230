/*
 * Implements the pose arithmetic. Canonical normalises each quaternion and turns its w
 * non-negative before use, so a scaled or negated quaternion gives the same rotation. RotatePoint
 * and TransformPoint apply a pose to a point. Multiply and Conjugate support ComposePoses,
 * InversePose and InterpolatePoses. AngleAxisOf turns a quaternion into the shorter rotation
 * vector for BodyRotationBetween and the calibration block, and the error measures compare two
 * poses.
 */
#include "testing/room/room_pose.h"

#include <cmath>

namespace corvan {
namespace room {
namespace {

Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Unit quaternion with w >= 0: the one of q and -q that the pose results keep.
std::array<double, 4> Canonical(const std::array<double, 4>& q) {
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // One factor both normalises and flips the sign: (0, 0, -2, -2) has n = 2√2 and s = -1/(2√2),
  // giving (0, 0, h, h) with h = √0.5.
  const double s = (q[3] < 0 ? -1.0 : 1.0) / n;
  return {q[0] * s, q[1] * s, q[2] * s, q[3] * s};
}

Vec3 AngleAxisOf(const std::array<double, 4>& quaternion) {
  const std::array<double, 4> q = Canonical(quaternion);
  const Vec3 u = {q[0], q[1], q[2]};
  const double sin_half = Norm(u);
  // Near the identity 2·atan2(s, w) / s tends to 2 / w; the ratio keeps full precision there.
  const double scale = sin_half < 1e-12 ? 2.0 / q[3] : 2.0 * std::atan2(sin_half, q[3]) / sin_half;
  return {u[0] * scale, u[1] * scale, u[2] * scale};
}

using Quaternion = std::array<double, 4>;  // x, y, z, w

Quaternion Multiply(const Quaternion& p, const Quaternion& q) {
  // The Hamilton product p·q; rotating by it applies q first, then p.
  return {p[3] * q[0] + p[0] * q[3] + p[1] * q[2] - p[2] * q[1],
          p[3] * q[1] - p[0] * q[2] + p[1] * q[3] + p[2] * q[0],
          p[3] * q[2] + p[0] * q[1] - p[1] * q[0] + p[2] * q[3],
          p[3] * q[3] - p[0] * q[0] - p[1] * q[1] - p[2] * q[2]};
}

Quaternion Conjugate(const Quaternion& q) { return {-q[0], -q[1], -q[2], q[3]}; }

}  // namespace

double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double Norm(const Vec3& v) { return std::sqrt(Dot(v, v)); }

RoomPose PoseFromAxisAngle(const Vec3& axis_angle, const Vec3& position) {
  RoomPose pose;
  pose.position = position;
  const double angle = Norm(axis_angle);
  // A zero vector leaves the default identity quaternion.
  if (angle > 0) {
    // Scaling the vector by sin(angle/2)/angle gives a unit quaternion: (0, 0, pi/2) becomes (0,
    // 0, √0.5, √0.5).
    const double s = std::sin(0.5 * angle) / angle;
    pose.quaternion = {axis_angle[0] * s, axis_angle[1] * s, axis_angle[2] * s,
                       std::cos(0.5 * angle)};
  }
  return pose;
}

Vec3 RotatePoint(const RoomPose& pose, const Vec3& v) {
  const std::array<double, 4> q = Canonical(pose.quaternion);
  const Vec3 u = {q[0], q[1], q[2]};
  // v' = v + 2w (u × v) + 2 u × (u × v), for a unit quaternion (u, w).
  const Vec3 uv = Cross(u, v);
  const Vec3 uuv = Cross(u, uv);
  Vec3 out;
  for (int i = 0; i < 3; ++i) out[i] = v[i] + 2.0 * (q[3] * uv[i] + uuv[i]);
  return out;
}

Vec3 TransformPoint(const RoomPose& pose, const Vec3& p) {
  Vec3 out = RotatePoint(pose, p);
  for (int i = 0; i < 3; ++i) out[i] += pose.position[i];
  return out;
}

RoomPose ComposePoses(const RoomPose& a, const RoomPose& b) {
  RoomPose out;
  // The product is canonicalised again so the result keeps w >= 0.
  out.quaternion = Canonical(Multiply(Canonical(a.quaternion), Canonical(b.quaternion)));
  // b's origin carried into a's parent frame gives the composite translation.
  out.position = TransformPoint(a, b.position);
  return out;
}

RoomPose InversePose(const RoomPose& pose) {
  RoomPose out;
  out.quaternion = Conjugate(Canonical(pose.quaternion));
  // The inverse translation is -R⁻¹·t; out already holds R⁻¹, so rotating by out and negating
  // gives it.
  const Vec3 t = RotatePoint(out, pose.position);
  out.position = {-t[0], -t[1], -t[2]};
  return out;
}

Vec3 BodyRotationBetween(const RoomPose& a, const RoomPose& b) {
  // conj(a)·b expresses the turn in a's own frame; AngleAxisOf picks the shorter turn.
  return AngleAxisOf(Multiply(Conjugate(Canonical(a.quaternion)), Canonical(b.quaternion)));
}

RoomPose InterpolatePoses(const RoomPose& a, const RoomPose& b, double f) {
  const Vec3 turn = BodyRotationBetween(a, b);
  RoomPose out = PoseFromAxisAngle({turn[0] * f, turn[1] * f, turn[2] * f}, {0, 0, 0});
  // Multiplying on the right applies the fractional turn in a's frame, so f = 0 gives a and f = 1
  // gives b's orientation.
  out.quaternion = Canonical(Multiply(Canonical(a.quaternion), out.quaternion));
  for (int i = 0; i < 3; ++i) out.position[i] = a.position[i] + f * (b.position[i] - a.position[i]);
  return out;
}

std::array<double, 7> ToPoseResultOrder(const RoomPose& pose) {
  const std::array<double, 4> q = Canonical(pose.quaternion);
  return {q[0], q[1], q[2], q[3], pose.position[0], pose.position[1], pose.position[2]};
}

RoomPose FromPoseResultOrder(const std::array<double, 7>& v) {
  RoomPose pose;
  // Stored as given, without normalising.
  pose.quaternion = {v[0], v[1], v[2], v[3]};
  pose.position = {v[4], v[5], v[6]};
  return pose;
}

std::array<double, 6> ToTranslationAngleAxis(const RoomPose& pose) {
  const Vec3 aa = AngleAxisOf(pose.quaternion);
  return {pose.position[0], pose.position[1], pose.position[2], aa[0], aa[1], aa[2]};
}

RoomPose FromTranslationAngleAxis(const std::array<double, 6>& v) {
  return PoseFromAxisAngle({v[3], v[4], v[5]}, {v[0], v[1], v[2]});
}

double PositionErrorMm(const RoomPose& a, const RoomPose& b) {
  const Vec3 d = {a.position[0] - b.position[0], a.position[1] - b.position[1],
                  a.position[2] - b.position[2]};
  return 1000.0 * Norm(d);
}

double AngleErrorMrad(const RoomPose& a, const RoomPose& b) {
  const std::array<double, 4> p = Canonical(a.quaternion);
  const std::array<double, 4> q = Canonical(b.quaternion);
  // conj(p)·q, the rotation from a's orientation to b's.
  const Vec3 pv = {-p[0], -p[1], -p[2]};
  const Vec3 qv = {q[0], q[1], q[2]};
  const Vec3 c = Cross(pv, qv);
  const double w = p[3] * q[3] - Dot(pv, qv);
  const Vec3 v = {p[3] * qv[0] + q[3] * pv[0] + c[0], p[3] * qv[1] + q[3] * pv[1] + c[1],
                  p[3] * qv[2] + q[3] * pv[2] + c[2]};
  // fabs(w) counts q and -q as one orientation, so the angle lies in [0, pi].
  return 1000.0 * 2.0 * std::atan2(Norm(v), std::fabs(w));
}

}  // namespace room
}  // namespace corvan
