/*
 * Runs the multi-device capture. It enumerates the tracked devices, owns their connections, and
 * stops unless their count matches the expected count. Continuous mode runs its own loop and
 * returns 0. Otherwise a session gets its settings from the options: noninteractive, timed
 * seconds, base serial and output folder. The session then runs on the context's input and the
 * elapsed time is printed on success.
 */
#include "pxcalib/multi_capture_command.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "corvanlib/devices/device_connection.h"
#include "pxcalib/driver/continuous_mode.h"
#include "pxcalib/driver/multi_capture_session.h"
#include "pxcalib/driver/program_state.h"
#include "pxcalib/driver/tracked_device_selection.h"

namespace corvan {

int RunMultiCaptureCommand(const CommandContext& context) {
  const ProgramOptions& o = context.options;
  std::vector<DeviceConfig> configs;
  std::vector<DeviceConnection*> rawConnections;
  EnumerateTrackedDevices(&configs, &rawConnections);
  // Held until the command ends, on every path.
  std::vector<std::unique_ptr<DeviceConnection>> connections(rawConnections.begin(),
                                                             rawConnections.end());
  // Compared as signed 64-bit values. For example, two devices found where three are expected
  // prints "( 2 vs. 3 )" and returns 1 before any capture.
  if (static_cast<int64_t>(configs.size()) != o.expectedObjects) {
    std::printf("ERROR:  Number of attached objects does not match expected ( %d vs. %d )\n",
                static_cast<int>(configs.size()), o.expectedObjects);
    return 1;
  }
  if (o.continuousMode) {
    RunContinuousMulticapture(configs, o.disambiguation);
    return 0;
  }
  CMultiCaptureSession capture(configs, o.disambiguation);
  capture.noninteractive = o.nonInteractive;
  if (o.Has(Command::kTimedCapture)) {
    capture.timed = true;
    capture.seconds = o.captureSeconds;
  }
  capture.baseSerialOverride = o.baseSerialText;
  capture.outputDirectory = o.outputDir;
  if (!capture.RunTestCapture(context.input)) {
    std::printf("ERROR:  Multi-capture failed.\n");
    return 1;
  }
  std::printf("Elapsed time at exit:  %lf\n", SecondsSinceProgramStart());
  return 0;
}

}  // namespace corvan
