#pragma once

// Test-only: a scene base's truth as the library's base record, for comparing solved
// calibrations with it.

#include "corvanlib/config/base_station_info.h"
#include "testing/scene/optical_scene.h"

namespace corvan {
namespace scene {

inline BaseStationInfo TruthRecord(const OpticalScene& scene, size_t base = 0) {
  const BaseTruth truth = scene.Truth().bases.at(base);  // Truth() is a new value
  BaseStationInfo record;
  record.valid = true;
  record.serialNumber = truth.serial;
  record.modelId = truth.model_id;
  record.baseCalibration.assign(truth.calibration.begin(), truth.calibration.end());
  return record;
}

}  // namespace scene
}  // namespace corvan
