#pragma once

#include <cstdint>
#include <string>

namespace corvan {

// Time from a high-resolution counter with a base of its own, set by Time_Init (at start-up,
// through HostClock_Init). The counter is the monotonic clock in nanoseconds; when it cannot
// be read, the milliseconds since system start with a frequency of 1000, without an error.
// After start-up the state is read-only and any thread may call these.

void Time_Init();
// The current counter value; needs no initialisation.
int64_t Time_GetTicks();
int64_t Time_GetTicksPerSecond();
// Seconds since Time_Init.
double Time_GetSeconds();
// Truncated toward zero.
int64_t Time_SecondsToTicks(double seconds);
// A negative count is read as a huge unsigned one: pass intervals.
double Time_TicksToSeconds(int64_t ticks);
// Seconds since 1970-01-01 UTC.
int64_t Time_GetUnixTime();
// The local date of `unix_seconds` as "YYYY-MM-DD"; empty when it has no calendar date.
std::string Time_FormatDate(int64_t unix_seconds);

// Where the time operations read their counter. Tests install their own to reach the
// millisecond fallback and other frequencies.
struct TimeCounterSource {
  // The high-resolution counter and its frequency; false when unavailable.
  bool (*query_counter)(int64_t* ticks);
  bool (*query_frequency)(int64_t* ticks_per_second);
  // The fallback: milliseconds since system start.
  int64_t (*tick_count_ms)();
};

// Installs `source` (null: the monotonic clock) and forgets the initialisation, so that the
// next call runs Time_Init again. For tests only: the host clock keeps the base it took from
// the previous source, and no other thread may read the time meanwhile.
void Time_SetCounterSourceForTest(const TimeCounterSource* source);

}  // namespace corvan
