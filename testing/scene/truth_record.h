#pragma once

// Test-only: a scene base's truth as the library's base record, for comparing solved
// calibrations with it.

#include "corvanlib/config/base_station_info.h"
#include "testing/config/room_records.h"
#include "testing/scene/optical_scene.h"

namespace corvan {
namespace scene {

inline BaseStationInfo TruthRecord(const OpticalScene& scene, size_t base = 0) {
  const BaseTruth truth = scene.Truth().bases.at(base);  // Truth() is a new value
  return room_records::RecordOf({truth.serial, truth.model_id, truth.calibration});
}

}  // namespace scene
}  // namespace corvan
