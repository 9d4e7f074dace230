#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "corvanlib/platform/sync.h"

namespace corvan {

class IPhotonarchSource;

// Parts per million of a full turn per radian (10^6 / 2π).
constexpr double kPpmPerRadian = 159154.94309189534;

// The sweep angles (radians) seen by one sensor on one axis.
struct SensorAngleStats {
  uint32_t hits;
  double sum;
  double sumSq;
};

// Per base station: the sweep-angle accumulators of sensors 0 to 31 on axes 0 and 1. Plain data;
// the console guards it with its lock.
struct BasestationStats_s {
  static constexpr int kAxes = 2;
  static constexpr int kSensors = 32;

  // Counts one sample; false, counting nothing, for an axis or sensor id out of range.
  bool Add(int32_t axis, int32_t id, double angle);

  SensorAngleStats cells[kAxes][kSensors];  // axis-major
};

// The console's per-base records, by base serial.
using BaseStatsMap = std::map<uint32_t, std::shared_ptr<BasestationStats_s>>;

void InitBasestationStats(BasestationStats_s* record);

// The smallest angle standard deviation (radians) among the sensors of `axis` (0 or 1) with at
// least a quarter of the most hits on it (integer division, so with fewer than 4 hits every
// sensor takes part, an unhit one with 0). 0 when the axis has no sample or `axis` is out of
// range.
double ComputeMinSensorPpm(const BasestationStats_s& record, int axis);

// The "base:" line and the lines of the hit sensors, per base station in ascending serial order,
// axis 0 then axis 1.
std::string FormatBaseStats(const BaseStatsMap& base_stats);

// The "period" printout: nothing without a source. Otherwise, under the console's lock, the
// statistics text of a sync-detect source's primary disambiguator (read under the source's
// own lock, its counters kept), then FormatBaseStats. Nothing is reset.
void PrintPeriodStats(CCriticalSection* console_lock, IPhotonarchSource* source,
                      const BaseStatsMap& base_stats, FILE* out);

}  // namespace corvan
