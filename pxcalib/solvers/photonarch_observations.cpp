/*
 * Turns a stream of optical frames into time-aligned pose observations for each base station.
 * AddFrame runs StoreFrame, which filters a frame's samples into its base's history, and then
 * Update. Update picks a common time with EstimateUpdateTime and solves each taking-part base with
 * SolveObservation. It appends to every base at once, and only when the base count matches, some
 * base solved and Moved sees motion. The first accepted update fixes primaryBaseSerial as the
 * smallest serial. From then on, bases without observations sit out, and the read-only queries go
 * through Primary().
 */
#include "pxcalib/solvers/photonarch_observations.h"

#include <algorithm>
#include <cmath>

#include <ceres/rotation.h>

#include "corvanlib/pose/photonarch_pose_solver.h"
#include "corvanlib/pose/sensor_sample_filter.h"

namespace corvan {
namespace {

// One base's outcome of an update attempt, held until every base has been checked so that
// observations are appended to all bases or to none.
struct BaseUpdateRecord {
  uint32_t serial = 0;
  PoseObservation observation;
  int32_t code = 0;
};

constexpr int kMinimumHits = 3;

}  // namespace

CPhotonarchObservations::CPhotonarchObservations(const DeviceConfig& config)
    : deviceConfig(config),
      sensorModel(std::make_shared<const CSensorModel>(config.photonarch_config,
                                                       CSensorModel::kIdentity)) {}

ObservationUpdateResult CPhotonarchObservations::AddFrame(const OpticalFrame& frame) {
  // Zeroed first so an early return shows no counts from the previous frame; for a serial-0 frame
  // rawSampleCount stays 0.
  rawSampleCount = 0;
  cleanedSampleCount = 0;
  retimedSampleCount = 0;
  poseRms = 0.0;
  const ObservationUpdateResult stored = StoreFrame(frame);
  // NoBaseConfig and NotFromPrimaryBase both stop here, so in a single-base store a non-primary
  // frame never triggers an update.
  if (stored != UpdateOkay) return stored;
  return Update(-1.0);
}

ObservationUpdateResult CPhotonarchObservations::StoreFrame(const OpticalFrame& frame) {
  if (frame.serial_number == 0) return NoBaseConfig;
  rawSampleCount = static_cast<int32_t>(frame.samples.size());
  OpticalFrame cleaned = frame;
  cleaned.samples.clear();
  FilterSensorSamples(sensorModel.get(), frame.samples, &cleaned.samples);
  cleanedSampleCount = static_cast<int32_t>(cleaned.samples.size());

  auto it = bases.find(frame.serial_number);
  // Tested after filtering: a frame of an unknown or invalid base still sets both sample counts
  // but reaches no history.
  if (it == bases.end() || !it->second.baseInfo.valid) return NoBaseConfig;
  it->second.history.AddFrame(cleaned);
  it->second.history.SetRequireValidCells(true);

  const bool has_primary = primaryBaseSerial != 0;
  if (expectedBaseCount < 2 && has_primary && frame.serial_number != primaryBaseSerial) {
    return NotFromPrimaryBase;
  }
  // The primary's nominal period sets the spacing Update demands; at 1/60 s, updates must lie at
  // least 0.9 × 0.01667 ≈ 0.015 s apart.
  if (has_primary && frame.serial_number == primaryBaseSerial) updateInterval = frame.ideal_period;
  return UpdateOkay;
}

ObservationUpdateResult CPhotonarchObservations::EstimateUpdateTime(double* time) const {
  const bool has_primary = primaryBaseSerial != 0;
  std::vector<double> times;
  for (const auto& [serial, base] : bases) {
    // Once a primary exists, bases that never took part in an accepted update are left out here,
    // as they are in Update.
    if (has_primary && base.observations.empty()) continue;
    // A store read from a file has observations but no frames: nothing to estimate from.
    if (base.history.size() == 0) continue;
    times.push_back(base.history.EstimateQueryTime());
  }
  // With two expected bases whose histories report 1.010 and 1.013, k is 1 and 1.013 is chosen,
  // the time by which both have data; with one base, k is 0 and the earliest time wins.
  const size_t k = expectedBaseCount >= 2 ? static_cast<size_t>(expectedBaseCount - 1) : 0;
  if (times.size() < k + 1) return IncorrectNumberOfBases;
  std::sort(times.begin(), times.end());
  *time = times[k];
  return UpdateOkay;
}

ObservationUpdateResult CPhotonarchObservations::Update(double time) {
  const bool has_primary = primaryBaseSerial != 0;
  if (time == -1.0) {
    const ObservationUpdateResult estimated = EstimateUpdateTime(&time);
    if (estimated != UpdateOkay) return estimated;
    // Without a primary, lastUpdateTime is not consulted, so the first update (and the first after
    // ClearBases) has no spacing limit.
    if (has_primary && time - lastUpdateTime < 0.9 * updateInterval) return NotDifferentEnough;
  }
  bool moved = false;
  bool any_solved = false;
  std::vector<BaseUpdateRecord> records;
  for (const auto& [serial, base] : bases) {
    // Before the first accepted update, every base with a record takes part, even one with no
    // frames yet.
    if (has_primary && base.observations.empty()) continue;
    const std::vector<OpticalSample> samples = base.history.GetSamplesAt(time);
    // Overwritten per base, so after a multi-base attempt it holds the last serial's count.
    retimedSampleCount = static_cast<int32_t>(samples.size());
    BaseUpdateRecord record;
    record.serial = serial;
    record.code = SolveObservation(serial, samples, &record.observation);
    if (record.code != UpdateOkay && record.code != InsufficientHits &&
        record.code != SolveFailed) {
      return static_cast<ObservationUpdateResult>(record.code);
    }
    // One base with fewer than three hit pairs rejects the update for all bases, even those that
    // solved.
    if (record.observation.hits.size() < kMinimumHits) return InsufficientHits;
    if (record.code == UpdateOkay) {
      any_solved = true;
      // Only solved bases are tested for motion, and the first that moved settles it.
      if (!moved) moved = Moved(base, record.observation);
    }
    records.push_back(std::move(record));
  }
  if (!any_solved) return InsufficientHits;
  // Exactly max(1, expectedBaseCount) bases must take part; for example, three records with two
  // expected are refused.
  if (records.size() != static_cast<size_t>(std::max(1, expectedBaseCount))) {
    return IncorrectNumberOfBases;
  }
  if (!moved) return NotDifferentEnough;
  // The map walks serials in ascending unsigned order: the first record is the smallest.
  if (!has_primary) primaryBaseSerial = records.front().serial;
  for (const BaseUpdateRecord& record : records) {
    // Bases whose solve failed are appended too, with hits but no solved pose, so all taking-part
    // bases grow by one per update.
    bases[record.serial].AddObservation(record.observation);
  }
  // Only an accepted update moves lastUpdateTime, so refused attempts do not delay the next one.
  lastUpdateTime = time;
  return UpdateOkay;
}

bool CPhotonarchObservations::Moved(const PerBaseObservations& base,
                                    const PoseObservation& observation) const {
  if (base.observations.empty()) return true;
  const PoseObservation& last = base.observations.back();
  if (last.hits.empty()) return false;
  // Converted to radians: the default 0.05 degrees gives about 8.73e-4 rad.
  const float threshold = static_cast<float>(motionThresholdDeg * M_PI / 180.0);
  for (const SensorAngles& hit : observation.hits) {
    for (const SensorAngles& old : last.hits) {
      // Only sensors seen in both observations are compared, by the Euclidean distance of their
      // two sweep angles.
      if (old.sensorId != hit.sensorId) continue;
      const double d0 = hit.angle[0] - old.angle[0];
      const double d1 = hit.angle[1] - old.angle[1];
      if (std::sqrt(d0 * d0 + d1 * d1) > threshold) return true;
    }
  }
  return false;
}

ObservationUpdateResult CPhotonarchObservations::SolveObservation(
    uint32_t serial, const std::vector<OpticalSample>& samples, PoseObservation* out) {
  *out = PoseObservation();
  const auto it = bases.find(serial);
  if (it == bases.end() || !it->second.baseInfo.valid) return NoBaseConfig;
  const PerBaseObservations& base = it->second;

  CPhotonarchPoseSolver solver;
  solver.model = sensorModel.get();
  solver.base = &base.baseInfo;
  solver.sigma = static_cast<double>(poseSolverTolerance);
  PoseResult start;
  const PoseResult* initial = nullptr;
  // Warm start seeds the solver with the base's last stored pose; for a base's first observation,
  // initial stays null.
  if (warmStart && !base.observations.empty()) {
    const DoublePose last = base.observations.back().GetPose();
    start = {last.q[0], last.q[1], last.q[2], last.q[3], last.p[0], last.p[1], last.p[2]};
    initial = &start;
  }
  PoseResult result;
  const bool solved = solver.Solve(samples, &result, initial);
  poseRms = std::sqrt(std::max(0.0, solver.variance));

  // Samples are read two at a time, and a pair becomes a hit only when it is axis 0 then axis 1 of
  // the same id, e.g. (7, axis 0), (7, axis 1) gives sensor 7 with both angles.
  for (size_t i = 0; i + 1 < samples.size(); i += 2) {
    const OpticalSample& a = samples[i];
    const OpticalSample& b = samples[i + 1];
    if (a.axis == 0 && b.axis == 1 && a.id == b.id) out->hits.push_back({a.id, {a.angle, b.angle}});
  }
  if (!samples.empty()) out->time = samples.front().time;
  // Hits and time are filled before this check, so an unsolved base still passes its hit pairs to
  // Update's hit-count test.
  if (!solved) return solver.status == kPoseTooFewSamples ? InsufficientHits : SolveFailed;
  // Reordered scalar-first for Ceres, then stored as translation followed by angle-axis, the
  // layout ComputeSensorFacing reads.
  const double q[4] = {result.qw, result.qx, result.qy, result.qz};
  double angle_axis[3];
  ceres::QuaternionToAngleAxis(q, angle_axis);
  out->pose = {result.tx, result.ty, result.tz, angle_axis[0], angle_axis[1], angle_axis[2]};
  return UpdateOkay;
}

bool CPhotonarchObservations::SetBaseConfig(const BaseStationInfo& info) {
  // An existing record keeps its history and observations; only its base information is replaced.
  const auto [it, created] = bases.try_emplace(info.serialNumber);
  it->second.baseInfo = info;
  return created;
}

const BaseStationInfo* CPhotonarchObservations::GetBaseConfig(uint32_t serial) const {
  const auto it = bases.find(serial);
  if (it == bases.end() || !it->second.baseInfo.valid) return nullptr;
  return &it->second.baseInfo;
}

bool CPhotonarchObservations::GetPrimaryBaseConfig(BaseStationInfo* out) const {
  const PerBaseObservations* primary = Primary();
  // Unlike GetBaseConfig, this copies the record even when it is marked invalid.
  if (primary == nullptr) return false;
  *out = primary->baseInfo;
  return true;
}

void CPhotonarchObservations::ClearBases() {
  bases.clear();
  // lastUpdateTime and updateInterval are kept.
  primaryBaseSerial = 0;
}

const PerBaseObservations* CPhotonarchObservations::Primary() const {
  const auto it = bases.find(primaryBaseSerial);
  return it == bases.end() ? nullptr : &it->second;
}

uint32_t CPhotonarchObservations::GetObservationCount() const {
  const PerBaseObservations* primary = Primary();
  return primary == nullptr ? 0 : static_cast<uint32_t>(primary->observations.size());
}

bool CPhotonarchObservations::GetObservationPose(DoublePose* out, uint32_t index) const {
  const PerBaseObservations* primary = Primary();
  if (out == nullptr || primary == nullptr || index >= primary->observations.size()) return false;
  *out = primary->observations[index].GetPose();
  return true;
}

bool CPhotonarchObservations::GetObservationHits(std::vector<SensorAngles>* out, uint32_t index,
                                                 bool facingOnly) const {
  // Cleared before any check, so a false return leaves *out empty.
  out->clear();
  const PerBaseObservations* primary = Primary();
  if (primary == nullptr || index >= primary->observations.size()) return false;
  const PoseObservation& observation = primary->observations[index];
  if (!facingOnly) {
    *out = observation.hits;
    return true;
  }
  std::map<int32_t, double> facing;
  ComputeSensorFacing(&facing, observation);
  for (const SensorAngles& hit : observation.hits) {
    const auto it = facing.find(hit.sensorId);
    // Hits of sensors the model lacks get no facing entry and are dropped.
    if (it != facing.end() && it->second > sensorModel->facingCosine) out->push_back(hit);
  }
  return true;
}

const std::vector<int32_t>& CPhotonarchObservations::GetSensorHitCounts() const {
  static const std::vector<int32_t> kNone(PerBaseObservations::kSensorIdCount, 0);
  const PerBaseObservations* primary = Primary();
  if (primary == nullptr || primary->sensorHitCounts.empty()) return kNone;
  // A reference into the primary's record, valid while that record exists.
  return primary->sensorHitCounts;
}

bool CPhotonarchObservations::ComputeSensorFacing(std::map<int32_t, double>* out,
                                                  const PoseObservation& observation) const {
  out->clear();
  const double* pose = observation.pose.data();
  for (const SensorAngles& hit : observation.hits) {
    // Hits come from files too: an id the model lacks is left out rather than trusted.
    const auto index = sensorModel->idToIndex.find(hit.sensorId);
    if (index == sensorModel->idToIndex.end()) continue;
    const Vec3d& p = sensorModel->positions[index->second];
    const Vec3d& n = sensorModel->normals[index->second];
    double q[3], m[3];
    ceres::AngleAxisRotatePoint(pose + 3, p.data(), q);
    ceres::AngleAxisRotatePoint(pose + 3, n.data(), m);
    // Position and normal are rotated into the base frame, and only the position is translated.
    for (int i = 0; i < 3; ++i) q[i] += pose[i];
    // Minus the normal's component along the base-to-sensor direction, divided by that distance
    // only; it is positive when the normal points back toward the base origin.
    const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    (*out)[hit.sensorId] = -(q[0] * m[0] + q[1] * m[1] + q[2] * m[2]) / length;
  }
  return true;
}

}  // namespace corvan
