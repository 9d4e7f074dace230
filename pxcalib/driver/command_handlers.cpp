#include "pxcalib/driver/command_handlers.h"

#include <cstdio>

#include "corvanlib/config/device_config.h"
#include "corvanlib/platform/paths.h"
#include "pxcalib/driver/capture_session.h"
#include "pxcalib/driver/program_state.h"
#include "pxcalib/driver/tracked_device_selection.h"
#include "pxcalib/solvers/base_config_file.h"
#include "pxcalib/solvers/serial_text.h"

namespace corvan {
namespace {

CaptureSettings HandlerSettings(const std::string& disambiguation) {
  CaptureSettings settings;
  settings.checkErrors = CheckErrorsEnabled;
  settings.checkObservations = CheckObservationsEnabled;
  settings.disambiguation = disambiguation;
  return settings;
}

}  // namespace

bool RunBaseCal(int32_t minObservations, int32_t positions, bool useExistingCal,
                const std::string& outputDir, const std::string& disambiguation,
                const std::string& bodySerial, std::istream& input) {
  DeviceConfig config;
  if (!SelectTrackedDevice(&config, nullptr, bodySerial)) return false;
  CaptureSettings settings = HandlerSettings(disambiguation);
  settings.zeroCalibration = !useExistingCal;
  CCaptureSession capture(config, outputDir, settings);
  if (!capture.Start(false)) {
    std::printf("Could not capture.Start()\n");
    return false;
  }
  // Without an observations file the solve below still runs on what the store holds.
  capture.RunManualBaseCapture(positions, minObservations, kNoSensorHitMinimum, input);
  std::printf("\nCalibration capture complete.\n");
  if (!capture.Stop()) {
    std::printf("ERROR:  Could not capture.Stop()\n");
    return false;
  }
  std::printf("\nSolving for basestation calibration parameters:\n");
  BaseStationInfo solved;
  if (!capture.CalibrateBasestation(&solved)) {
    std::printf("ERROR:  Could not solve for basestation calibration.\n");
    return false;
  }
  const std::string path =
      Path_Join(outputDir, "auto_" + FormatSerialHex(solved.serialNumber)) + ".json";
  if (!WriteBaseConfigToFile(path, solved)) {
    std::printf("ERROR:  WriteBaseConfigToFile() failed.\n");
    return false;
  }
  std::printf("\nCalibration solve complete.\n");
  return true;
}

bool RunTimedCapture(double seconds, const std::string& outputDir, bool dumpPoses,
                     const std::string& disambiguation, const std::string& bodySerial,
                     std::istream& input) {
  DeviceConfig config;
  if (!SelectTrackedDevice(&config, nullptr, bodySerial)) return false;
  CaptureSettings settings = HandlerSettings(disambiguation);
  settings.dumpPoses = dumpPoses;
  CCaptureSession capture(config, outputDir, settings);
  if (!capture.Start(false)) {
    std::printf("ERROR:  Could not capture.Start()\n");
    return false;
  }
  const bool captured = capture.RunTimedTestCapture(seconds, dumpPoses, input);
  std::printf(captured ? "\nCapture complete.\n" : "ERROR:  Capture failed.\n");
  capture.Stop();
  return captured;
}

}  // namespace corvan
