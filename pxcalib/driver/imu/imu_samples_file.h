#pragma once

#include <string>
#include <vector>

#include <json/json.h>

#include "corvanlib/records/imu_sample_record.h"

namespace corvan {

// The IMU observations file: one recording of a device's IMU samples, in the styled JSON
// layout, members in key order:
//   "device_serial_number"  the device serial
//   "file_tracking"         what wrote it (left out when that cannot be told)
//   "imu_samples"           one object per sample, in capture order:
//       "acc"   [x, y, z] m/s², "flags" saturation bits, "gyro" [x, y, z] rad/s,
//       "time"  host seconds, full double precision

// Reads the file. The root goes to *root and the samples to *samples when they are asked for;
// a sample's time is read in single precision, and a missing or null member reads as 0. A file
// without "imu_samples", or with null there, gives no samples and true. An empty, missing,
// malformed or wrongly shaped file prints why (naming the member) and returns false.
bool ReadImuSamplesFile(const std::string& path, std::vector<ImuSampleRecord>* samples,
                        Json::Value* root);

// Writes the samples as the device's observations file, whole or not at all. True when written.
bool WriteImuSamplesFile(const std::string& path, const std::vector<ImuSampleRecord>& samples,
                         const std::string& serial);

}  // namespace corvan
