#pragma once

#include <cstdint>

#include "corvanlib/devices/device_clock.h"  // kSecondsPerTick, the report threads' factor

namespace corvan {

// The receiver's 48 MHz clock. Durations fixed by the hardware are held as whole ticks and
// turned into device seconds in one place, with the same factor the report threads use, so
// a width of w ticks read from a report equals TicksToSeconds(w) bit for bit.
constexpr int64_t kTicksPerSecond = 48000000;

constexpr double TicksToSeconds(int64_t ticks) {
  return static_cast<double>(ticks) * kSecondsPerTick;
}

// Seconds back to ticks for comparing against tick bounds. Device times and widths are whole
// or half ticks; rounding to 1/1024 tick takes away the error of the round trip through
// seconds without moving any real width across a bound.
double SecondsToTicks(double seconds);

}  // namespace corvan
