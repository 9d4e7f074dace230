/*
 * Folds an angle into [-pi, pi) with at most one 2 pi step each way.
 */
#include "corvanlib/pose/wrap_angle_once.h"

#include "corvanlib/platform/math_constants.h"

namespace corvan {

double WrapAngleOnce(double angle) {
  if (angle >= -kPi && angle < kPi) return angle;
  if (angle > kPi) angle -= kTwoPi;
  if (angle < -kPi) angle += kTwoPi;
  return angle;
}

}  // namespace corvan
