#pragma once

#include "corvanlib/config/pose.h"

namespace corvan {

// q v q*: v turned by the unit quaternion q.
Vec3d DoublePoseRotate(const Quatd& q, const Vec3d& v);

// a after b: the pose that maps b's frame through a, rotation qa qb, translation qa tb + ta.
DoublePose DoublePoseCompose(const DoublePose& a, const DoublePose& b);

// The angle-axis of a quaternion stored x, y, z, w, of any non-zero length; a quaternion with a
// zero vector part gives twice that vector part (zero).
Vec3d QuaternionXyzwToAngleAxis(const Quatd& q);

}  // namespace corvan
