#pragma once

// Base-station calibration from geometry known in the base's own frame, without a tracked
// device: points with a measured sweep angle of one axis ("/pointcal"), or laser lines on the
// plane z = -1 m for given sweep angles ("/polycal").

#include <array>
#include <string>

#include "pxcalib/solvers/basestation_plane_model.h"
#include "pxcalib/solvers/sweep_angle_model.h"

namespace corvan {

// One sample: the model's angle of `axis` at `point`, plus the common rotation offset, minus
// the measured angle, wrapped; radians. Blocks: offset (1), calibration (14); 1 residual.
struct BaseCalibrationFromFixedPointCost {
  template <typename T>
  bool operator()(const T* offset, const T* calibration, T* residual) const {
    T p[3] = {T(point[0]), T(point[1]), T(point[2])};
    T angles[2];
    if (!ProjectToSweepAngles(kind, p, calibration, SweepCurveCoefficients.data(), angles)) {
      return false;
    }
    residual[0] = WrapAngle(T(angles[axis] + offset[0] - angle));
    return true;
  }

  int kind = 0;
  int axis = 0;                                   // 0 or 1
  std::array<double, 3> point = {0.0, 0.0, 0.0};  // metres, base frame
  double angle = 0.0;                             // measured, radians
};

// Both solve the base's 14 values from zeros together with one rotation offset, print the
// solve, the offset and the values, and on success write "auto_" + serial (8 upper-case hex
// digits) + ".json" into outputDir (the working folder when empty).
//
// The point file: {"data": [{"axis": 0 or 1, "points": [{"pos": [x, y, z], "angle": a}...]}...]}
// in metres and radians; a group without an axis (or a negative one) is skipped; a point whose
// angles the uncalibrated model cannot give is left out. The polynomial file: see
// polynomial_line.h; a line is sampled every 1.25 degrees of turn, and only samples within
// 0.1 rad of the uncalibrated model are used.
//
// False, after a message and with no file written or replaced, when a file cannot be read or
// has the wrong shape, a group's axis is above 1, there are no more samples than the 15
// unknowns, the solve does not converge, or the configuration cannot be written.
bool RunPointCalibration(const BasestationPlaneModel& model, const std::string& pointFile,
                         const std::string& outputDir);
bool RunPolynomialCalibration(const BasestationPlaneModel& model, const std::string& polynomialFile,
                              const std::string& outputDir);

}  // namespace corvan
