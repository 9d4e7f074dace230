#pragma once

// Test-only: how far a solved base calibration's angles lie from a known truth's.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "pxcalib/solvers/sweep_angle_model.h"
#include "testing/room/sweep_model.h"

namespace corvan {
namespace base_model_test {

// The largest difference, over points in front of the base at the given depths and out to
// `halfSpan` (tangent of the angle) each way, between the room's angles of the truth and the
// solved calibration's plus the rotation offset the solve reports.
template <typename Calibration>
double WorstPredictionError(int kind, const room::BaseCalibrationValues& truth,
                            const Calibration& solved, double offset,
                            std::initializer_list<double> depths, double halfSpan) {
  double worst = 0.0;
  const int steps = static_cast<int>(std::lround(halfSpan / 0.05));
  for (double depth : depths) {
    const double z = -depth;
    for (int i = -steps; i <= steps; ++i) {
      for (int j = -steps; j <= steps; ++j) {
        const double point[3] = {0.05 * i * depth, 0.05 * j * depth, z};
        std::array<double, 2> want;
        double got[2];
        if (!room::ModelSweepAngles(kind, {point[0], point[1], point[2]}, truth, &want) ||
            !ProjectToSweepAngles(kind, point, solved.data(), SweepCurveCoefficients.data(),
                                  got)) {
          continue;
        }
        for (int axis = 0; axis < 2; ++axis) {
          worst = std::max(worst, std::fabs(got[axis] + offset - want[axis]));
        }
      }
    }
  }
  return worst;
}

// The rotation offset a point or line calibration prints; NaN when it printed none.
inline double PrintedOffset(const std::string& output) {
  double offset = std::nan("");
  const size_t at = output.find("\nOverall rotation offset: ");
  if (at != std::string::npos) {
    std::sscanf(output.c_str() + at, "\nOverall rotation offset: %lf", &offset);
  }
  return offset;
}

}  // namespace base_model_test
}  // namespace corvan
