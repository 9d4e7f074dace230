/*
 * Runs the operator's capture commands. Each handler selects the tracked device, builds a
 * CCaptureSession from HandlerSettings plus its own fields, starts it, runs one capture flow that
 * reads its operator lines from `input`, and stops the session. The two robot commands first read
 * their joint path files and then share RunRobotFlow. RunBaseCal and RunTimedCapture must start
 * the session before WaitForFileBase, because it needs the session's tracked object. They then
 * move earlier output files of the same names aside before anything is captured. RunBaseCal alone
 * solves after the stop and writes the solved base config.
 */
#include "pxcalib/driver/command_handlers.h"

#include <cstdio>
#include <optional>

#include "corvanlib/config/device_config.h"
#include "corvanlib/platform/paths.h"
#include "pxcalib/driver/capture_flow_text.h"
#include "pxcalib/driver/capture_session.h"
#include "pxcalib/driver/clients/robot_joint_path.h"
#include "pxcalib/driver/output_files.h"
#include "pxcalib/driver/program_state.h"
#include "pxcalib/driver/tracked_device_selection.h"
#include "pxcalib/solvers/base_config_file.h"
#include "pxcalib/solvers/serial_text.h"

namespace corvan {
namespace {

// The error and observation checks are read from CheckErrorsEnabled and CheckObservationsEnabled
// each time this is called. Callers then change only the fields their command needs, such as
// zeroCalibration or dumpPoses.
CaptureSettings HandlerSettings(const std::string& disambiguation) {
  CaptureSettings settings;
  settings.checkErrors = CheckErrorsEnabled;
  settings.checkObservations = CheckObservationsEnabled;
  settings.disambiguation = disambiguation;
  return settings;
}

// Selects the device and runs one robot flow on a capture started with the robot. The
// capture is stopped whatever the flow gave; the result of the stop is not the flow's.
template <typename Flow>
bool RunRobotFlow(const std::string& outputDir, const std::string& disambiguation,
                  const std::string& bodySerial, const char* passLine, const char* failLine,
                  Flow flow) {
  DeviceConfig config;
  // Passes null where continuous mode passes its CAD config. A selection failure returns false
  // without a message printed here.
  if (!SelectTrackedDevice(&config, nullptr, bodySerial)) return false;
  CCaptureSession capture(config, outputDir, HandlerSettings(disambiguation));
  if (!capture.Start(true)) {
    std::printf("Could not capture.Start()\n");
    return false;
  }
  // The flow runs while the session is capturing, and its result alone becomes the handler's
  // result.
  const bool captured = flow(capture);
  if (captured) {
    std::printf("\nCalibration capture complete.\n%s", passLine);
  } else {
    std::printf("ERROR: Calibration capture failed.\n%s", failLine);
  }
  // The verdict lines reach the console before Stop runs.
  std::fflush(stdout);
  capture.Stop();
  return captured;
}

}  // namespace

bool RunRobotTestArc(const std::string& arcPathFile, const std::string& outputDir,
                     const std::string& disambiguation, const std::string& bodySerial,
                     std::istream& input) {
  RobotJointPath arc;
  // A path file that cannot be read ends the command before any device is selected or capture
  // started.
  if (!ReadRobotJointPathFile(arcPathFile, &arc)) return false;
  // With both lines empty, the test arc prints only the completion or error line.
  return RunRobotFlow(outputDir, disambiguation, bodySerial, "", "",
                      [&](CCaptureSession& capture) {
                        return capture.RunArcTestCapture(arc, input);
                      });
}

bool RunRobotBaseCal(const std::string& calibPathFile, const std::string& arcPathFile,
                     int32_t positions, const std::string& outputDir,
                     const std::string& disambiguation, const std::string& bodySerial,
                     std::istream& input) {
  RobotJointPath calib;
  RobotJointPath arc;
  // Both path files are read before the device is touched, so a bad second file wastes no capture.
  if (!ReadRobotJointPathFile(calibPathFile, &calib)) return false;
  if (!ReadRobotJointPathFile(arcPathFile, &arc)) return false;
  return RunRobotFlow(outputDir, disambiguation, bodySerial, "\nPASS\n", "FAIL\n",
                      [&](CCaptureSession& capture) {
                        return capture.RunRobotCapture(calib, arc, positions, input);
                      });
}

bool RunBaseCal(int32_t minObservations, int32_t positions, bool useExistingCal,
                const std::string& outputDir, const std::string& disambiguation,
                const std::string& bodySerial, std::istream& input) {
  DeviceConfig config;
  if (!SelectTrackedDevice(&config, nullptr, bodySerial)) return false;
  CaptureSettings settings = HandlerSettings(disambiguation);
  // Unless the existing calibration is asked for, the session is set to zero it.
  settings.zeroCalibration = !useExistingCal;
  CCaptureSession capture(config, outputDir, settings);
  if (!capture.Start(false)) {
    std::printf("Could not capture.Start()\n");
    return false;
  }
  // The base names both files and is known before the operator starts: earlier files of those
  // names are kept, or the command stops with nothing captured.
  if (const std::optional<uint32_t> base = WaitForFileBase(capture.trackedObject())) {
    // The observations name is built from the base, the prefix and the device's serial number.
    const std::string observations = Path_Join(
        outputDir, CaptureFileName("calib_observations_", *base, config.device_serial_number));
    // The same name is written at the end of the command when the solved serial number equals this
    // base.
    const std::string solved = Path_Join(outputDir, "auto_" + FormatSerialHex(*base)) + ".json";
    // Failing to move either file aside ends the command with false before the operator captures
    // anything.
    if (!MoveAsidePreviousFiles({observations, solved})) return false;
  }
  // Without an observations file the solve below still runs on what the store holds.
  capture.RunManualBaseCapture(positions, minObservations, kNoSensorHitMinimum, input);
  std::printf("\nCalibration capture complete.\n");
  // The session is stopped before solving, so the solve sees only what the capture collected.
  if (!capture.Stop()) {
    std::printf("ERROR:  Could not capture.Stop()\n");
    return false;
  }
  std::printf("\nSolving for basestation calibration parameters:\n");
  BaseStationInfo solved;
  // Fills `solved`, including the serial number that names the output file.
  if (!capture.CalibrateBasestation(&solved)) {
    std::printf("ERROR:  Could not solve for basestation calibration.\n");
    return false;
  }
  // The name comes from the solved serial number, not from the base waited for above.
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
  // The file's name is known before the operator starts: an earlier one is kept first.
  const std::optional<uint32_t> base =
      dumpPoses ? std::nullopt : WaitForFileBase(capture.trackedObject());
  // With no base, whether from dumping poses or from WaitForFileBase, nothing is moved and the
  // capture goes on.
  if (base && !MoveAsidePreviousFile(Path_Join(
                  outputDir, CaptureFileName("timed_test_observations_", *base,
                                             config.device_serial_number)))) {
    return false;
  }
  // The result of Stop is not checked here; the capture's own result is returned.
  const bool captured = capture.RunTimedTestCapture(seconds, dumpPoses, input);
  std::printf(captured ? "\nCapture complete.\n" : "ERROR:  Capture failed.\n");
  capture.Stop();
  return captured;
}

}  // namespace corvan
