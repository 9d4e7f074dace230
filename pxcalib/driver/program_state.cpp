/*
 * Defines the process-wide settings with their start values; ResetProgramState writes those same
 * values again and takes the start time anew.
 */
#include "pxcalib/driver/program_state.h"

#include <algorithm>

#include "corvanlib/platform/time_utils.h"

namespace corvan {

bool CheckErrorsEnabled = true;
bool CheckObservationsEnabled = true;
// Read at static initialisation, then again by each ResetProgramState.
int64_t ProgramStartTicks = Time_GetTicks();
BaseStationInfo PreloadedBaseConfig;
BaseDynamicState PreloadedDynamicState;
bool ExtraBaseWarningShown = false;
std::vector<std::string> UnsavedCaptureFiles;

void ResetProgramState() {
  CheckErrorsEnabled = true;
  CheckObservationsEnabled = true;
  ProgramStartTicks = Time_GetTicks();
  PreloadedBaseConfig = BaseStationInfo();
  PreloadedDynamicState = BaseDynamicState();
  ExtraBaseWarningShown = false;
  UnsavedCaptureFiles.clear();
}

void NoteCaptureNotSaved(const std::string& path) {
  // A linear search keeps each path once, at the place of its first failure: failing a, b, a
  // leaves {a, b}.
  if (std::find(UnsavedCaptureFiles.begin(), UnsavedCaptureFiles.end(), path) ==
      UnsavedCaptureFiles.end()) {
    UnsavedCaptureFiles.push_back(path);
  }
}

void ApplyPreloadedCalibration(const BaseStationInfo& info, const BaseDynamicState& dynamic) {
  PreloadedBaseConfig = info;
  PreloadedDynamicState = dynamic;
}

double SecondsSinceProgramStart() {
  return Time_TicksToSeconds(Time_GetTicks() - ProgramStartTicks);
}

}  // namespace corvan
