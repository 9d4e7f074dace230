#pragma once

#include <array>

namespace corvan {

// Constants of the base stations' sweep-angle model. The pose solver's functors and the
// calibration program's model both evaluate the same equations, so both read them from here.

// Fixed tilts of the two light planes of a single-rotor base: -30 and +30 degrees.
inline constexpr std::array<double, 2> PlaneTiltOffsets = {-0.5235987755982988, 0.5235987755982988};

// Coefficients P0 to P3 of the single-rotor curve polynomial.
inline constexpr std::array<double, 4> SweepCurveCoefficients = {0.0076069798, 5.3685255e-06,
                                                                 0.0028679863, -8.0108022e-06};
inline constexpr const std::array<double, 4>& CurvePolynomial = SweepCurveCoefficients;

// Heights of the offset planes, subtracted from y: kind 3's axis 1, kinds 4 and 5's axis 0.
inline constexpr double kKind3Axis1PlaneOffset = 0.00914;   // metres
inline constexpr double kKind45Axis0PlaneOffset = 0.00925;  // metres

inline constexpr double kSinglePlaneAxis1Offset = 2.0943951023931953;  // 2 pi / 3
inline constexpr double kSinglePlaneAngleOffset = 0.5235987755982988;  // pi / 6

// Which plane sweeps an axis of a single-rotor kind (2 to 5), and by how much its height is
// lowered: kinds 2 and 4 keep plane = axis, kinds 3 and 5 swap the planes.
struct SinglePlaneLayout {
  int plane = 0;          // index into PlaneTiltOffsets
  double y_offset = 0.0;  // metres, subtracted from the point's y
};

// The layout of `axis` (0 or 1) for `kind` 2 to 5; kind and axis outside these give plane -1.
constexpr SinglePlaneLayout SinglePlaneLayoutOf(int kind, int axis) {
  if (axis < 0 || axis > 1 || kind < 2 || kind > 5) return {-1, 0.0};
  const bool swap_planes = kind == 3 || kind == 5;
  double y_offset = 0.0;
  if (kind == 3 && axis == 1) y_offset = kKind3Axis1PlaneOffset;
  if ((kind == 4 || kind == 5) && axis == 0) y_offset = kKind45Axis0PlaneOffset;
  return {swap_planes ? 1 - axis : axis, y_offset};
}

}  // namespace corvan
