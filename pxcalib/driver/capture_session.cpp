/*
 * Runs the capture of one tracked device: CaptureStep is the loop body that waits for the source,
 * polls the tracked object and feeds each frame to the observation store, printing dots, pose
 * lines or wait messages. Start creates the store once and keeps it across restarts;
 * ResetObservations sets the capture thresholds, while ReAddFrames replays the kept frames against
 * a single base with the looser re-solve tolerance. Done decides when a flow may stop, from the
 * observation count and the per-sensor hit counts. An optional robot arm exists only between a
 * Start with the robot and a successful Stop, and its alarm is checked before it is used.
 */
#include "pxcalib/driver/capture_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "corvanlib/config/pose.h"
#include "pxcalib/solvers/observation_update_result.h"

namespace corvan {
namespace {

// Thresholds of a capture start and of a re-solve of kept frames.
constexpr float kCaptureTolerance = 0.002f;
constexpr float kCaptureMotionDeg = 0.1f;
// The re-solve tolerance is looser than the capture's (0.005 against 0.002), and its motion
// threshold is half the capture's (0.05 against 0.1).
constexpr float kResolveTolerance = 0.005f;
constexpr float kResolveMotionDeg = 0.05f;

}  // namespace

// q[3] is the scalar part: the angle is 2·acos(w) and the axis is the vector part divided by
// sin(acos(w)). For a quarter turn about -y, q = (0, -0.7071, 0, 0.7071): half = 0.785398, s =
// 0.7071, the axis is (0, -1, 0) and the angle is 1.570796.
std::string FormatPoseLine(const DoublePose& pose) {
  const double x = pose.q[0], y = pose.q[1], z = pose.q[2];
  // The clamp keeps a w that rounding pushed just past ±1 from turning acos into NaN.
  const double half = std::acos(std::clamp(pose.q[3], -1.0, 1.0));
  const double s = std::sin(half);
  double axis[3] = {1.0, 0.0, 0.0};
  // A zero vector part or a near-zero sine keeps the default axis (1, 0, 0) and avoids a division
  // by almost nothing, so the identity prints angle 0 about x.
  if (x * x + y * y + z * z != 0.0 && s >= 1e-4) {
    axis[0] = x / s;
    axis[1] = y / s;
    axis[2] = z / s;
  }
  char line[256];
  std::snprintf(line, sizeof(line), "POSE: rot ( %lf : %lf, %lf, %lf ) trans( %lf, %lf, %lf )\n",
                2.0 * half, axis[0], axis[1], axis[2], pose.p[0], pose.p[1], pose.p[2]);
  return line;
}

CCaptureSession::CCaptureSession(const DeviceConfig& config, const std::string& outputDir,
                                 const CaptureSettings& settings,
                                 const PhotonarchSourceFactory& factory)
    : tracked_(std::make_unique<CTrackedObjectSession>(config, settings.disambiguation, factory)),
      config_(config),
      outputDir_(outputDir),
      zeroCalibration_(settings.zeroCalibration),
      checkObservations_(settings.checkObservations),
      disableNormalShift_(settings.disableNormalShift),
      deleteMissingSensors_(settings.deleteMissingSensors),
      numBases_(std::max<int32_t>(1, settings.numBases)),
      dumpPoses_(settings.dumpPoses) {
  // The tracked object gets the clamped count, so a setting of 0 or less still waits for one base.
  tracked_->numBases = numBases_;
  tracked_->checkErrors = settings.checkErrors;
}

// The store goes before the tracked object, whose source stops with it; the robot last.
CCaptureSession::~CCaptureSession() {
  store_.reset();
  tracked_.reset();
  robot_.reset();
}

bool CCaptureSession::Start(bool withRobot) {
  if (!tracked_->Start()) return false;
  // The store survives Stop and Start; only its contents are reset.
  if (!store_) store_ = std::make_unique<CPhotonarchObservations>(config_);
  ResetObservations();
  if (!withRobot) return true;
  robot_ = std::make_unique<CRobotArm>();
  // A client that never connected has nothing to stop.
  if (!robot_->Connect()) {
    robot_.reset();
    return false;
  }
  // On an alarm, robot_ stays connected, so Stop checks the alarm again before shutting down.
  if (!RobotMayMove()) return false;
  return robot_->SetSpeed(300);
}

bool CCaptureSession::Stop() {
  IPhotonarchSource* source = tracked_->source();
  // A source that is missing or already closed is left alone.
  if (source != nullptr && source->IsOpen()) source->Stop();
  if (!robot_) return true;
  if (!RobotMayMove()) return false;
  if (!robot_->Shutdown()) {
    std::printf("ERROR:  Could not robot.Shutdown().\n");
    return false;
  }
  // Clearing the pointer makes a later Stop return true without touching the robot.
  robot_.reset();
  return true;
}

// A robot whose alarm cannot be read is treated as alarmed: it must not move.
bool CCaptureSession::RobotMayMove() const {
  switch (robot_->QueryAlarmState()) {
    case RobotAlarmState::kNoAlarm:
      return true;
    case RobotAlarmState::kAlarm:
      std::printf("ERROR:  Robot is stopped with an alarm condition.\n");
      return false;
    case RobotAlarmState::kUnknown:
      // Unknown falls through to the message below, and so would any value outside the three
      // handled states.
      break;
  }
  std::printf("ERROR:  Could not read the robot's alarm state.\n");
  return false;
}

void CCaptureSession::ResetObservations() {
  // The kept frames are dropped even when no store exists yet; observationCount_ is not touched.
  frames_.clear();
  if (!store_) return;
  store_->ClearBases();
  store_->poseSolverTolerance = kCaptureTolerance;
  store_->motionThresholdDeg = kCaptureMotionDeg;
  store_->expectedBaseCount = numBases_;
}

// The store must exist; RebuildObservations is the guarded entry. Frames are replayed in capture
// order, against `base` alone.
void CCaptureSession::ReAddFrames(const BaseStationInfo& base) {
  store_->ClearBases();
  store_->SetBaseConfig(base);
  store_->poseSolverTolerance = kResolveTolerance;
  store_->motionThresholdDeg = kResolveMotionDeg;
  for (const OpticalFrame& frame : frames_) store_->AddFrame(frame);
}

void CCaptureSession::RebuildObservations(const BaseStationInfo& base) {
  if (store_) ReAddFrames(base);
}

void CCaptureSession::ApplyBaseConfigs() {
  if (!store_) return;
  const std::vector<BaseStationInfo>& held = tracked_->capturedBases();
  // At most numBases_ bases are handed over, in the tracked object's order.
  for (int32_t i = 0; i < numBases_ && i < static_cast<int32_t>(held.size()); ++i) {
    // The copy is zeroed, so the tracked object keeps the calibration it decoded.
    BaseStationInfo copy = held[i];
    if (zeroCalibration_) std::fill(copy.baseCalibration.begin(), copy.baseCalibration.end(), 0.0);
    store_->SetBaseConfig(copy);
  }
}

void CCaptureSession::WaitForNewBaseConfig() {
  IPhotonarchSource* source = tracked_->source();
  if (source == nullptr) return;
  // The IMU queue is cleared and buffered frames are flushed, so nothing from the old position
  // counts as a sign of sync.
  source->ClearImuQueue();
  tracked_->Flush();
  tracked_->BeginBaseWait(true);
  std::vector<OpticalFrame> frames;
  // The loop has no limit: it returns only once a poll reports a BDX record.
  for (;;) {
    source->WaitForData(100);
    bool hadBdx = false;
    // With a preloaded base no BDX arrives: the first counted frame marks the new position.
    tracked_->Poll(&frames, nullptr, nullptr, &hadBdx);
    if (hadBdx) return;
    tracked_->NoteBaseWaitFrames(frames);
    if (tracked_->waits().Due()) tracked_->PrintBaseWaitLine();
  }
}

void CCaptureSession::ReportObservationWait() {
  WaitReporter& waits = tracked_->waits();
  // A device wait line, when printed, takes the place of this one.
  if (!waits.Due() || tracked_->PrintDeviceWaitLine()) return;
  char text[160];
  if (observationCount_ == 0) {
    // Nothing has ever solved: the model may be wrong, or the device turned away.
    std::snprintf(text, sizeof(text),
                  "No pose solved for %d s: check that %sthe device faces a base station.",
                  waits.WaitedSeconds(),
                  cadModel ? "the CAD file's units are metres and that " : "");
  } else {
    std::snprintf(text, sizeof(text),
                  "No new observation for %d s: move the device about in view of the base station.",
                  waits.WaitedSeconds());
  }
  tracked_->PrintWaitingLine(text);
}

void CCaptureSession::CaptureStep(bool addFrames, bool* hadEvent, bool* hadBdx, bool* gotFrames,
                                  bool* done, int targetCount, int minSensorHits) {
  IPhotonarchSource* source = tracked_->source();
  if (source != nullptr) source->WaitForData(100);
  std::vector<OpticalFrame> polled;
  tracked_->Poll(&polled, nullptr, hadEvent, hadBdx);
  // This tells whether the poll returned frames, even when addFrames drops them.
  if (gotFrames != nullptr) *gotFrames = !polled.empty();

  for (const OpticalFrame& frame : polled) {
    // Without addFrames the frames are still polled, so they are drained and discarded.
    if (!addFrames || !store_) continue;
    // A pose dump never re-solves its frames, so a long one does not keep them.
    if (!dumpPoses_) frames_.push_back(frame);
    const ObservationUpdateResult result = store_->AddFrame(frame);
    ReportFrame(frame, result, minSensorHits);
  }
  // Done is judged after this step's frames have been added.
  if (done != nullptr) *done = Done(targetCount, minSensorHits);
}

void CCaptureSession::ReportFrame(const OpticalFrame& frame, ObservationUpdateResult result,
                                  int minSensorHits) {
  WaitReporter& waits = tracked_->waits();
  // A dump prints each result except NotDifferentEnough, and except InsufficientHits when no raw
  // sample was seen at all.
  if (dumpPoses_ && result != NotDifferentEnough &&
      !(result == InsufficientHits && store_->rawSampleCount == 0)) {
    std::printf("OBS: raw/cleaned/retimed ( %2d %2d %2d ), rms %.3f (threshold=%.1f), %s\n",
                store_->rawSampleCount, store_->cleanedSampleCount, store_->retimedSampleCount,
                store_->poseRms * 1000.0, 2.0, UpdateResultToString(result).c_str());
    if (result == UpdateOkay) PrintPose();
    waits.NoteOutput(true);
  }
  // Only a solved observation counts and restarts the wait timer.
  if (result != UpdateOkay) return;
  ++observationCount_;
  waits.Restart();
  if (!dumpPoses_) {
    const bool withMinimum = minSensorHits != kNoSensorHitMinimum;
    const std::vector<int32_t>& hits = store_->GetSensorHitCounts();
    auto hitsOf = [&hits](int32_t id) {
      // Ids outside the hit table, negative ones included, count as 0 hits.
      return id >= 0 && id < static_cast<int32_t>(hits.size()) ? hits[id] : 0;
    };
    bool needed = false;
    if (withMinimum) {
      for (const OpticalSample& sample : frame.samples) {
        // ":" marks a frame that hit a sensor still at or below the minimum; "." marks any other.
        if (hitsOf(sample.id) <= minSensorHits) needed = true;
      }
    }
    std::fputs(needed ? ":" : ".", stdout);
    // Every 50th observation ends the line and, with a minimum, lists the sensors still under it,
    // marking those never hit.
    if (observationCount_ % 50 == 0) {
      if (withMinimum) {
        std::printf("\nSensor IDs TBD: ");
        for (int32_t id : store_->sensorModel->ids) {
          const int32_t count = hitsOf(id);
          if (count == 0) {
            std::printf(" %2d (0-hits)", id);
          } else if (count < minSensorHits) {
            std::printf(" %2d", id);
          }
        }
      }
      std::printf("\n");
    }
    waits.NoteOutput(observationCount_ % 50 == 0);
  }
  std::fflush(stdout);
}

void CCaptureSession::PrintPose() const {
  const uint32_t count = store_->GetObservationCount();
  DoublePose pose;
  // The newest observation is at count - 1; nothing is printed when there is none or its pose
  // cannot be read.
  if (count == 0 || !store_->GetObservationPose(&pose, count - 1)) return;
  std::fputs(FormatPoseLine(pose).c_str(), stdout);
}

bool CCaptureSession::Done(int targetCount, int minSensorHits) const {
  // A negative target counts as 0.
  if (observationCount_ < static_cast<uint32_t>(std::max(targetCount, 0))) return false;
  // Without a store only the count matters.
  if (minSensorHits == kNoSensorHitMinimum || !store_) return true;
  const std::vector<int32_t>& hits = store_->GetSensorHitCounts();
  for (int32_t id : store_->sensorModel->ids) {
    const int32_t count = id >= 0 && id < static_cast<int32_t>(hits.size()) ? hits[id] : 0;
    // With deleteMissingSensors a never-hit sensor is skipped, but one that was seen must still
    // reach the minimum: hits {5, 1, 9, 5} with minimum 5 is not done.
    if (count == 0 && deleteMissingSensors_) continue;
    if (count < minSensorHits) return false;
  }
  return true;
}

bool CCaptureSession::CalibrateBasestation(BaseStationInfo* out) {
  if (!store_) {
    std::printf("ERROR:  No Photonarch observer in CalibrateBasestation()\n");
    return false;
  }
  // The store fills `out`; the session adds nothing to its result.
  return store_->CalibrateBasestation(out);
}

}  // namespace corvan
