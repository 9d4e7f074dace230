/*
 * Implements the two IMU calibration commands. /imucal picks one attached device and moves earlier
 * output files aside. It then records the device's IMU samples until the time runs out or, with
 * auto-exit, until the progress check reports six closed orientations. It then releases the
 * device, writes the samples and, unless told not to, solves and writes the calibration. /reimucal
 * reads a samples file back and runs the same solve-and-write step. Both print to standard output
 * and map each failure to its own exit code from the header.
 */
#include "pxcalib/driver/imu/imu_commands.h"

#include <cstdio>
#include <vector>

#include <json/json.h>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/json/json_read.h"
#include "corvanlib/platform/device_serial_check.h"
#include "corvanlib/platform/paths.h"
#include "corvanlib/platform/time_utils.h"
#include "corvanlib/sources/photonarch_source.h"
#include "pxcalib/driver/imu/imu_calibration_solve.h"
#include "pxcalib/driver/imu/imu_capture_progress.h"
#include "pxcalib/driver/imu/imu_samples_file.h"
#include "pxcalib/driver/imu/imu_solve_file.h"
#include "pxcalib/driver/output_files.h"
#include "pxcalib/driver/program_state.h"

namespace corvan {
namespace {

constexpr int kWaitForDataMs = 10;
// Auto-exit checks run only after more than 0.2 s since the last one, because each check searches
// the whole recording again.
constexpr double kProgressCheckSeconds = 0.2;
// The serial /reimucal uses to name its output when the file has no device_serial_number.
constexpr const char* kDefaultSerial = "PXR-00000000";

// The serial of the device to record, or empty when the command must stop (*code says how).
std::string ChooseDevice(const std::string& requested, int* code) {
  // Devices whose serial fails IsSafeDeviceSerial are reported and dropped, because the serial
  // becomes part of the output file names.
  std::vector<std::string> serials;
  for (const AttachedDeviceInfo& device :
       AttachedHid_ListDevices(0, /*quiet=*/false, /*refresh=*/true)) {
    if (IsSafeDeviceSerial(device.serial)) {
      serials.push_back(device.serial);
    } else {
      PrintRefusedSerial(device.productId, device.serial);
    }
  }
  if (serials.empty()) {
    std::printf("No photonarch devices detected\n");
    *code = kImuCalNothingCaptured;
    return std::string();
  }
  // A single device is taken whatever serial was requested; the request only chooses among
  // several, by exact and case-sensitive comparison.
  if (serials.size() == 1) return serials.front();
  for (const std::string& serial : serials) {
    if (serial == requested) return serial;
  }
  std::printf("Please make sure only a single photonarch device is connected.\n");
  *code = kImuCalNoSingleDevice;
  return std::string();
}

// Everything the source delivers for `seconds`, or until the recording is complete.
std::vector<ImuSampleRecord> RecordSamples(CPhotonarchSource* source, double seconds,
                                           bool auto_exit) {
  std::vector<ImuSampleRecord> samples;
  const double start = Time_GetSeconds();
  double last_check = start;
  // The elapsed time is tested only at the top of each pass, so the recording can run past
  // `seconds` by one wait and one drain.
  for (double now = start; now - start < seconds; now = Time_GetSeconds()) {
    source->WaitForData(kWaitForDataMs);
    ImuSampleRecord sample;
    // Drains every queued sample on each pass; the streaming message prints once, on the first
    // sample ever received.
    while (source->PopImuSample(&sample)) {
      if (samples.empty()) std::printf("IMU streaming...\n");
      samples.push_back(sample);
    }
    // Without auto-exit the recording always runs the full time; with it, progress is checked at
    // most once per 0.2 s interval.
    if (!auto_exit || Time_GetSeconds() - last_check <= kProgressCheckSeconds) continue;
    const ImuCaptureProgress progress = CheckImuCaptureProgress(samples);
    if (progress.complete) break;
    if (progress.lastWindowGrowing) {
      std::printf("Accumulating more samples for final orientation...\n");
    } else {
      std::printf("Captured %d (of 6) stable axis (%d total candidates)\n",
                  progress.orthogonalWindows, progress.stableWindows);
    }
    // Taken after the check and its message, so the interval counts from the end of a check whose
    // cost grows with the recording.
    last_check = Time_GetSeconds();
  }
  std::printf("Captured %d IMU samples in %0.2f time\n", static_cast<int>(samples.size()),
              Time_GetSeconds() - start);
  return samples;
}

// kSolveFailed is left for the caller to report, while kNotWritten has already been printed by
// SolveAndWrite; each command maps the two to its own exit codes.
enum class SolveOutcome { kWritten, kSolveFailed, kNotWritten };

// Solves the recording and writes the solve file; a failed write is reported here.
SolveOutcome SolveAndWrite(const std::vector<ImuSampleRecord>& samples,
                           const std::string& solve_path, const std::string& observations_path,
                           const std::string& serial) {
  // Default-constructed, because the solve expects a calibration passed in reset.
  ImuCalibration calibration;
  ImuSolveInfo info;
  if (!SolveImuCalibration(samples, &calibration, &info)) return SolveOutcome::kSolveFailed;
  // The observations path is stored in the solve file, so each solve names the samples it came
  // from.
  if (!WriteImuSolveFile(solve_path, info, calibration, observations_path, serial)) {
    std::printf("ERROR:  Could not write IMU solve JSON to file ( %s ).\n", solve_path.c_str());
    return SolveOutcome::kNotWritten;
  }
  return SolveOutcome::kWritten;
}

std::string SolvePath(const std::string& output_folder, const std::string& serial) {
  return Path_Join(output_folder, "imu_solve_" + serial + ".json");
}

}  // namespace

int RunImuCal(double seconds, const std::string& output_folder, bool auto_exit, bool omit_solve,
              const std::string& serial_requested) {
  int code = kImuCalOk;
  // An empty serial means ChooseDevice has already printed why and set `code`.
  const std::string serial = ChooseDevice(serial_requested, &code);
  if (serial.empty()) return code;
  const std::string observations_path =
      Path_Join(output_folder, "imu_observations_" + serial + ".json");
  const std::string solve_path = SolvePath(output_folder, serial);
  // Earlier files are kept before the device is opened; if they cannot be, nothing is recorded.
  std::vector<std::string> written_files = {observations_path};
  if (!omit_solve) written_files.push_back(solve_path);
  if (!MoveAsidePreviousFiles(written_files)) return kImuCalNothingCaptured;

  std::printf("Opening %s...\n", serial.c_str());
  std::vector<ImuSampleRecord> samples;
  {
    CPhotonarchSource source(serial);
    source.Start();
    // Whether the source is open is checked after Start; a source that does not start returns code
    // 2, the same as an ambiguous device choice.
    if (!source.IsOpen()) {
      std::printf("Failed to start CPhotonarchSource\n");
      return kImuCalNoSingleDevice;
    }
    samples = RecordSamples(&source, seconds, auto_exit);
    // The solve needs no device: it is let go before.
    source.Stop();
  }
  if (samples.empty()) {
    std::printf("ERROR: No IMU samples captured\n");
    return kImuCalNothingCaptured;
  }

  int result = kImuCalOk;
  // A failed samples write is noted but does not stop the solve; code 6 is kept as the result
  // unless the solve itself then fails or cannot be written.
  if (WriteImuSamplesFile(observations_path, samples, serial)) {
    std::printf("Wrote IMU observations to file %s\n", observations_path.c_str());
  } else {
    std::printf("Could not write IMU samples to file %s\n", observations_path.c_str());
    NoteCaptureNotSaved(observations_path);
    result = kImuCalSamplesNotWritten;
  }
  // With omit_solve the result is 0 or 6, decided by the samples write alone.
  if (omit_solve) return result;

  switch (SolveAndWrite(samples, solve_path, observations_path, serial)) {
    case SolveOutcome::kSolveFailed:
      std::printf("ERROR:  Could not perform IMU solve\n");
      return kImuCalSolveFailed;
    case SolveOutcome::kNotWritten: return kImuCalSolveNotWritten;
    case SolveOutcome::kWritten: break;
  }
  std::printf("Wrote IMU calibration to %s\n", solve_path.c_str());
  return result;
}

int RunReimuCal(const std::string& observations_path, const std::string& output_folder) {
  std::vector<ImuSampleRecord> samples;
  Json::Value root;
  // A file that reads without any samples still passes here and fails later, in the solve, with
  // exit code 2.
  if (!ReadImuSamplesFile(observations_path, &samples, &root)) return kReimuCalUnreadable;
  const std::string serial = ReadJsonString(root, "device_serial_number", kDefaultSerial);
  // The serial names the output file.
  if (!IsSafeDeviceSerial(serial)) {
    std::printf(
        "Specified json file %s cannot be parsed: \"device_serial_number\" is not a "
        "safe file name\n",
        observations_path.c_str());
    return kReimuCalUnreadable;
  }

  const std::string solve_path = SolvePath(output_folder, serial);
  // Exit 1, as every command that stops before its work.
  if (!MoveAsidePreviousFile(solve_path)) return kReimuCalUnreadable;
  // Unlike in /imucal, a failed solve is reported only by SolveImuCalibration's own messages.
  switch (SolveAndWrite(samples, solve_path, observations_path, serial)) {
    case SolveOutcome::kSolveFailed: return kReimuCalSolveFailed;
    case SolveOutcome::kNotWritten: return kReimuCalSolveNotWritten;
    case SolveOutcome::kWritten: break;
  }
  std::printf("Wrote calibration to %s\n", solve_path.c_str());
  return kReimuCalOk;
}

}  // namespace corvan
