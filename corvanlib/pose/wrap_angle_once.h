#pragma once

#include "corvanlib/platform/math_constants.h"

namespace corvan {

// Brings an angle difference into [-pi, pi) with at most one correction of 2 pi each way:
// exactly pi stays pi, and a difference beyond 3 pi in size stays outside the range. Inline:
// the pose solver wraps every residual of every cost it evaluates.
// Written as two selects, so that a loop over many residuals vectorises.
inline double WrapAngleOnce(double angle) {
  const double once = angle > kPi ? angle - kTwoPi : angle;
  return once < -kPi ? once + kTwoPi : once;
}

}  // namespace corvan
