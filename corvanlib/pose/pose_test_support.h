#pragma once

// Test-only helpers of the pose folder's tests: sensor models placed by hand and base records.

#include <cstdint>
#include <vector>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/config/photonarch_config.h"
#include "corvanlib/config/sensor_model.h"

namespace corvan {
namespace pose_test {

// A model whose sensor k has id ids[k] (k when ids is empty) at positions[k], in double
// precision: the model's own constructor rounds through float.
inline CSensorModel ModelAt(const std::vector<Vec3d>& positions,
                            const std::vector<int32_t>& ids = {}) {
  CSensorModel model(PhotonarchConfig{}, CSensorModel::kIdentity);
  for (size_t k = 0; k < positions.size(); ++k) {
    const int32_t id = ids.empty() ? static_cast<int32_t>(k) : ids[k];
    model.idToIndex[id] = static_cast<int32_t>(k);
    model.ids.push_back(id);
    model.positions.push_back(positions[k]);
    model.normals.push_back({0.0, 0.0, 1.0});
  }
  return model;
}

// A base model id for each sweep-angle kind 1 to 5.
inline uint8_t ModelIdOfKind(int kind) {
  constexpr uint8_t kIds[] = {0, 0, 7, 10, 11, 13};
  return kIds[kind];
}

// A valid base record of `kind` with the 14 calibration values given (all 0 by default).
inline BaseStationInfo BaseOfKind(int kind, std::vector<double> calibration = {}) {
  BaseStationInfo base;
  base.valid = true;
  base.serialNumber = 0x1234;
  base.modelId = ModelIdOfKind(kind);
  base.baseCalibration = calibration.empty()
                             ? std::vector<double>(BaseStationInfo::kValueCount, 0.0)
                             : std::move(calibration);
  return base;
}

}  // namespace pose_test
}  // namespace corvan
