#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/config/device_config.h"
#include "corvanlib/config/pose.h"
#include "corvanlib/records/optical_frame.h"
#include "pxcalib/driver/capture_settings.h"
#include "pxcalib/driver/clients/robot_arm.h"
#include "pxcalib/driver/tracked_object_session.h"
#include "pxcalib/solvers/photonarch_observations.h"

namespace corvan {

class CRemotePxcalibController;
struct ContinuousModeLimits;

// As a target count or a per-sensor minimum: no such requirement.
constexpr int kNoSensorHitMinimum = 2147483647;

// A robot arc passes its circle test when the fit's RMS lies below this (milliradians).
constexpr float kCircleFitRmsLimitMrad = 0.26f;
// True below the limit (compared as a double); otherwise prints the RMS and the limit.
bool CircleFitRmsPasses(double rmsMrad);

// The POSE line of a pose dump: rotation angle (radians) and axis, then the translation.
std::string FormatPoseLine(const DoublePose& pose);

// The capture of one tracked device ("the capture" in its messages): its tracked object feeds
// every frame to the observation store, with progress or pose lines on standard output. The
// flows (manual, timed, body calibration) loop on CaptureStep. Main thread only.
class CCaptureSession {
 public:
  CCaptureSession(const DeviceConfig& config, const std::string& outputDir,
                  const CaptureSettings& settings,
                  const PhotonarchSourceFactory& factory = DefaultSourceFactory());
  ~CCaptureSession();
  CCaptureSession(const CCaptureSession&) = delete;
  CCaptureSession& operator=(const CCaptureSession&) = delete;

  // Starts the tracked object, creates the store once and resets it. withRobot also connects
  // the robot-arm relay, checks the alarm and sets speed 300.
  bool Start(bool withRobot);
  // Stops the source; with a robot, checks its alarm and shuts the client down.
  bool Stop();

  // One step: waits up to 100 ms for data, polls, feeds the frames to the store (addFrames)
  // and prints progress. *done: the observation count reached targetCount and, with a
  // per-sensor minimum, every sensor has that many hits. Every pointer may be null.
  void CaptureStep(bool addFrames, bool* hadEvent, bool* hadBdx, bool* gotFrames, bool* done,
                   int targetCount, int minSensorHits);
  void ResetObservations();
  void RebuildObservations(const BaseStationInfo& base);
  // After the base moved: restarts sync detection and waits for its next BDX record.
  void WaitForNewBaseConfig();
  // Hands the tracked object's bases to the store (zeroed with zeroCalibration).
  void ApplyBaseConfigs();
  bool CalibrateBasestation(BaseStationInfo* out);

  // The manual capture over `positions` base positions, each begun by a line of `input` (end
  // of input counts as a line). True when the observations file was written.
  bool RunManualBaseCapture(int positions, int minObservations, int minSensorHits,
                            std::istream& input);
  // Captures for `seconds` after one line of `input`; with dumpOnly writes nothing.
  bool RunTimedTestCapture(double seconds, bool dumpOnly, std::istream& input);

  // Robot-driven captures, on a capture started with the robot. Each prompt waits for a line
  // of `input`. CaptureRobotPath moves through the joint sets while capturing; the base
  // calibration captures `positions` base positions and an arc, solves and checks the base;
  // the arc test checks the base's own calibration. False after a message on failure.
  bool CaptureRobotPath(const RobotJointPath& path, int minObservations, float settleSeconds,
                        float minDurationSeconds);
  bool RunRobotCapture(const RobotJointPath& calibPath, const RobotJointPath& arcPath,
                       int positions, std::istream& input);
  bool RunArcTestCapture(const RobotJointPath& arcPath, std::istream& input);

  // One test of continuous mode, after the controller's new-test message: capture until its
  // motion-done message, then write the observations (body) or the IMU samples (IMU). False
  // when the controller ends the mode.
  bool RunRemoteBodyTest(CRemotePxcalibController* client, const ContinuousModeLimits& limits);
  bool RunRemoteImuTest(CRemotePxcalibController* client, const ContinuousModeLimits& limits);

  // The sensor model came from a CAD file: a capture that solves no pose asks to check the
  // file's units.
  bool cadModel = false;

  CPhotonarchObservations* store() const { return store_.get(); }
  CTrackedObjectSession* trackedObject() const { return tracked_.get(); }
  const std::vector<OpticalFrame>& frames() const { return frames_; }
  uint32_t observationCount() const { return observationCount_; }

 private:
  // In a loop that waits for observations: when nothing was printed for a while, a line that
  // says no pose solved yet, or no new observation came.
  void ReportObservationWait();
  void ReportFrame(const OpticalFrame& frame, ObservationUpdateResult result, int minSensorHits);
  void PrintPose() const;
  bool Done(int targetCount, int minSensorHits) const;
  // Solves the stored frames again against `base`, with the re-solve thresholds.
  void ReAddFrames(const BaseStationInfo& base);
  // The robot may move: false after a message when it reports an alarm or cannot say.
  bool RobotMayMove() const;
  // Moves to the path's start and waits for the robot to stop; false after a message.
  bool MoveToStart(const RobotJointPath& path, const char* where);

  std::unique_ptr<CTrackedObjectSession> tracked_;
  DeviceConfig config_;
  std::string outputDir_;
  bool zeroCalibration_;
  std::vector<OpticalFrame> frames_;
  std::unique_ptr<CPhotonarchObservations> store_;
  uint32_t observationCount_ = 0;
  bool checkObservations_;
  bool disableNormalShift_;
  bool deleteMissingSensors_;
  int32_t numBases_;
  bool dumpPoses_;
  std::unique_ptr<CRobotArm> robot_;  // only while a robot capture runs
};

}  // namespace corvan
