#pragma once

#include <array>
#include <vector>

#include "corvanlib/config/imu_calibration.h"
#include "corvanlib/records/imu_sample_record.h"
#include "pxcalib/driver/imu/imu_windows.h"

namespace corvan {

// IMU calibration from a recording in which the device lay still in six orientations, ideally
// each axis up and down in turn: the gyro bias, and the accelerometer's bias and scale per axis.
// A calibrated acceleration is (raw - acc_bias) * acc_scale, per axis.

constexpr double kStandardGravity = 9.80665;  // m/s²

// What the solve saw, for its report file.
struct ImuSolveInfo {
  std::vector<ImuStableWindow> stableWindows;  // every still window, in time order
  // The six windows used, longest first, trimmed to the shortest one's length around their
  // centres, with the statistics of the trimmed range.
  std::vector<ImuStableWindow> orthoWindows;
  double accFitError = 0.0;  // RMS of |calibrated acceleration| - g over them, m/s²
};

// The accelerations the fit runs over, and gravity.
struct ImuCostContext {
  std::vector<std::array<double, 3>> observations;  // m/s²
  int count = 0;
  double gravity = kStandardGravity;
};

// At most six windows whose mean accelerations are pairwise nearly orthogonal (|cos| < 0.3) or
// nearly opposite (|cos + 1| < 0.3), in selection order; six as soon as some seed finds six,
// else the largest set found. Windows with a mean acceleration below 5 m/s² take no part.
std::vector<ImuStableWindow> SelectOrthogonalImuWindows(
    const std::vector<ImuStableWindow>& stableWindows);

// The fit's cost, in the simplex minimiser's form: parameters (scale x, y, z, bias x, y, z),
// context an ImuCostContext. The RMS over the observations of the calibrated length minus g.
double ImuCalibrationCost(const double* parameters, void* context);

// Finds the still windows, selects six, takes the gyro bias as the mean angular rate over every
// still window (gyro scale 1) and fits the accelerometer so that every calibrated sample of the
// six has the length of gravity. Prints its progress and failures to standard output. True when
// solved; the calibration (passed reset) and the info, when given, are written only then.
bool SolveImuCalibration(const std::vector<ImuSampleRecord>& samples, ImuCalibration* calibration,
                         ImuSolveInfo* info);

}  // namespace corvan
