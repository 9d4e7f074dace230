#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "corvanlib/sync/sensor_latency.h"

namespace corvan {

// The accepted hits of one sensor in arrival order (so in time order): start and end times,
// device seconds. Bounded: at kLimit entries the oldest kTrim go.
struct SensorPulseLog {
  static constexpr size_t kLimit = 256;
  static constexpr size_t kTrim = 128;

  SensorPulseLog();
  void Append(double start, double end);
  void Clear();
  // Index range [first, second) of the pulses whose start lies in [from, to].
  std::pair<size_t, size_t> StartingIn(double from, double to) const;

  std::vector<double> starts;
  std::vector<double> ends;
};

// Pulses of several sensors that started and ended together: one flash seen by many sensors.
struct SyncPulseGroup {
  double start = 0.0;
  double end = 0.0;
  uint32_t sensorMask = 0;   // bit s: sensor s reported the flash itself
  uint32_t overlapMask = 0;  // bit s: sensor s reported a pulse starting inside the flash
  SyncPulseInfo info;        // the decoded width, end - start
};

constexpr int kTdmSensorCount = 32;

// The pulse groups of the window [from, to] of the logs, sorted by start, overlapping groups
// absorbed into the earlier one, each width decoded with `latency`. Pulses join a group when
// both their start and their end lie within 4 ticks of the group's.
std::vector<SyncPulseGroup> CollectPulseGroups(const SensorPulseLog (&logs)[kTdmSensorCount],
                                               double from, double to,
                                               const SensorLatency& latency);

}  // namespace corvan
