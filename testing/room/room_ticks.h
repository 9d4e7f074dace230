#pragma once

#include <cstdint>

namespace corvan {
namespace room {

// The receiver's 48 MHz clock. The room keeps every time and width in whole ticks; a time in
// seconds is made once, from ticks, where a test hands it to the library.
constexpr int64_t kTicksPerSecond = 48000000;
constexpr double kSecondsPerTick = 1.0 / 48e6;

inline double TicksToSeconds(int64_t ticks) { return static_cast<double>(ticks) * kSecondsPerTick; }

// The rotor period of the bases that flash a sync before each sweep: 1/60 s.
constexpr int64_t kRotorPeriodTicks = 800000;

// Synthetic streams start no earlier than this; a time of 0 means "none" in many records.
constexpr int64_t kEarliestStreamTicks = kTicksPerSecond;

}  // namespace room
}  // namespace corvan
