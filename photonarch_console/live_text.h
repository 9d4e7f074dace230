#pragma once

// The texts of the console's live output that are more than one printf: bit patterns, axis
// lines, the sensor and channel tables, the pose summary and the base station's line. Pure
// functions; the console prints what they return in one write.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "corvanlib/config/base_dynamic_state.h"
#include "corvanlib/config/base_station_info.h"
#include "corvanlib/config/sensor_model.h"
#include "photonarch_console/console_counters.h"
#include "photonarch_console/console_records.h"

namespace corvan {

// Tick columns count the receiver's 48 MHz clock.
constexpr double kConsoleTicksPerSecond = 48000000.0;
// A pose this good (radians) counts as strong and is recorded: 2π × 3e-5.
constexpr double kStrongPoseError = 0.0001884955592153876;

// The integer part of fmod(ticks, modulo): a tick column.
int TickColumn(double ticks, double modulo);
// The same of a time in seconds.
inline int SecondsColumn(double seconds, double modulo) {
  return TickColumn(seconds * kConsoleTicksPerSecond, modulo);
}

// A raw sample-data record's 32 bits, bit 31 first: "_" where the mask bit is clear, else "1"
// or "0".
std::string SamplePattern(uint32_t bits, uint32_t mask);

// The line of a changed controller axis, with its breaks after every 8 values for the wide
// axes (ids 200 and above).
std::string AxisLine(int32_t axis_id, const float* values, int count);

// The per-sensor table of "sensorcheck": ids 0 to 31 with their counts and, for the ids the
// model knows, their index in it; then the hits of invalid ids.
std::string SensorTable(const SensorCounters& counts, const CSensorModel* model);

// The character that shows which sync flag values a channel saw: "|" none, "-" 0, "+" 1, NUL
// both; '*' for any flag above 1.
char SyncCharacter(uint32_t sync_mask);

// The per-channel table of "sensorcheck"; each channel's activity is zeroed once shown.
std::string ChannelTable(std::map<int32_t, ChannelActivity>* channels);

// A solved pose that is good enough to count as strong and to be recorded.
bool IsStrongPose(const PoseSummaryEntry& entry);

// One base station's line of the pose summary: its strong, weak and failed poses, and the best
// pose's distance, position and angles (radians).
std::string PoseSummaryLine(uint32_t serial, const std::vector<PoseSummaryEntry>& entries);

// The "saw base" line of a base station's first BDX record.
std::string BaseStationLine(const BaseStationInfo& info, const BaseDynamicState& dynamic);

}  // namespace corvan
