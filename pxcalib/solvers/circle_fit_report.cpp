/*
 * Reports how well the solved circles explain the observed sweep angles. For each dataset, a
 * CircleResiduals binds the base's calibration, the dataset's sensor model and that dataset's
 * CircleState. It places the device on the circle at each observation's arc angle and compares the
 * model's predicted sweep angles with the observed ones. PrintReport sums squared residuals per
 * sensor, prints either a per-sensor table with the fitted circles or one line per dataset, and
 * returns the RMS over all counted hits. The two JSON writers turn the same residuals into rows:
 * one covers the first dataset only, the other every dataset with its device, circle and stored
 * poses.
 */
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "corvanlib/config/pose_json.h"
#include "corvanlib/json/json.h"
#include "corvanlib/platform/file_io.h"
#include "corvanlib/records/model_kind.h"
#include "pxcalib/solvers/base_config_json.h"
#include "pxcalib/solvers/double_pose_compose.h"
#include "pxcalib/solvers/pose_double_json.h"
#include "pxcalib/solvers/sensor_circle_fit.h"
#include "pxcalib/solvers/sweep_angle_model.h"

namespace corvan {

namespace {

// Bounds the per-sensor arrays in PrintReport; hits whose id falls outside [0, kSensorIds) are
// skipped there before any prediction.
constexpr int kSensorIds = PerBaseObservations::kSensorIdCount;

// What the circle model makes of one hit of one observation.
struct HitResidual {
  std::array<double, 2> r = {0.0, 0.0};  // predicted minus observed, wrapped, radians
  Vec3d point = {0.0, 0.0, 0.0};         // the sensor in the base frame, metres
  // Compared against the model's facingCosine using the device pose on the circle, not the pose
  // the store solved.
  bool faces = false;                    // its normal faces the base within the model's cone
};

// The circle's pose of one dataset's observations, and the residuals of their hits under it.
class CircleResiduals {
 public:
  // Keeps references to the base's calibration, the dataset, its sensor model and the state, so
  // all of them must outlive this object; dataset.sensorModel is dereferenced here and must point
  // to a model.
  CircleResiduals(const BaseStationInfo& base, const CPhotonarchObservations& dataset,
                  const CircleState& state)
      : kind_(ModelKindFromModelId(base.modelId)),
        calibration_(base.baseCalibration),
        dataset_(dataset),
        model_(*dataset.sensorModel),
        state_(state) {}

  // The device's pose on the circle at observation i.
  DoublePose PoseAt(uint32_t i) const {
    // Only radiusBlock[0] is read, and arcAngles must hold an angle for every observation index
    // passed in.
    return CircleArcPose(state_.centreBlock, state_.baseFromCircleAngleAxis, state_.radiusBlock[0],
                         state_.circleFromTrackRefAngleAxis, state_.arcAngles[i]);
  }

  // False when the hit's sensor is not in the model, the calibration is not the model's 14
  // values, or the model cannot predict the sensor's angles there.
  bool Compute(const DoublePose& pose, const SensorAngles& hit, HitResidual* out) const {
    // The index selects both the position and the normal of the sensor; an id the model lacks,
    // such as 25 in the tests, makes the hit uncounted.
    const auto index = model_.idToIndex.find(hit.sensorId);
    if (index == model_.idToIndex.end()) return false;
    // Checked on every hit rather than once, so a record resized after construction, as the report
    // test does, makes hits uncounted instead of reaching the projection.
    if (calibration_.size() != BaseStationInfo::kValueCount) return false;
    DoublePose sensor;
    sensor.p = model_.positions[index->second];
    // Composing the device pose with a pose that carries only the sensor's model position gives
    // the sensor's location in the base frame.
    out->point = DoublePoseCompose(pose, sensor).p;
    double predicted[2];
    if (!ProjectToSweepAngles(kind_, out->point.data(), calibration_.data(),
                              SweepCurveCoefficients.data(), predicted)) {
      return false;
    }
    for (int k = 0; k < 2; ++k) out->r[k] = WrapAngle(predicted[k] - hit.angle[k]);
    // turn takes only the device's rotation, so the model normal is rotated into the base frame
    // without the device's translation.
    DoublePose turn;
    turn.q = pose.q;
    DoublePose normal;
    normal.p = model_.normals[index->second];
    const Vec3d n = DoublePoseCompose(turn, normal).p;
    const Vec3d& p = out->point;
    const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    // -p/|p| points from the sensor towards the base origin, so the dot product with the normal is
    // the cosine of the angle between them; a normal aimed straight at the base gives 1 and always
    // counts as facing.
    out->faces = -(p[0] * n[0] + p[1] * n[1] + p[2] * n[2]) / length > model_.facingCosine;
    return true;
  }

  // The residual rows of observation i, null without a row. Single file: [id, r0, r1] of the
  // hits that face the base at the store's pose. Multi file: [id, r0, r1, x, y, z] of the hits
  // that face it on the circle.
  Json::Value Rows(uint32_t i, bool multi) const {
    std::vector<SensorAngles> hits;
    // Single mode passes true so the store filters hits by its own facing test; multi mode takes
    // every hit and filters on r.faces from the circle pose instead.
    dataset_.GetObservationHits(&hits, i, !multi);
    const DoublePose pose = PoseAt(i);
    // rows stays null until the first append, so an observation with no usable hit leaves a null
    // entry rather than an empty array.
    Json::Value rows;
    for (const SensorAngles& hit : hits) {
      HitResidual r;
      if (!Compute(pose, hit, &r) || (multi && !r.faces)) continue;
      Json::Value& row = rows.append(Json::Value(Json::arrayValue));
      row.append(JsonNumber(hit.sensorId));
      row.append(JsonNumber(r.r[0]));
      row.append(JsonNumber(r.r[1]));
      if (multi) {
        for (double v : r.point) row.append(JsonNumber(v));
      }
    }
    return rows;
  }

 private:
  int kind_;
  // References into the problem and its datasets, not copies.
  const std::vector<double>& calibration_;
  const CPhotonarchObservations& dataset_;
  const CSensorModel& model_;
  const CircleState& state_;
};

// One arc angle per observation follows the two poses; the multi file later adds Center, Radius
// and Normal to this same object.
Json::Value CircleSolutionJson(const CircleState& state) {
  Json::Value solution(Json::objectValue);
  Json_WritePoseDouble(state.baseFromCircle, &solution["BaseFromCircle"]);
  Json_WritePoseDouble(state.circleFromTrackRef, &solution["CircleFromTrackRef"]);
  Json::Value& angles = solution["ObservationAngles"] = Json::Value(Json::arrayValue);
  for (double angle : state.arcAngles) angles.append(JsonNumber(angle));
  return solution;
}

// An empty path writes nothing and still counts as success; a failed write prints the error and
// returns false.
bool WriteResidualFile(const std::string& path, const Json::Value& root) {
  if (path.empty()) return true;
  if (!Path_WriteTextFile(path, WriteJsonStyled(root).c_str())) {
    std::printf("ERROR:  Could not write JSON of circle solve results to file ( %s ).\n",
                path.c_str());
    return false;
  }
  return true;
}

}  // namespace

// facingOnly filters hits through the store before the model; recheckFacing also drops hits that
// do not face the base on the circle. Returns false, leaving *rmsOut untouched, when no hit counts
// in any dataset.
bool CSensorCircleFitProblem::PrintReport(bool facingOnly, bool recheckFacing, double* rmsOut,
                                          bool perSensorTable) const {
  if (!perSensorTable) std::printf("\n");
  double grand_total = 0.0;
  int64_t grand_count = 0;
  for (size_t g = 0; g < datasets.size(); ++g) {
    const CPhotonarchObservations& dataset = datasets[g];
    const CircleResiduals residuals(base, dataset, states[g]);
    // Reset for each dataset: per sensor id, the sums of squared residuals of rotor 0 and rotor 1
    // and the number of counted hits.
    std::array<std::array<double, 2>, kSensorIds> sums = {};
    std::array<int, kSensorIds> counts = {};
    int n = 0;
    std::vector<SensorAngles> hits;
    for (uint32_t i = 0; i < dataset.GetObservationCount(); ++i) {
      dataset.GetObservationHits(&hits, i, facingOnly);
      const DoublePose pose = residuals.PoseAt(i);
      for (const SensorAngles& hit : hits) {
        HitResidual r;
        if (hit.sensorId < 0 || hit.sensorId >= kSensorIds) continue;
        if (!residuals.Compute(pose, hit, &r) || (recheckFacing && !r.faces)) continue;
        sums[hit.sensorId][0] += r.r[0] * r.r[0];
        sums[hit.sensorId][1] += r.r[1] * r.r[1];
        ++counts[hit.sensorId];
        ++n;
      }
    }
    // Each counted hit was added to exactly one sensor, so totalling over sensors gives each
    // rotor's sum over all counted hits.
    double s0 = 0.0, s1 = 0.0;
    for (const auto& sum : sums) {
      s0 += sum[0];
      s1 += sum[1];
    }
    // Both rotors' squares are added but n counts hits, so the RMS is per hit: one hit with
    // residuals 3e-5 and 4e-5 gives sqrt(25e-10 / 1) = 5e-5, printed as 0.050.
    grand_total += s0 + s1;
    grand_count += n;
    const char* serial = dataset.deviceConfig.device_serial_number.c_str();
    if (perSensorTable) {
      // Each column is an RMS in milliradians; the third divides both rotors' sum by the same
      // count, so it equals the root of the sum of the squares of the first two.
      std::printf("\n%12s:  count       rotor 0   rotor 1  rotor 0+1\n", serial);
      for (int id = 0; id < kSensorIds; ++id) {
        const int c = counts[id];
        // Sensors with no counted hit are left out, which keeps the divisions below away from
        // zero.
        if (c == 0) continue;
        std::printf("  sensor %02d  (%6d ):     %.3lf     %.3lf     %.3lf\n", id, c,
                    std::sqrt(sums[id][0] / c) * 1000.0, std::sqrt(sums[id][1] / c) * 1000.0,
                    std::sqrt((sums[id][0] + sums[id][1]) / c) * 1000.0);
      }
      // n is zero when nothing counted; that case prints a message instead of dividing by zero.
      if (n > 0) {
        std::printf("  rotor 0/1 totals:         %.3lf     %.3lf\n", std::sqrt(s0 / n) * 1000.0,
                    std::sqrt(s1 / n) * 1000.0);
      } else {
        std::printf("  rotor 0/1 totals:         no hit counted\n");
      }
    } else if (n > 0) {
      std::printf("%s: %5d observations  radius %.4f  RMS %.3f milliradians.\n", serial,
                  static_cast<int>(dataset.GetObservationCount()),
                  GetCircle(static_cast<uint32_t>(g)).radius, std::sqrt((s0 + s1) / n) * 1000.0);
    } else {
      std::printf("%s: %5d observations  radius %.4f  no hit counted.\n", serial,
                  static_cast<int>(dataset.GetObservationCount()),
                  GetCircle(static_cast<uint32_t>(g)).radius);
    }
  }
  // The fitted circles are printed only in table mode, after every dataset's table.
  if (perSensorTable) {
    for (size_t i = 0; i < datasets.size(); ++i) {
      const Circle3d c = GetCircle(static_cast<uint32_t>(i));
      std::printf("\nDirect sensor fit circle test %d  (serial number %s):\n", static_cast<int>(i),
                  datasets[i].deviceConfig.device_serial_number.c_str());
      std::printf("    center:  %f  %f  %f\n", c.centre[0], c.centre[1], c.centre[2]);
      std::printf("    normal:  %f  %f  %f\n", c.normal[0], c.normal[1], c.normal[2]);
      std::printf("    radius:  %f\n", c.radius);
    }
  }
  if (grand_count == 0) return false;
  // The grand RMS pools all datasets, weighting each by its hit count rather than averaging the
  // per-dataset figures.
  if (rmsOut != nullptr) *rmsOut = std::sqrt(grand_total / static_cast<double>(grand_count));
  return true;
}

// Only the first dataset and its state are written; with no datasets the file holds an empty
// object.
bool CSensorCircleFitProblem::WriteResidualsJson(const std::string& path) const {
  Json::Value root(Json::objectValue);
  if (!datasets.empty()) {
    const CPhotonarchObservations& dataset = datasets[0];
    const CircleResiduals residuals(base, dataset, states[0]);
    root["CircleSolution"] = CircleSolutionJson(states[0]);
    Json::Value& observations = root["ObservationResiduals"] = Json::Value(Json::arrayValue);
    for (uint32_t i = 0; i < dataset.GetObservationCount(); ++i) {
      observations.append(residuals.Rows(i, false));
    }
  }
  return WriteResidualFile(path, root);
}

// The base record is written as the problem holds it, so after a solve the file carries the solved
// calibration.
bool CSensorCircleFitProblem::WriteMultiResidualsJson(const std::string& path) const {
  Json::Value root(Json::objectValue);
  BaseStationInfoToJson(base, &root["BaseConfig"]);
  Json::Value& results = root["CaptureResults"] = Json::Value(Json::arrayValue);
  for (size_t g = 0; g < datasets.size(); ++g) {
    const CPhotonarchObservations& dataset = datasets[g];
    const CircleResiduals residuals(base, dataset, states[g]);
    Json::Value& result = results.append(Json::Value(Json::objectValue));
    result["TrackedDeviceConfig"] = dataset.deviceConfig.ToJson();
    Json::Value& solution = result["CircleSolution"] = CircleSolutionJson(states[g]);
    const Circle3d circle = GetCircle(static_cast<uint32_t>(g));
    solution["Center"] = Vec3dToJson(circle.centre);
    solution["Radius"] = JsonNumber(circle.radius);
    solution["Normal"] = Vec3dToJson(circle.normal);
    Json::Value& observations = result["ObservationResiduals"] = Json::Value(Json::arrayValue);
    Json::Value& poses = result["ObservationSolvedPoses"] = Json::Value(Json::arrayValue);
    for (uint32_t i = 0; i < dataset.GetObservationCount(); ++i) {
      observations.append(residuals.Rows(i, true));
      DoublePose solved;
      // The store's own pose for observation i, written next to the rows computed from the circle
      // pose.
      dataset.GetObservationPose(&solved, i);
      Json_WritePoseDouble(solved, &poses.append(Json::Value()));
    }
  }
  return WriteResidualFile(path, root);
}

}  // namespace corvan
