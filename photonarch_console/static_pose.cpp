// The static pose display: each frame of a base whose BDX data is known joins that base's
// history; once the history spans enough sweeps, a consistent set of samples is synthesised
// from it and the device's pose against the base is solved, kept for the summary and, when
// strong, recorded.
#include <memory>
#include <vector>

#include "corvanlib/pose/photonarch_pose_solver.h"
#include "corvanlib/pose/sensor_sample_filter.h"
#include "photonarch_console/live_text.h"
#include "photonarch_console/photonarch_console.h"

namespace corvan {
namespace {

constexpr double kPoseTolerance = 0.002;  // radians, for the solver's stopping test

void SolveWithLibrary(const CSensorModel& model, const BaseStationInfo& base, double tolerance,
                      const std::vector<OpticalSample>& samples, PoseSummaryEntry* entry) {
  CPhotonarchPoseSolver solver;
  solver.model = &model;
  solver.base = &base;
  solver.sigma = tolerance;
  solver.status = kPoseNotConverged;
  solver.Solve(samples, &entry->pose);
  entry->error = solver.error;
  entry->status = solver.status;
}

}  // namespace

void CPhotonarchConsole::SolveStaticPose(const OpticalFrame& frame) {
  if (!frame.left_sync_is_real || !frame.right_sync_is_real_as_it_gets ||
      frame.high_frame_jitter) {
    return;
  }
  const uint32_t serial = frame.serial_number;
  const CSensorModel* model = poseModel.get();
  const auto info = baseInfos.find(serial);
  if (serial == 0 || model == nullptr || info == baseInfos.end()) return;

  SyncHistory& history = syncHistories[serial];
  OpticalFrame usable = frame;
  usable.samples.clear();
  FilterSensorSamples(model, frame.samples, &usable.samples);
  history.AddFrame(usable);

  std::vector<OpticalSample> before;
  std::vector<OpticalSample> after;
  if (!history.GetSamples(-1.0, &before, &after)) return;
  // The history may hold frames taken under a model that has since been replaced; the solver
  // must only see sensors of the model it is given.
  std::vector<OpticalSample> samples;
  FilterSensorSamples(model, after, &samples);

  PoseSummaryEntry entry;
  entry.status = kPoseNotConverged;
  if (options_.poseSolve) {
    options_.poseSolve(*model, info->second, kPoseTolerance, samples, &entry);
  } else {
    SolveWithLibrary(*model, info->second, kPoseTolerance, samples, &entry);
  }
  poseResults[serial].push_back(entry);

  if (recording && IsStrongPose(entry) && !after.empty()) {
    const double time = after.front().time + after.front().width / 2;
    LatchFirstTimestamp(time);
    DoublePose pose;
    pose.q = {entry.pose.qx, entry.pose.qy, entry.pose.qz, entry.pose.qw};
    pose.p = {entry.pose.tx, entry.pose.ty, entry.pose.tz};
    recordedEvents.Append(std::make_unique<CPoseEvent>(serial, time - timeOrigin, pose));
  }
}

}  // namespace corvan
