/*
 * Refines the sensor positions of a tracked device model from the sweep-angle hits several base
 * stations recorded. TimeIndex pairs the bases' observations by time. A fixed relation from the
 * primary base to each other base is taken from the paired poses sharing the most hits, and any
 * primary observation without a pose is filled in through a relation. One Ceres problem then
 * solves the primary poses, the relations and the sensor positions together. Afterwards the other
 * bases' poses are recomputed, outliers and per-sensor RMS are tallied through residualIndex, and
 * the realigned positions are written back into the device's sensor block and model.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "corvanlib/records/model_kind.h"
#include "pxcalib/solvers/calibration_check.h"
#include "pxcalib/solvers/calibration_costs.h"
#include "pxcalib/solvers/photonarch_observations.h"
#include "pxcalib/solvers/solve_report.h"

namespace corvan {

namespace {

// Observations of two bases are partners when their times differ by at most 0.1 ms.
constexpr double kPartnerWindow = 1e-4;  // seconds
// Printed once for every unmatched observation, so it can repeat many times in one run.
constexpr char kNoPartner[] =
    "WARNING:  Failed to find corresponding observations between bases.\n";
constexpr char kNotConverged[] = "ERROR:  Model calibration did not converge.\n";

// A base's observations in time order, for finding the one taken with another base's.
class TimeIndex {
 public:
  // Holds (time, index into observations) pairs. The stable sort keeps equal times in their listed
  // order, so Find returns the earliest-listed of them.
  explicit TimeIndex(const PerBaseObservations& base) {
    for (size_t i = 0; i < base.observations.size(); ++i)
      order_.emplace_back(base.observations[i].time, i);
    std::stable_sort(order_.begin(), order_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // The first observation not earlier than time - window, when it lies within the window.
  int Find(double time) const {
    // Returns the first entry in the window, not the nearest. For example, with entries at 10.0
    // and 10.00008 and a time of 10.00005, the lower bound of 9.99995 finds 10.0, which lies 5e-5
    // away and is returned although 10.00008 is closer.
    const auto it = std::lower_bound(
        order_.begin(), order_.end(), time - kPartnerWindow,
        [](const std::pair<double, size_t>& entry, double t) { return entry.first < t; });
    // The entry is already no earlier than time - window, so in effect only its distance above
    // time is tested.
    if (it == order_.end() || std::fabs(it->first - time) > kPartnerWindow) return -1;
    return static_cast<int>(it->second);
  }

 private:
  std::vector<std::pair<double, size_t>> order_;
};

// Hamilton product with quaternions stored as (x, y, z, w), scalar last.
Quatd Multiply(const Quatd& a, const Quatd& b) {
  return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
          a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
          a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
          a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

// Rotates v as q·(v, 0)·conj(q). The conjugate stands in for the inverse, so q is taken to be a
// unit quaternion.
Vec3d QuatRotate(const Quatd& q, const Vec3d& v) {
  const Quatd r = Multiply(Multiply(q, {v[0], v[1], v[2], 0.0}), {-q[0], -q[1], -q[2], q[3]});
  return {r[0], r[1], r[2]};
}

// a ∘ b maps p to a(b(p)).
DoublePose Compose(const DoublePose& a, const DoublePose& b) {
  // Position a.p + a.q(b.p) and rotation a.q·b.q.
  DoublePose out;
  const Vec3d t = QuatRotate(a.q, b.p);
  out.p = {a.p[0] + t[0], a.p[1] + t[1], a.p[2] + t[2]};
  out.q = Multiply(a.q, b.q);
  return out;
}

// Conjugated rotation, with position -conj(q)(p), so that Compose(Inverse(a), a) is the identity
// for a unit q.
DoublePose Inverse(const DoublePose& a) {
  DoublePose out;
  out.q = {-a.q[0], -a.q[1], -a.q[2], a.q[3]};
  const Vec3d t = QuatRotate(out.q, a.p);
  out.p = {-t[0], -t[1], -t[2]};
  return out;
}

// Goes through PoseObservation so the 6-value block the solver refines is decoded and encoded by
// the same code as observation poses.
DoublePose FromBlock(const std::array<double, 6>& block) {
  PoseObservation o;
  o.pose = block;
  return o.GetPose();
}

std::array<double, 6> ToBlock(const DoublePose& pose) {
  PoseObservation o;
  o.SetPose(pose);
  return o.pose;
}

// Clears the block and rebuilds it in model.ids order, with positions stored as float and normals
// taken from the model. positions must be indexed like model.ids.
void RewriteSensorBlock(PhotonarchConfig* block, const CSensorModel& model,
                        const std::vector<Vec3d>& positions) {
  block->Clear();
  for (size_t i = 0; i < model.ids.size(); ++i) {
    block->channelMap.push_back(model.ids[i]);
    block->modelPoints.push_back({static_cast<float>(positions[i][0]),
                                  static_cast<float>(positions[i][1]),
                                  static_cast<float>(positions[i][2])});
    block->modelNormals.push_back({static_cast<float>(model.normals[i][0]),
                                   static_cast<float>(model.normals[i][1]),
                                   static_cast<float>(model.normals[i][2])});
  }
  block->valid = true;
}

}  // namespace

bool CPhotonarchObservations::CalibrateModelPoints() {
  // A zero serial counts as unset.
  if (primaryBaseSerial == 0 || bases.count(primaryBaseSerial) == 0) {
    printf("ERROR:  No primary basestation set.\n");
    return false;
  }
  // Every cost reads its base's 14 values, and a file can hold any number of them.
  for (const auto& [serial, base] : bases) {
    // Any base that fails the check stops the calibration before any state is changed.
    if (!CheckCalibrationValues(base.baseInfo)) return false;
  }
  // operator[] cannot insert here, since the serial was just found.
  PerBaseObservations& primary = bases[primaryBaseSerial];
  const TimeIndex primary_times(primary);
  // Holds an index for every base, including the primary. It is used to find another base's
  // partner when a primary pose is missing.
  std::map<uint32_t, TimeIndex> times;
  for (const auto& [serial, base] : bases) times.emplace(serial, TimeIndex(base));

  // 1. The relation of every other base to the primary, from the pair of solved poses that
  // shares the most hits.
  std::map<uint32_t, DoublePose> relations;
  // The relation is other ∘ primary⁻¹. Compose(relation, primary pose) therefore gives the other
  // base's pose, and Compose(Inverse(relation), other pose) gives the primary's; step 11 and the
  // inference below rely on both.
  for (const auto& [serial, base] : bases) {
    if (serial == primaryBaseSerial) continue;
    size_t best = 0;
    for (const PoseObservation& observation : base.observations) {
      const int partner = primary_times.Find(observation.time);
      if (partner < 0) {
        printf(kNoPartner);
        continue;
      }
      const PoseObservation& p = primary.observations[partner];
      if (!observation.HasPose() || !p.HasPose()) continue;
      // The smaller hit count bounds how many hits the pair can share. The first pair reaching the
      // highest count wins, so ties keep the earlier pair.
      const size_t m = std::min(observation.hits.size(), p.hits.size());
      if (m > best) {
        best = m;
        relations[serial] = Compose(observation.GetPose(), Inverse(p.GetPose()));
      }
    }
  }
  // A base with no pair where both observations had a pose gets no relation. For example, 3 bases
  // with 1 relation fail, since 1 + 1 != 3.
  if (relations.size() + 1 != bases.size()) {
    printf("ERROR:  Could not determine pose relationships between all basestations.\n");
    return false;
  }

  // 3-4. Every sensor of the model must have been seen, or be dropped from it.
  std::set<int32_t> observed;
  for (const auto& [serial, base] : bases)
    for (const PoseObservation& observation : base.observations)
      for (const SensorAngles& hit : observation.hits) observed.insert(hit.sensorId);
  // Compares counts only. An observed id outside the model with the same count is caught by the
  // loop below instead.
  if (observed.size() != sensorModel->ids.size()) {
    if (!deleteMissingSensors) {
      printf("CPhotonarchObservations::CalibrateModelPoints: Saw %d observed sensors ( ",
             static_cast<int>(observed.size()));
      for (int32_t id : observed) printf("%d ", id);
      printf("), expected %d\n", static_cast<int>(sensorModel->ids.size()));
      return false;
    }
    // Dropping unseen sensors: the device's block keeps only ids some base observed, in the
    // model's order, with their old positions and normals.
    const CSensorModel& old = *sensorModel;
    std::vector<Vec3d> kept_positions;
    PhotonarchConfig& block = deviceConfig.photonarch_config;
    block.Clear();
    for (size_t i = 0; i < old.ids.size(); ++i) {
      if (observed.count(old.ids[i]) == 0) continue;
      block.channelMap.push_back(old.ids[i]);
      block.modelPoints.push_back({static_cast<float>(old.positions[i][0]),
                                   static_cast<float>(old.positions[i][1]),
                                   static_cast<float>(old.positions[i][2])});
      block.modelNormals.push_back({static_cast<float>(old.normals[i][0]),
                                    static_cast<float>(old.normals[i][1]),
                                    static_cast<float>(old.normals[i][2])});
    }
    block.valid = true;
    // The model is rebuilt from the trimmed block, so the ids, positions and idToIndex used below
    // all agree.
    sensorModel = std::make_shared<const CSensorModel>(block, CSensorModel::kIdentity);
  }
  // Hits come from captures or files: a sensor the model lacks cannot be placed.
  for (int32_t id : observed) {
    if (sensorModel->idToIndex.count(id) == 0) {
      printf("ERROR:  Observed sensor %d is not in the sensor model.\n", id);
      return false;
    }
  }

  // 5-8. The problem.
  std::vector<Vec3d> solved = sensorModel->positions;
  // Entries of bases no longer in the store would fail the consistency check below.
  residualIndex.clear();
  // operator[] creates an empty list for every current base, so each base has an entry for the
  // size check in step 12.
  for (const auto& [serial, base] : bases) residualIndex[serial];
  residualValues.clear();
  std::vector<ceres::ResidualBlockId> blocks;
  ceres::Problem problem;
  // One loss is shared by every block. The problem frees it once any block uses it; otherwise it
  // is deleted by hand on the exits below.
  ceres::LossFunction* loss = CreateCalibrationLoss();

  const int primary_kind = ModelKindFromModelId(primary.baseInfo.modelId);
  // Taken by reference: a missing pose is filled in before residuals point at its pose block.
  for (PoseObservation& observation : primary.observations) {
    if (!observation.HasPose()) {
      bool inferred = false;
      for (const auto& [serial, base] : bases) {
        if (serial == primaryBaseSerial) continue;
        const int partner = times.at(serial).Find(observation.time);
        if (partner < 0) {
          printf(kNoPartner);
          continue;
        }
        const PoseObservation& other = base.observations[partner];
        if (!other.HasPose()) continue;
        // Primary pose = relation⁻¹ ∘ other pose, the reverse of how the relation was formed.
        observation.SetPose(Compose(Inverse(relations[serial]), other.GetPose()));
        inferred = true;
        break;
      }
      if (!inferred) {
        printf("ERROR:  Could not infer pose for primary base observation.\n");
        if (problem.NumResidualBlocks() == 0) delete loss;
        return false;
      }
    }
    std::map<int32_t, int32_t>& index = residualIndex[primaryBaseSerial].emplace_back();
    for (const SensorAngles& hit : observation.hits) {
      ModelPointCalibrationCost cost;
      cost.kind = primary_kind;
      cost.base = &primary.baseInfo;
      cost.observedAngles = hit.angle;
      index[hit.sensorId] = static_cast<int32_t>(blocks.size());
      // Each block ties the observation's 6-value pose to its sensor's entry in solved, and both
      // are refined.
      blocks.push_back(
          problem.AddResidualBlock(MakeModelPointCostFunction(cost), loss, observation.pose.data(),
                                   solved[sensorModel->idToIndex.at(hit.sensorId)].data()));
    }
  }
  for (auto& [serial, base] : bases) {
    if (serial == primaryBaseSerial) continue;
    // The initial relation goes into the base's own block, which the solver then refines in place.
    base.baseFromPrimary = ToBlock(relations[serial]);
    const int kind = ModelKindFromModelId(base.baseInfo.modelId);
    for (const PoseObservation& observation : base.observations) {
      // The list grows by one for every observation, even without a partner. Its length therefore
      // equals this base's observation count, which step 12 requires to match the primary's.
      std::map<int32_t, int32_t>& index = residualIndex[serial].emplace_back();
      const int partner = primary_times.Find(observation.time);
      if (partner < 0) {
        printf(kNoPartner);
        continue;
      }
      for (const SensorAngles& hit : observation.hits) {
        ModelPointCalibrationCost cost;
        cost.kind = kind;
        cost.base = &base.baseInfo;
        cost.observedAngles = hit.angle;
        index[hit.sensorId] = static_cast<int32_t>(blocks.size());
        // Each block links the relation, the partner's primary pose and the sensor position, so
        // every base's hits refine the same primary poses.
        blocks.push_back(problem.AddResidualBlock(
            MakeRelatedModelPointCostFunction(cost), loss, base.baseFromPrimary.data(),
            primary.observations[partner].pose.data(),
            solved[sensorModel->idToIndex.at(hit.sensorId)].data()));
      }
    }
  }
  if (blocks.empty()) delete loss;
  // Fewer residuals than unknowns leave the solve undetermined, whatever Ceres would report.
  if (blocks.empty() || 2 * static_cast<int>(blocks.size()) < problem.NumParameters()) {
    printf(kNotConverged);
    return false;
  }

  // 9-10. Solve.
  const ceres::Solver::Options options = CalibrationSolverOptions(1e-5);
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);
  printf("%s\n", summary.BriefReport().c_str());
  // The full report is kept for later use, and only the brief one is printed.
  lastSolveReport = summary.FullReport();
  // Only the sensor positions are checked for non-finite values.
  bool finite = true;
  for (const Vec3d& p : solved)
    for (double v : p) finite = finite && std::isfinite(v);
  if (summary.termination_type != ceres::CONVERGENCE || !finite) {
    printf(kNotConverged);
    return false;
  }

  // 11. Every other base's poses follow from the refined primary poses.
  for (auto& [serial, base] : bases) {
    if (serial == primaryBaseSerial) continue;
    // The solved relation maps each refined primary pose to this base's pose. Observations without
    // a partner keep their old pose.
    const DoublePose relation = FromBlock(base.baseFromPrimary);
    for (PoseObservation& observation : base.observations) {
      const int partner = primary_times.Find(observation.time);
      if (partner < 0) continue;
      observation.SetPose(Compose(relation, primary.observations[partner].GetPose()));
    }
  }

  // 12-13. Outliers: an observation time at which any hit misses by more than the threshold.
  const size_t n = residualIndex[primaryBaseSerial].size();
  // Observation i of every base is compared at the same index, so each base's list must have the
  // primary's length.
  for (const auto& [serial, list] : residualIndex) {
    if (list.size() != n) {
      printf("ERROR:  Inconsistent observations across basestations.\n");
      return false;
    }
  }
  // Sensor ids index fixed-size arrays. An id outside [0, kIds) still judges its observation but
  // is left out of the sums.
  constexpr int kIds = PerBaseObservations::kSensorIdCount;
  std::array<double, kIds> all_sum = {}, inlier_sum = {};
  std::array<int, kIds> all_count = {}, inlier_count = {};
  int inliers = 0;
  // An observation index is an outlier when any hit of any base there has either residual
  // component beyond outlierThresholdMrad. Its hits then count only in the all-hits sums.
  for (size_t i = 0; i < n; ++i) {
    bool inlier = true;
    std::vector<std::pair<int32_t, double>> noted;
    for (const auto& [serial, list] : residualIndex) {
      for (const auto& [id, block] : list[i]) {
        std::array<double, 2> r = {0.0, 0.0};
        double cost = 0.0;
        // A block that cannot be evaluated is skipped and neither judges the observation nor
        // counts.
        if (!problem.EvaluateResidualBlock(blocks[block], false, &cost, r.data(), nullptr))
          continue;
        // Stored by block position, the same number residualIndex maps each sensor id to.
        residualValues[block] = r;
        // The squared norm of the hit's two residuals.
        noted.emplace_back(id, r[0] * r[0] + r[1] * r[1]);
        if (std::fabs(r[0]) > outlierThresholdMrad || std::fabs(r[1]) > outlierThresholdMrad)
          inlier = false;
      }
    }
    for (const auto& [id, s] : noted) {
      if (id < 0 || id >= kIds) continue;
      all_sum[id] += s;
      ++all_count[id];
      if (inlier) {
        inlier_sum[id] += s;
        ++inlier_count[id];
      }
    }
    if (inlier) ++inliers;
  }
  sensorRms.clear();
  double total_all = 0.0, total_inlier = 0.0;
  int count_all = 0, count_inlier = 0;
  for (int id = 0; id < kIds; ++id) {
    total_all += all_sum[id];
    count_all += all_count[id];
    total_inlier += inlier_sum[id];
    count_inlier += inlier_count[id];
    // A sensor hit only in outlier observations is left 0/0 on purpose: it has no inlier RMS.
    if (all_count[id] != 0) sensorRms[id] = std::sqrt(inlier_sum[id] / inlier_count[id]);
  }
  const int outliers = static_cast<int>(n) - inliers;
  printf("\n");
  // For example, 3 outliers out of 120 observations print 2.5 percent.
  printf("Found %d outliers ( > %.1f milliradians ) out of %d observations ( %0.1lf percent ).\n",
         outliers, outlierThresholdMrad, static_cast<int>(n), 100.0 * outliers / n);
  // Root mean square over hits, not over observations. For example, a sum of 0.5 over 50 hits
  // gives sqrt(0.01) = 0.1.
  printf("Model calibration RMS (milliradians) with/without outliers:  %0.3lf  %0.3lf\n",
         std::sqrt(total_all / count_all), std::sqrt(total_inlier / count_inlier));

  // 14-15. Keep the existing model's frame, then write the new positions.
  if (!RealignToModel(&solved)) return false;
  // The positions go back into the device's block in the current model's id order, with normals
  // unchanged. The model is then rebuilt from that block so both agree.
  RewriteSensorBlock(&deviceConfig.photonarch_config, *sensorModel, solved);
  sensorModel =
      std::make_shared<const CSensorModel>(deviceConfig.photonarch_config, CSensorModel::kIdentity);
  return true;
}

}  // namespace corvan
