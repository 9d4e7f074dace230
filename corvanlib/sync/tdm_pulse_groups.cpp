/*
 * Groups per-sensor sync pulses into flashes seen by many sensors. Each sensor's pulses whose
 * start falls in the window join the first existing group whose start and end are both within the
 * tick tolerance; otherwise they start a new group. The groups are then sorted by start, and a
 * group starting inside an earlier group's span is folded into that group's overlapMask and
 * removed. Each surviving group's width is finally decoded by the SensorLatency. SensorPulseLog
 * keeps starts and ends as parallel vectors, and StartingIn relies on starts being in ascending
 * order.
 */
#include "corvanlib/sync/tdm_pulse_groups.h"

#include <algorithm>
#include <cmath>

#include "corvanlib/records/device_ticks.h"

namespace corvan {
namespace {

// The comparison is strict, so pulses exactly 4 ticks apart do not join; 3 ticks apart do.
constexpr double kGroupToleranceTicks = 4.0;

// Compares in ticks after converting the absolute difference, so the sign of a - b does not
// matter.
bool WithinTolerance(double a, double b) {
  return SecondsToTicks(std::fabs(a - b)) < kGroupToleranceTicks;
}

}  // namespace

// Append trims as soon as the size reaches kLimit, so reserving kLimit means the vectors never
// reallocate.
SensorPulseLog::SensorPulseLog() {
  starts.reserve(kLimit);
  ends.reserve(kLimit);
}

// Callers must append in start order, because StartingIn binary-searches starts. At the 256th
// entry the oldest 128 are dropped from both vectors, leaving the newest 128 aligned by index.
void SensorPulseLog::Append(double start, double end) {
  starts.push_back(start);
  ends.push_back(end);
  if (starts.size() >= kLimit) {
    starts.erase(starts.begin(), starts.begin() + kTrim);
    ends.erase(ends.begin(), ends.begin() + kTrim);
  }
}

void SensorPulseLog::Clear() {
  starts.clear();
  ends.clear();
}

// lower_bound finds the first start >= from and upper_bound the first start > to, so both ends are
// inclusive. With starts 0..9, [3, 6] gives {3, 7}. A range holding no start, including from > to,
// gives two equal indices.
std::pair<size_t, size_t> SensorPulseLog::StartingIn(double from, double to) const {
  const auto first = std::lower_bound(starts.begin(), starts.end(), from);
  const auto last = std::upper_bound(first, starts.end(), to);
  return {static_cast<size_t>(first - starts.begin()), static_cast<size_t>(last - starts.begin())};
}

std::vector<SyncPulseGroup> CollectPulseGroups(const SensorPulseLog (&logs)[kTdmSensorCount],
                                               double from, double to,
                                               const SensorLatency& latency) {
  std::vector<SyncPulseGroup> groups;
  for (int s = 0; s < kTdmSensorCount; ++s) {
    const SensorPulseLog& log = logs[s];
    const std::pair<size_t, size_t> range = log.StartingIn(from, to);
    // The search is linear over the groups built so far. A joined group's bounds widen with
    // min/max, so later pulses are compared against the widened start and end.
    for (size_t i = range.first; i < range.second; ++i) {
      const double start = log.starts[i];
      const double end = log.ends[i];
      const auto joined = std::find_if(groups.begin(), groups.end(), [&](const SyncPulseGroup& g) {
        return WithinTolerance(g.start, start) && WithinTolerance(g.end, end);
      });
      if (joined != groups.end()) {
        joined->start = std::min(joined->start, start);
        joined->end = std::max(joined->end, end);
        // One bit per sensor; kTdmSensorCount is 32, so s stays within a uint32_t.
        joined->sensorMask |= 1u << s;
      } else {
        SyncPulseGroup group;
        group.start = start;
        group.end = end;
        group.sensorMask = 1u << s;
        groups.push_back(group);
      }
    }
  }
  // The absorption pass below only looks forward from each group, so it needs the groups ordered
  // by start.
  std::sort(groups.begin(), groups.end(),
            [](const SyncPulseGroup& a, const SyncPulseGroup& b) { return a.start < b.start; });

  // A pulse that starts inside another group's flash belongs to that flash (a sensor that saw
  // it late or split it), not to a flash of its own.
  for (size_t i = 0; i < groups.size(); ++i) {
    SyncPulseGroup& outer = groups[i];
    // Groups with both masks cleared were absorbed already and can neither absorb nor be absorbed.
    if ((outer.sensorMask | outer.overlapMask) == 0) continue;
    for (size_t j = i + 1; j < groups.size(); ++j) {
      SyncPulseGroup& inner = groups[j];
      if ((inner.sensorMask | inner.overlapMask) == 0) continue;
      // Containment is inclusive of outer.end. Absorbing never widens outer, so a group starting
      // inside the absorbed one but after outer.end stays separate.
      if (inner.start < outer.start || inner.start > outer.end) continue;
      // Bits carry over transitively: whatever the inner group had absorbed becomes the outer
      // group's overlap.
      outer.overlapMask |= inner.sensorMask | inner.overlapMask;
      inner.sensorMask = 0;
      inner.overlapMask = 0;
    }
  }
  // Erase-remove drops the emptied groups while keeping the start order.
  groups.erase(
      std::remove_if(groups.begin(), groups.end(),
                     [](const SyncPulseGroup& g) { return (g.sensorMask | g.overlapMask) == 0; }),
      groups.end());
  for (SyncPulseGroup& group : groups) {
    latency.DecodeSyncPulse(&group.info, group.end - group.start, false);
  }
  return groups;
}

}  // namespace corvan
