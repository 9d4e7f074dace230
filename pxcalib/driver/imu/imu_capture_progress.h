#pragma once

#include <vector>

#include "corvanlib/records/imu_sample_record.h"

namespace corvan {

// How far an IMU calibration recording has come: whether it holds the six still orientations
// the solve needs, and whether the device has left the last of them.
struct ImuCaptureProgress {
  int stableWindows = 0;      // still windows found
  int orthogonalWindows = 0;  // of them, selected as orthogonal or opposite; at most 6
  // Six are selected and the shortest still grows: it ends at the newest sample.
  bool lastWindowGrowing = false;
  // Six are selected and the shortest has ended: recording longer adds nothing.
  bool complete = false;
};

// Finds and selects the still windows of the whole recording, as the solve will. Its cost
// grows with the recording; a capture calls it a few times a second.
ImuCaptureProgress CheckImuCaptureProgress(const std::vector<ImuSampleRecord>& samples);

}  // namespace corvan
