#pragma once

#include <cstdint>

namespace corvan {

// The library's host time base: seconds, as double, since start-up. The start-up unit runs
// HostClock_Init before main, which also sets the time module's base; neither is reset.
// After that the state is read-only and any thread may read the clock without a lock.

struct HostClockState {
  bool initialised = false;
  double seconds_per_tick = 0.0;
  int64_t base_tick = 0;
};
extern HostClockState host_clock_state;

// Takes the base tick and the counter period; later calls do nothing.
void HostClock_Init();
// The current counter value (Time_GetTicks).
int64_t HostClock_GetTicks();

// Seconds per counter tick: an interval of two HostClock_GetTicks values times this is
// seconds.
inline double HostClock_GetSecondsPerTick() {
  if (!host_clock_state.initialised) HostClock_Init();
  return host_clock_state.seconds_per_tick;
}

// Host seconds since start-up. One counter read, a subtraction and a multiplication.
inline double HostClock_GetSeconds() {
  const int64_t now = HostClock_GetTicks();
  return static_cast<double>(now - host_clock_state.base_tick) * host_clock_state.seconds_per_tick;
}

}  // namespace corvan
