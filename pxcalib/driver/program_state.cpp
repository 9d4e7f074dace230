#include "pxcalib/driver/program_state.h"

#include "corvanlib/platform/time_utils.h"

namespace corvan {

bool CheckErrorsEnabled = true;
bool CheckObservationsEnabled = true;
int64_t ProgramStartTicks = Time_GetTicks();
BaseStationInfo PreloadedBaseConfig;
BaseDynamicState PreloadedDynamicState;
bool ExtraBaseWarningShown = false;

void ResetProgramState() {
  CheckErrorsEnabled = true;
  CheckObservationsEnabled = true;
  ProgramStartTicks = Time_GetTicks();
  PreloadedBaseConfig = BaseStationInfo();
  PreloadedDynamicState = BaseDynamicState();
  ExtraBaseWarningShown = false;
}

void ApplyPreloadedCalibration(const BaseStationInfo& info, const BaseDynamicState& dynamic) {
  PreloadedBaseConfig = info;
  PreloadedDynamicState = dynamic;
}

double SecondsSinceProgramStart() {
  return Time_TicksToSeconds(Time_GetTicks() - ProgramStartTicks);
}

}  // namespace corvan
