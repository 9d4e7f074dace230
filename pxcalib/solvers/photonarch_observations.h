#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/config/device_config.h"
#include "corvanlib/config/pose.h"
#include "corvanlib/config/sensor_model.h"
#include "corvanlib/records/optical_frame.h"
#include "pxcalib/solvers/observation_update_result.h"
#include "pxcalib/solvers/per_base_observations.h"
#include "pxcalib/solvers/pose_observation.h"

namespace corvan {

// The observations of one tracked device: fed every optical frame of a capture, it keeps a
// short history per base station and, whenever every expected base station can solve the
// device's pose at one common time and the device has moved, appends to each of them the pose
// and the sweep-angle pairs of that moment. Also holds the device configuration and the base
// records that the calibration solves change.
//
// No lock: one thread at a time. Copies share the sensor model; a solve that changes the
// sensors gives its store a new model and leaves the copies' alone.
class CPhotonarchObservations {
 public:
  explicit CPhotonarchObservations(const DeviceConfig& config);

  // Stores the frame (StoreFrame), then tries an update at a time of the store's choosing.
  ObservationUpdateResult AddFrame(const OpticalFrame& frame);
  // Filters the frame's samples and adds it to its base's history: UpdateOkay, NoBaseConfig
  // (serial 0 or no valid record; stored nowhere) or NotFromPrimaryBase (single-base store, frame
  // of another base: stored, but no update may follow).
  ObservationUpdateResult StoreFrame(const OpticalFrame& frame);
  // Solves every taking-part base at `time` (-1: EstimateUpdateTime, with the interval test)
  // and appends one observation to each when enough of them solved and the device moved.
  ObservationUpdateResult Update(double time);
  // The expectedBaseCount-th earliest query time of the taking-part bases' histories.
  ObservationUpdateResult EstimateUpdateTime(double* time) const;
  // The pose of the device in base `serial`'s frame from `samples`, and their hit pairs.
  ObservationUpdateResult SolveObservation(uint32_t serial,
                                           const std::vector<OpticalSample>& samples,
                                           PoseObservation* out);

  // Creates the base's record when missing (true) and overwrites its base information.
  bool SetBaseConfig(const BaseStationInfo& info);
  // Null when the base has no record or its record is not valid.
  const BaseStationInfo* GetBaseConfig(uint32_t serial) const;
  // Copies the primary's record, valid or not; false, *out untouched, when there is none.
  bool GetPrimaryBaseConfig(BaseStationInfo* out) const;
  void ClearBases();

  // These read the primary base's record.
  uint32_t GetObservationCount() const;
  bool GetObservationPose(DoublePose* out, uint32_t index) const;
  bool GetObservationHits(std::vector<SensorAngles>* out, uint32_t index, bool facingOnly) const;
  const std::vector<int32_t>& GetSensorHitCounts() const;

  // Solves the primary base's 14 calibration values together with the pose of every one of its
  // observations (rewritten in place), printing Ceres' progress and report. On success the
  // primary record takes the values and *out (when given) a copy of the record.
  bool CalibrateBasestation(BaseStationInfo* out);
  // Solves every stored observation's pose again from its hits with the base's current record;
  // observations whose solve fails are dropped.
  void ResolveObservationPoses();

  // Fits scale, rotation, translation and a common shift of the model points along their
  // normals that bring `positions` (one per sensorModel entry, in its order) onto the model,
  // and applies the fit to them. False, positions untouched, when the fit does not converge.
  bool RealignToModel(std::vector<Vec3d>* positions);
  // Solves every sensor position with the device's pose in every primary observation and every
  // other base's pose relative to the primary, the base calibrations held fixed; reports
  // outliers and per-sensor residuals, realigns the positions onto the model and, on success,
  // writes them into the device configuration with the model's normals and a new sensorModel.
  bool CalibrateModelPoints();

  // The observations file (observations_json.h): *out becomes this store's document.
  void ToJson(Json::Value* out) const;
  // A new store from an observations document: its device configuration and sensor model, its
  // bases with their observations and hit counts, its primary and its expected base count; all
  // else at the constructor's defaults. Null, with the reason in *error when given, when the
  // document has the wrong shape or a malformed hit.
  static std::unique_ptr<CPhotonarchObservations> FromJson(const Json::Value& root,
                                                           std::string* error = nullptr);
  // FromJson of the observations file at the path. Null after printing why (LoadObservationsFile
  // in observations_file.h).
  static std::unique_ptr<CPhotonarchObservations> LoadFromFile(const std::string& path);

  // Per hit, the cosine between the sensor's normal and its direction to the base's origin
  // under the observation's pose. Hits of sensors the model lacks get no entry.
  bool ComputeSensorFacing(std::map<int32_t, double>* out,
                           const PoseObservation& observation) const;

  DeviceConfig deviceConfig;
  std::shared_ptr<const CSensorModel> sensorModel;
  float poseSolverTolerance = 0.002f;  // radians
  float motionThresholdDeg = 0.05f;
  bool disableNormalShift = false;
  bool deleteMissingSensors = false;
  int32_t expectedBaseCount = 1;
  float outlierThresholdMrad = 2.0f;
  std::string lastSolveReport;
  std::map<int32_t, double> sensorRms;  // milliradians, by sensor id
  // Of the last CalibrateModelPoints: per base serial, per observation, sensor id to the number
  // of its hit's residual block; and by that number the hit's two residuals (milliradians,
  // without the robust loss) at the solution.
  std::map<uint32_t, std::vector<std::map<int32_t, int32_t>>> residualIndex;
  std::map<int32_t, std::array<double, 2>> residualValues;
  // Statistics of the last frame and update.
  int32_t rawSampleCount = 0;
  int32_t cleanedSampleCount = 0;
  int32_t retimedSampleCount = 0;
  double poseRms = 0.0;            // radians
  uint32_t primaryBaseSerial = 0;  // 0: none yet
  double updateInterval = 1.0 / 60.0;
  double lastUpdateTime = 0.0;
  std::map<uint32_t, PerBaseObservations> bases;
  bool warmStart = false;

 private:
  const PerBaseObservations* Primary() const;
  bool Moved(const PerBaseObservations& base, const PoseObservation& observation) const;
};

}  // namespace corvan
