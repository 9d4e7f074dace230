/*
 * Keeps one shared clock state, set up lazily by the first tick read, that records the tick period
 * in seconds and a base tick.
 */
#include "corvanlib/platform/host_clock.h"

#include "corvanlib/platform/time_utils.h"

namespace corvan {

HostClockState host_clock_state;

void HostClock_Init() {
  if (host_clock_state.initialised) return;
  host_clock_state.initialised = true;
  host_clock_state.seconds_per_tick = 1.0 / static_cast<double>(Time_GetTicksPerSecond());
  host_clock_state.base_tick = Time_GetTicks();
}

int64_t HostClock_GetTicks() {
  if (!host_clock_state.initialised) HostClock_Init();
  // These are raw ticks, not offset by base_tick.
  return Time_GetTicks();
}

}  // namespace corvan
