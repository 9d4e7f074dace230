#pragma once

#include <string>

#include "corvanlib/config/imu_calibration.h"
#include "pxcalib/driver/imu/imu_calibration_solve.h"

namespace corvan {

// The IMU solve file, in the styled JSON layout, members in key order:
//   "device_serial_number"  the device serial
//   "file_tracking"         what wrote it (left out when that cannot be told)
//   "imu"                   the calibration in its JSON form, members at their defaults left out
//   "imu_solve"             "acc_fit_error" (m/s²), "observations" (the samples file's path, left
//                           out when empty) and "ortho_windows": per window used, longest first,
//                           "accel_mean", "accel_var", "end_index", "gyro_mean", "gyro_var",
//                           "num_samples", "start_index"
// Writes it whole or not at all; true when written.
bool WriteImuSolveFile(const std::string& path, const ImuSolveInfo& info,
                       const ImuCalibration& calibration, const std::string& observations_path,
                       const std::string& serial);

}  // namespace corvan
