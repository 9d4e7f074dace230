/*
 * Reports how far an IMU calibration recording has come by running the solve's own still-window
 * search and selection over every sample so far.
 */
#include "pxcalib/driver/imu/imu_capture_progress.h"

#include <algorithm>

#include "pxcalib/driver/imu/imu_calibration_solve.h"
#include "pxcalib/driver/imu/imu_windows.h"

namespace corvan {

ImuCaptureProgress CheckImuCaptureProgress(const std::vector<ImuSampleRecord>& samples) {
  const std::vector<ImuStableWindow> stable = FindStableImuWindows(samples);
  std::vector<ImuStableWindow> selected = SelectOrthogonalImuWindows(stable);
  ImuCaptureProgress progress;
  progress.stableWindows = static_cast<int>(stable.size());
  progress.orthogonalWindows = static_cast<int>(selected.size());
  if (selected.size() >= 6) {
    std::sort(selected.begin(), selected.end(), IsLongerImuWindow);
    // Sorted longest first, the back is the shortest selected window. It still grows while it ends
    // at the newest sample, and the recording is complete only once that window has closed.
    const bool growing = selected.back().end == samples.size();
    progress.lastWindowGrowing = growing;
    progress.complete = !growing;
  }
  return progress;
}

}  // namespace corvan
