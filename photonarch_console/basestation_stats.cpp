/*
 * Accumulates hit counts, angle sums and sums of squares per axis and sensor, and turns them into
 * the console's period statistics. For each base station it reports the smallest sensor deviation
 * per axis, then each hit sensor's mean angle, sigma and variance, with ppm from kPpmPerRadian.
 * PrintPeriodStats writes these under the console lock. When the source is a CSwSyncDetectSource,
 * that source's own stats string is written first.
 */
#include "photonarch_console/basestation_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "corvanlib/sources/sync_detect_source.h"
#include "photonarch_console/text_format.h"

namespace corvan {
namespace {

// The population variance of the cell's angles; a rounding error below 0 counts as 0.
double Variance(const SensorAngleStats& cell) {
  if (cell.hits == 0) return 0.0;
  // For example, angles 1 and 3 give sum 4 and sumSq 10, so the variance is (10 - 16/2) / 2 = 1.
  const double variance = (cell.sumSq - cell.sum * cell.sum / cell.hits) / cell.hits;
  return variance > 0.0 ? variance : 0.0;
}

}  // namespace

bool BasestationStats_s::Add(int32_t axis, int32_t id, double angle) {
  // An axis or id out of range is refused and leaves the record unchanged.
  if (axis < 0 || axis >= kAxes || id < 0 || id >= kSensors) return false;
  SensorAngleStats& cell = cells[axis][id];
  ++cell.hits;
  cell.sum += angle;
  cell.sumSq += angle * angle;
  return true;
}

void InitBasestationStats(BasestationStats_s* record) {
  for (auto& axis : record->cells) {
    // Each cell is zeroed so the first Add starts from empty sums.
    for (SensorAngleStats& cell : axis) cell = SensorAngleStats{0, 0.0, 0.0};
  }
}

double ComputeMinSensorPpm(const BasestationStats_s& record, int axis) {
  if (axis < 0 || axis >= BasestationStats_s::kAxes) return 0.0;
  const SensorAngleStats* cells = record.cells[axis];
  uint32_t max_hits = 0;
  for (int id = 0; id < BasestationStats_s::kSensors; ++id) {
    max_hits = std::max(max_hits, cells[id].hits);
  }
  // Sensors with fewer than a quarter of the busiest sensor's hits are ignored. For example, a
  // maximum of 10 gives a threshold of 2 through integer division. When every count is 0 the
  // threshold is 0, so all sensors count and the result is 0.
  const uint32_t threshold = max_hits / 4;
  double result = std::numeric_limits<double>::max();
  for (int id = 0; id < BasestationStats_s::kSensors; ++id) {
    if (cells[id].hits >= threshold) result = std::min(result, std::sqrt(Variance(cells[id])));
  }
  return result;
}

std::string FormatBaseStats(const BaseStatsMap& base_stats) {
  std::string text;
  for (const auto& [serial, record] : base_stats) {
    // A null record is skipped and adds no lines for that base station.
    if (record == nullptr) continue;
    for (int axis = 0; axis < BasestationStats_s::kAxes; ++axis) {
      AppendFormat(&text, "base:%08X axis:%d min_sensor_ppm: %0.2f\n", serial, axis,
                   ComputeMinSensorPpm(*record, axis) * kPpmPerRadian);
      for (int id = 0; id < BasestationStats_s::kSensors; ++id) {
        const SensorAngleStats& cell = record->cells[axis][id];
        // Sensors with no hits are left out, which also avoids dividing by zero for the mean.
        if (cell.hits == 0) continue;
        const double variance = Variance(cell);
        const double sigma = std::sqrt(variance);
        AppendFormat(&text, " id %d: hits %d angle %7.5f sigma %g var %g ppm %0.2f\n", id,
                     static_cast<int>(cell.hits), cell.sum / cell.hits, sigma, variance,
                     sigma * kPpmPerRadian);
      }
    }
  }
  return text;
}

void PrintPeriodStats(CCriticalSection* console_lock, IPhotonarchSource* source,
                      const BaseStatsMap& base_stats, FILE* out) {
  if (source == nullptr) return;
  // The lock is held across both writes so no other console output holding it can land between
  // them.
  CScopedLock lock(console_lock);
  if (auto* sync_detect = dynamic_cast<CSwSyncDetectSource*>(source)) {
    std::fputs(sync_detect->GetStatsString(false).c_str(), out);
  }
  std::fputs(FormatBaseStats(base_stats).c_str(), out);
}

}  // namespace corvan
