/*
 * Runs the calibration program once, in a fixed order: it resets process-wide state, prints the
 * version banner, records the start tick, reads the options, loads the optional base argument and
 * preload text, starts watching for device arrivals, and then hands off to the one command. Each
 * failure before the command returns 1 at once. A DeviceErrorExit thrown while the command runs
 * also ends as exit 1.
 */
#include "pxcalib/pxcalib_main.h"

#include <optional>

#include "corvanlib/devices/hidraw_monitor.h"
#include "corvanlib/devices/usb_device_scanner.h"
#include "corvanlib/platform/exe_version.h"
#include "corvanlib/platform/time_utils.h"
#include "pxcalib/base_argument.h"
#include "pxcalib/command_dispatch.h"
#include "pxcalib/driver/program_state.h"
#include "pxcalib/driver/tracked_object_session.h"
#include "pxcalib/preload_text.h"
#include "pxcalib/print_usage.h"
#include "pxcalib/program_options.h"

namespace corvan {

// Default options leave deviceEvents empty, so arrivals come from the hidraw monitor factory.
int PxcalibMain(int argc, char** argv, std::istream& input) {
  return RunPxcalibProgram(argc, argv, input, PxcalibOptions());
}

int RunPxcalibProgram(int argc, char** argv, std::istream& input, const PxcalibOptions& setup) {
  // Must come first, so that flags left by an earlier call in the same process cannot leak into
  // this run.
  ResetProgramState();
  if (!PrintExeVersion()) return 1;
  ProgramStartTicks = Time_GetTicks();
  if (argc < 2) {
    PrintUsage();
    return 1;
  }

  ProgramOptions options;
  if (!ReadProgramOptions(argc, argv, &options)) return 1;
  if (!HasCommand(options)) {
    PrintUsage();
    return 1;
  }
  // Left empty without a base argument, so RunCommand then receives nullptr rather than an
  // unfilled BaseStationInfo.
  std::optional<BaseStationInfo> base;
  if (!options.baseArgument.empty()) {
    base.emplace();
    if (!LoadBaseArgument(options.baseArgument, &*base)) return 1;
  }
  if (!options.preloadText.empty() && !ApplyPreloadText(options.preloadText)) return 1;
  // A device that leaves during a capture and comes back is opened again at its arrival.
  CUsbDeviceScanner arrivals(setup.deviceEvents ? setup.deviceEvents
                                                : DeviceEventSourceFactory(CreateHidrawMonitor));
  // Started before the command, so that a device arriving mid-capture is already seen.
  arrivals.Start();
  try {
    return RunCommand(options, base ? &*base : nullptr, input);
  } catch (const DeviceErrorExit&) {
    // The capture objects are gone and their sources stopped: nothing polls any more.
    return 1;
  }
}

}  // namespace corvan
