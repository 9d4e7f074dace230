#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvanlib/config/base_dynamic_state.h"
#include "corvanlib/config/base_station_info.h"

namespace corvan {

// The calibration program's process-wide state. The program's entry writes it while it reads
// the command line, before any command runs; the commands and captures only read it, except
// ExtraBaseWarningShown, which the first tracked object that meets an extra base sets, and
// UnsavedCaptureFiles. Main thread only: nothing here is locked.

// False after "/nocheckerrors": a device error no longer ends a capture.
extern bool CheckErrorsEnabled;
// False after "/nocheckobs": captures no longer require their minimum observation counts.
extern bool CheckObservationsEnabled;
// Counter ticks (Time_GetTicks) at start-up: the origin of every "Elapsed time" line.
extern int64_t ProgramStartTicks;
// The base station of "/preloadcalibration". While valid, every tracked object takes its base
// configuration from it instead of the device's BDX stream.
extern BaseStationInfo PreloadedBaseConfig;
extern BaseDynamicState PreloadedDynamicState;  // kept with it; captures never read it
// The extra-base error has been printed; it is printed once per process.
extern bool ExtraBaseWarningShown;
// Capture files of this run that could not be written, in the order their writes failed. The
// command goes on with what it can still do, then names them last and fails.
extern std::vector<std::string> UnsavedCaptureFiles;

// Adds `path` to UnsavedCaptureFiles, once.
void NoteCaptureNotSaved(const std::string& path);

// Puts everything above back to its state at process start, with ProgramStartTicks now. The
// entry calls it first, so that runs of the program inside one process never see each other.
void ResetProgramState();

// Copies both records into PreloadedBaseConfig and PreloadedDynamicState.
void ApplyPreloadedCalibration(const BaseStationInfo& info, const BaseDynamicState& dynamic);

// Seconds since ProgramStartTicks.
double SecondsSinceProgramStart();

}  // namespace corvan
