#pragma once

#include <array>

namespace corvan {
namespace room {

using Vec3 = std::array<double, 3>;

// A rigid pose that maps device coordinates into a base station's frame: p = R(q)·s + t, with
// t the device origin in the base frame (metres). The quaternion is Hamilton's, stored x, y, z,
// w like the library's pose results; it need not be normalised, every use normalises it.
//
// Base frame: the base station sits at the origin and looks along -z, so a point in front of
// it has z < 0. Solved poses and the sweep model both live in this one frame.
struct RoomPose {
  std::array<double, 4> quaternion = {0, 0, 0, 1};  // x, y, z, w
  Vec3 position = {0, 0, 0};
};

// The rotation by |axis_angle| radians about axis_angle's direction, then the translation.
RoomPose PoseFromAxisAngle(const Vec3& axis_angle, const Vec3& position);

Vec3 RotatePoint(const RoomPose& pose, const Vec3& device_vector);    // R·s
Vec3 TransformPoint(const RoomPose& pose, const Vec3& device_point);  // R·s + t

// a ∘ b: the pose that applies b first, then a (frame b -> frame a's parent).
RoomPose ComposePoses(const RoomPose& a, const RoomPose& b);
// The pose that undoes `pose`.
RoomPose InversePose(const RoomPose& pose);
// The pose a fraction `f` (0 to 1) of the way from a to b: the position along the straight
// line, the orientation along the shorter great arc at constant rate.
RoomPose InterpolatePoses(const RoomPose& a, const RoomPose& b, double f);
// The rotation from a's orientation to b's as an angle-axis vector in a's own frame, radians:
// a body turning at constant rate from a to b in one second turns at this rate (rad/s).
Vec3 BodyRotationBetween(const RoomPose& a, const RoomPose& b);

// The pose in the library's result order: quaternion x, y, z, w (normalised, w >= 0), then
// translation x, y, z.
std::array<double, 7> ToPoseResultOrder(const RoomPose& pose);
RoomPose FromPoseResultOrder(const std::array<double, 7>& values);

// The calibration solvers' 6-value block: translation x, y, z, then angle-axis x, y, z.
std::array<double, 6> ToTranslationAngleAxis(const RoomPose& pose);
RoomPose FromTranslationAngleAxis(const std::array<double, 6>& values);

// Distance between the two device origins, millimetres.
double PositionErrorMm(const RoomPose& a, const RoomPose& b);
// Angle of the rotation that takes one orientation to the other, milliradians; q and -q count
// as the same orientation.
double AngleErrorMrad(const RoomPose& a, const RoomPose& b);

double Dot(const Vec3& a, const Vec3& b);
double Norm(const Vec3& v);

}  // namespace room
}  // namespace corvan
