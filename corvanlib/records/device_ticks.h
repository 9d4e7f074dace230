#pragma once

#include <cstdint>

namespace corvan {

// The receiver's 48 MHz clock. Durations fixed by the hardware are held as whole ticks and
// turned into device seconds in one place, with the same factor the report threads use, so
// a width of w ticks read from a report equals TicksToSeconds(w) bit for bit.
constexpr int64_t kTicksPerSecond = 48000000;
// Seconds per device tick: the double nearest 1/48,000,000.
constexpr double kSecondsPerTick = 2.0833333333333335e-8;
// Half a tick, added to hit times that carry the half-tick flag.
constexpr double kSecondsPerHalfTick = 1.0416666666666667e-8;

constexpr double TicksToSeconds(int64_t ticks) {
  return static_cast<double>(ticks) * kSecondsPerTick;
}

// Seconds back to ticks for comparing against tick bounds. Device times and widths are whole
// or half ticks; rounding to 1/1024 tick takes away the error of the round trip through
// seconds without moving any real width across a bound.
double SecondsToTicks(double seconds);

}  // namespace corvan
