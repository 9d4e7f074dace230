#include "corvanlib/pose/wrap_angle_once.h"

namespace corvan {

double WrapAngleOnce(double angle) {
  constexpr double kPi = 3.141592653589793;
  constexpr double kTwoPi = 6.283185307179586;
  if (angle >= -kPi && angle < kPi) return angle;
  if (angle > kPi) angle -= kTwoPi;
  if (angle < -kPi) angle += kTwoPi;
  return angle;
}

}  // namespace corvan
