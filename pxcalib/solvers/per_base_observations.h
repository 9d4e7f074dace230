#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/pose/sync_history.h"
#include "pxcalib/solvers/pose_observation.h"

namespace corvan {

// What an observation store holds of one base station.
struct PerBaseObservations {
  static constexpr int kSensorIdCount = 32;

  // Appends `observation` and counts its hits per sensor id. Ids outside 0 to 31 (only a file
  // can bring them) are kept in the observation but counted nowhere.
  void AddObservation(const PoseObservation& observation);

  BaseStationInfo baseInfo;
  SyncHistory history;
  std::vector<PoseObservation> observations;  // in the order taken
  // Empty until the first observation, then per sensor id the observations that hit it.
  std::vector<int32_t> sensorHitCounts;
  // Translation, then angle-axis: maps points of the primary base's frame into this base's.
  std::array<double, 6> baseFromPrimary = {};
};

}  // namespace corvan
