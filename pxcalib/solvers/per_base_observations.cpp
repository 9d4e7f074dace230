/*
 * Appends an observation to one base's list and keeps the per-sensor hit tally in step, sizing it
 * to 32 ids on first use.
 */
#include "pxcalib/solvers/per_base_observations.h"

namespace corvan {

void PerBaseObservations::AddObservation(const PoseObservation& observation) {
  if (sensorHitCounts.empty()) sensorHitCounts.assign(kSensorIdCount, 0);
  for (const SensorAngles& hit : observation.hits) {
    if (hit.sensorId >= 0 && hit.sensorId < kSensorIdCount) ++sensorHitCounts[hit.sensorId];
  }
  observations.push_back(observation);
}

}  // namespace corvan
