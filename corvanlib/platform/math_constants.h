#pragma once

namespace corvan {

// The circle constants, to the last bit of a double.
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2.0 * kPi;

}  // namespace corvan
