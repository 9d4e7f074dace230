// The robot-driven capture flows of CCaptureSession: a robot arm carries the device along
// joint paths in front of the base.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <json/json.h>

#include "corvanlib/platform/paths.h"
#include "corvanlib/platform/thread_utils.h"
#include "corvanlib/platform/time_utils.h"
#include "pxcalib/driver/capture_flow_text.h"
#include "pxcalib/driver/capture_session.h"
#include "pxcalib/driver/output_files.h"
#include "pxcalib/driver/program_state.h"
#include "pxcalib/solvers/base_config_file.h"
#include "pxcalib/solvers/circle_tests.h"
#include "pxcalib/solvers/file_tracking.h"
#include "pxcalib/solvers/observations_file.h"
#include "pxcalib/solvers/serial_text.h"

namespace corvan {
namespace {

// The observations each calibration path pass must add, and the totals the written calibration and
// arc captures must hold.
constexpr int kCalibPathMinObservations = 200;
constexpr int kCalibMinObservations = 1500;
constexpr int kArcMinObservations = 1000;
// Settle time after a path: settleSeconds * 100 steps with a kSettleSleepMs sleep each, so 0.5 s
// gives 50 steps and at least 500 ms of sleep.
constexpr float kSettleSeconds = 0.5f;
// The least time a path is captured, counted from its first move; the calibration path has none.
constexpr float kCalibPathMinSeconds = 0.0f;
constexpr float kArcPathMinSeconds = 3.0f;
// Robot speeds passed to SetSpeed: the arc runs at kArcSpeed, and the moves around it run at
// kPathSpeed.
constexpr int kArcSpeed = 100;
constexpr int kPathSpeed = 300;
constexpr uint32_t kSettleSleepMs = 10;

double SecondsSince(int64_t ticks) { return Time_TicksToSeconds(Time_GetTicks() - ticks); }

// Example: 1200 observations against 1500 prints "( 1200 vs 1500 )" and fails; exactly 1500
// passes.
bool EnoughObservations(uint32_t count, int minimum) {
  if (count >= static_cast<uint32_t>(minimum)) return true;
  std::printf("ERROR:  Did not capture the expected number of observations ( %d vs %d ).\n",
              static_cast<int>(count), minimum);
  return false;
}

// Two separate failures: the test cannot run (its own line), or the RMS it returns is not below
// the limit.
bool PassesCircleTest(const CPhotonarchObservations& store, const std::string& residualsPath) {
  double rms = 0.0;
  if (!RunCircleTest(store, residualsPath, &rms)) {
    std::printf("ERROR:  Circle fit test failed.\n");
    return false;
  }
  return CircleFitRmsPasses(rms);
}

std::string ResidualsFile(const std::string& outputDir, uint32_t base) {
  return Path_Join(outputDir, "circle_residuals_" + FormatSerialHex(base) + ".json");
}

// The files of a robot base calibration: calibration observations, arc observations, base
// configuration, circle residuals.
std::vector<std::string> RobotCaptureFiles(const std::string& outputDir, uint32_t base,
                                           const std::string& device) {
  // The order is fixed: RunRobotCapture reads these as files[0] to files[3].
  return {Path_Join(outputDir, CaptureFileName("calib_observations_", base, device)),
          Path_Join(outputDir, CaptureFileName("test_arc_observations_", base, device)),
          Path_Join(outputDir, "auto_" + FormatSerialHex(base) + ".json"),
          ResidualsFile(outputDir, base)};
}

}  // namespace

// An RMS strictly below the limit passes; one equal to it fails and prints both values.
bool CircleFitRmsPasses(double rmsMrad) {
  if (rmsMrad < static_cast<double>(kCircleFitRmsLimitMrad)) return true;
  std::printf(
      "\nCircle fit RMS ( %f milliradians ) is greater than threshold ( %f milliradians ).\n",
      rmsMrad, static_cast<double>(kCircleFitRmsLimitMrad));
  return false;
}

bool CCaptureSession::MoveToStart(const RobotJointPath& path, const char* where) {
  // Checked before front(), which an empty path must not reach.
  if (path.empty()) {
    std::printf("ERROR:  The robot joint path is empty.\n");
    return false;
  }
  if (!robot_->MoveToJointSet(path.front())) {
    std::printf("ERROR:  Joint move failed in %s.\n", where);
    return false;
  }
  // No line is printed here when the wait fails.
  return robot_->WaitUntilStopped();
}

bool CCaptureSession::CaptureRobotPath(const RobotJointPath& path, int minObservations,
                                       float settleSeconds, float minDurationSeconds) {
  if (!robot_) {
    std::printf("ERROR:  No robot in CaptureRobotPath().\n");
    return false;
  }
  // Nothing moves when RobotMayMove refuses.
  if (!RobotMayMove()) return false;
  // Only observations added during this path count toward minObservations.
  const uint32_t startCount = observationCount_;
  const int64_t start = Time_GetTicks();
  for (size_t j = 0; j < path.size(); ++j) {
    if (!robot_->MoveToJointSet(path[j])) {
      std::printf("ERROR:  Joint move failed in CaptureRobotPath().\n");
      return false;
    }
    const bool last = j + 1 == path.size();
    // The stop limit runs from the move, or for the last set from the end of its minimum.
    int64_t waitStart = Time_GetTicks();
    // Each joint set is stepped, with its base configurations applied, until the robot reports it
    // stopped, the stop limit passes, or its motion cannot be read.
    for (;;) {
      CaptureStep(true, nullptr, nullptr, nullptr, nullptr, kNoSensorHitMinimum,
                  kNoSensorHitMinimum);
      ApplyBaseConfigs();
      // Example: an arc path whose moves end after 1 s keeps stepping the last set for 2 more s of
      // its 3 s minimum before the robot is asked whether it stopped.
      if (last && SecondsSince(start) < minDurationSeconds) {
        waitStart = Time_GetTicks();
        continue;
      }
      const RobotMotionState motion = robot_->QueryMotion();
      if (motion == RobotMotionState::kStopped) break;
      if (motion == RobotMotionState::kUnknown) {
        std::printf("ERROR:  Could not read the robot's motion in CaptureRobotPath().\n");
        return false;
      }
      if (SecondsSince(waitStart) >= RobotStopLimitSeconds) {
        PrintRobotDidNotStop(RobotStopLimitSeconds);
        return false;
      }
    }
  }
  bool hadEvent = false;
  bool hadBdx = false;
  bool gotFrames = false;
  for (int n = 0; static_cast<float>(n) < settleSeconds * 100.0f; ++n) {
    CaptureStep(true, &hadEvent, &hadBdx, &gotFrames, nullptr, kNoSensorHitMinimum,
                kNoSensorHitMinimum);
    ApplyBaseConfigs();
    SleepMilliseconds(kSettleSleepMs);
  }
  // Steps then go on until one leaves hadEvent, hadBdx and gotFrames all false.
  while (hadEvent || hadBdx || gotFrames) {
    CaptureStep(true, &hadEvent, &hadBdx, &gotFrames, nullptr, kNoSensorHitMinimum,
                kNoSensorHitMinimum);
    ApplyBaseConfigs();
  }
  const uint32_t accepted = observationCount_ - startCount;
  // std::max keeps a negative minimum from wrapping into a huge unsigned one; a minimum of 0, as
  // the arc paths pass, never fails.
  if (checkObservations_ && accepted < static_cast<uint32_t>(std::max(minObservations, 0))) {
    std::printf("ERROR:  Number of observations captured is %d (minimum expected %d).\n",
                static_cast<int>(accepted), minObservations);
    return false;
  }
  return true;
}

bool CCaptureSession::RunRobotCapture(const RobotJointPath& calibPath,
                                      const RobotJointPath& arcPath, int positions,
                                      std::istream& input) {
  if (!robot_ || !store_) {
    std::printf("ERROR:  No robot in RunRobotCapture().\n");
    return false;
  }
  // The base that names the files is awaited only once the robot is at the path start.
  if (!MoveToStart(calibPath, "RunRobotCapture() (1)")) return false;
  // The run's files are named by the base, known from here on: earlier ones are kept before
  // anything is captured, or the run stops.
  const std::optional<uint32_t> fileBase = WaitForFileBase(tracked_.get());
  // With no base known yet, nothing is moved here; the check after the capture still covers the
  // files.
  if (fileBase && !MoveAsidePreviousFiles(
                      RobotCaptureFiles(outputDir_, *fileBase, config_.device_serial_number))) {
    return false;
  }
  ApplyBaseConfigs();
  // Example: with positions 3, the calibration path runs three times, each ending back at its
  // start, and the arc prompt then reads "position number 3".
  for (int i = 0; i < positions; ++i) {
    std::printf("\nReady to run capture position number %d.\n", i);
    WaitForEnter(input);
    // Position 0 flushes tracked_; each later position waits for a new base configuration before
    // its path.
    if (i == 0) {
      tracked_->Flush();
    } else {
      WaitForNewBaseConfig();
    }
    if (!CaptureRobotPath(calibPath, kCalibPathMinObservations, kSettleSeconds,
                          kCalibPathMinSeconds)) {
      return false;
    }
    if (!MoveToStart(calibPath, "RunRobotCapture() (2)")) return false;
  }

  Json::Value block;
  // One tracking block is made and written into all three files.
  if (!MakeFileTrackingBlock(&block)) return false;
  BaseStationInfo base;
  if (!store_->GetPrimaryBaseConfig(&base)) {
    std::printf("ERROR:  No observations captured; no files written.\n");
    return false;
  }
  const std::string hex = FormatSerialHex(base.serialNumber);
  const std::vector<std::string> files =
      RobotCaptureFiles(outputDir_, base.serialNumber, store_->deviceConfig.device_serial_number);
  const std::string& calibFile = files[0];
  const std::string& arcFile = files[1];
  const std::string& baseFile = files[2];
  // Already moved aside before the capture; an older file that cannot be moved aside now would
  // be overwritten: stop instead.
  if (!MoveAsidePreviousFiles(files)) {
    NoteCaptureNotSaved(calibFile);
    return false;
  }

  // The calibration observations are copied out before the store is reset, so the store takes only
  // the arc while this copy is written and solved.
  CPhotonarchObservations calibration = *store_;
  ResetObservations();
  if (!WriteObservationsToFile(calibFile, calibration, block)) {
    NoteCaptureNotSaved(calibFile);
    return false;
  }
  // Counted after writing, so a short capture still leaves its file.
  if (checkObservations_ &&
      !EnoughObservations(calibration.GetObservationCount(), kCalibMinObservations)) {
    return false;
  }
  if (!MoveToStart(arcPath, "RunRobotCapture() (3)")) return false;
  std::printf("\nReady to run capture position number %d.\n", positions);
  WaitForEnter(input);
  // The arc runs at kArcSpeed, then the robot goes back to kPathSpeed for the return move; either
  // SetSpeed failure ends the run.
  if (!robot_->SetSpeed(kArcSpeed)) {
    std::printf("ERROR:  SetSpeed failed in RunRobotCapture() (1).\n");
    return false;
  }
  WaitForNewBaseConfig();
  // The minimum is 0 here: the arc count is checked against kArcMinObservations only after the
  // rebuild below.
  if (!CaptureRobotPath(arcPath, 0, kSettleSeconds, kArcPathMinSeconds)) return false;
  if (!robot_->SetSpeed(kPathSpeed)) {
    std::printf("ERROR:  SetSpeed failed in RunRobotCapture() (2).\n");
    return false;
  }
  if (!MoveToStart(arcPath, "RunRobotCapture() (4)")) return false;

  std::printf("\nSolving for basestation calibration parameters:\n");
  BaseStationInfo solved;
  // Solved from the copy of the calibration observations, not from the store, which now holds the
  // arc.
  if (!calibration.CalibrateBasestation(&solved)) {
    std::printf("ERROR:  Could not solve for basestation calibration.\n");
    return false;
  }
  if (!WriteBaseConfigToFile(baseFile, solved, block)) {
    std::printf("ERROR:  WriteBaseConfigToFile() failed.\n");
    return false;
  }
  std::printf("\nCalibration solve complete.\n");
  // The arc store is rebuilt with the solved base before it is written and tested.
  RebuildObservations(solved);
  if (!WriteObservationsToFile(arcFile, *store_, block)) {
    NoteCaptureNotSaved(arcFile);
    return false;
  }
  if (checkObservations_ &&
      !EnoughObservations(store_->GetObservationCount(), kArcMinObservations)) {
    return false;
  }
  // The circle test runs last and writes files[3]; an RMS at or over the limit fails after every
  // file is written.
  return PassesCircleTest(*store_, files[3]);
}

bool CCaptureSession::RunArcTestCapture(const RobotJointPath& arcPath, std::istream& input) {
  if (!robot_ || !store_) {
    std::printf("ERROR:  No robot in RunArcTestCapture().\n");
    return false;
  }
  // Starts from an empty store; the arc file name needs a captured base.
  ResetObservations();
  if (!MoveToStart(arcPath, "RunArcTestCapture()")) return false;
  tracked_->WaitForBaseConfigs();
  ApplyBaseConfigs();
  // With no base captured, this returns false without a line of its own.
  if (tracked_->capturedBases().empty()) return false;
  const BaseStationInfo base = tracked_->capturedBases().front();
  const std::string arcFile = Path_Join(
      outputDir_,
      CaptureFileName("test_arc_observations_", base.serialNumber, config_.device_serial_number));
  const std::string residualsFile = ResidualsFile(outputDir_, base.serialNumber);
  if (!MoveAsidePreviousFiles({arcFile, residualsFile})) return false;
  std::printf("\nReady to run arc test capture.\n");
  WaitForEnter(input);
  // Here a SetSpeed result does not stop the capture.
  robot_->SetSpeed(kArcSpeed);
  if (!CaptureRobotPath(arcPath, 0, kSettleSeconds, kArcPathMinSeconds)) return false;
  robot_->SetSpeed(kPathSpeed);
  // The arc is captured: a robot that does not get back to its start costs no data.
  if (!robot_->MoveToJointSet(arcPath.front()) || !robot_->WaitUntilStopped()) {
    std::printf("WARNING:  Joint move failed in RunArcTestCapture(); the captured arc is kept.\n");
  }

  // ReAddFrames runs with the base taken before the arc, ahead of writing.
  ReAddFrames(base);
  Json::Value block;
  // If the tracking block cannot be made, the file is not written; either failure names arcFile as
  // unsaved.
  if (!MakeFileTrackingBlock(&block) || !WriteObservationsToFile(arcFile, *store_, block)) {
    NoteCaptureNotSaved(arcFile);
    return false;
  }
  // The residuals go to the file moved aside before the capture.
  return PassesCircleTest(*store_, residualsFile);
}

}  // namespace corvan
