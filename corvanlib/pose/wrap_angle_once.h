#pragma once

#include "corvanlib/platform/math_constants.h"

namespace corvan {

// Brings an angle difference into [-pi, pi) with at most one correction of 2 pi each way:
// exactly pi stays pi, and a difference beyond 3 pi in size stays outside the range. Inline:
// the pose solver wraps every residual of every cost it evaluates.
inline double WrapAngleOnce(double angle) {
  if (angle >= -kPi && angle < kPi) return angle;
  if (angle > kPi) angle -= kTwoPi;
  if (angle < -kPi) angle += kTwoPi;
  return angle;
}

}  // namespace corvan
