/*
 * Keeps a tick counter, its frequency and a base tick, and converts between ticks and seconds.
 * Time_Init asks the installed counter source for its frequency, derives the seconds per tick from
 * it, and records the current tick as the base that Time_GetSeconds counts from. The conversion
 * and elapsed-time calls run Time_Init on first use, but Time_GetTicks and the calendar calls need
 * no initialisation. Time_SetCounterSourceForTest swaps the source and clears the initialised
 * flag, so the next converting call starts again from a new base.
 */
#include "corvanlib/platform/time_utils.h"

#include <time.h>

#include <ctime>

namespace corvan {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr int64_t kFallbackFrequency = 1000;

bool QueryMonotonic(int64_t* ticks) {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return false;
  *ticks = static_cast<int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
  return true;
}

bool QueryMonotonicFrequency(int64_t* ticks_per_second) {
  timespec resolution;
  // The resolution is only used to check that the clock can be read; the frequency is always
  // reported as 1e9, because QueryMonotonic counts in nanoseconds.
  if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0) return false;
  *ticks_per_second = kNanosecondsPerSecond;
  return true;
}

int64_t BootMilliseconds() {
  timespec now;
  // Zero on failure. Otherwise, for example, tv_sec 7 and tv_nsec 500000000 give 7500.
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

const TimeCounterSource kMonotonicSource = {&QueryMonotonic, &QueryMonotonicFrequency,
                                            &BootMilliseconds};

const TimeCounterSource* source = &kMonotonicSource;

// Written once during start-up, before any other thread exists; read-only afterwards.
bool initialised = false;
int64_t frequency = kFallbackFrequency;
double seconds_per_tick = 1.0 / kFallbackFrequency;
int64_t base = 0;

void EnsureInitialised() {
  if (!initialised) Time_Init();
}

}  // namespace

void Time_Init() {
  initialised = true;
  // A source whose frequency query fails gets 1000 per second, which matches the millisecond
  // fallback.
  if (!source->query_frequency(&frequency)) frequency = kFallbackFrequency;
  // For example, a frequency of 1e9 gives 1e-9 seconds per tick.
  seconds_per_tick = 1.0 / static_cast<double>(static_cast<uint64_t>(frequency));
  base = Time_GetTicks();
}

int64_t Time_GetTicks() {
  int64_t ticks;
  if (source->query_counter(&ticks)) return ticks;
  return source->tick_count_ms();
}

int64_t Time_GetTicksPerSecond() {
  EnsureInitialised();
  return frequency;
}

double Time_GetSeconds() {
  EnsureInitialised();
  // The difference is cast to unsigned, so a tick read before the base shows up as a huge elapsed
  // time. For example, base 1000000000, now 1025000000 and 1e7 ticks per second give 2.5 seconds.
  const uint64_t elapsed = static_cast<uint64_t>(Time_GetTicks() - base);
  return static_cast<double>(elapsed) * seconds_per_tick;
}

int64_t Time_SecondsToTicks(double seconds) {
  EnsureInitialised();
  return static_cast<int64_t>(static_cast<double>(frequency) * seconds);
}

double Time_TicksToSeconds(int64_t ticks) {
  EnsureInitialised();
  return static_cast<double>(static_cast<uint64_t>(ticks)) * seconds_per_tick;
}

int64_t Time_GetUnixTime() { return static_cast<int64_t>(std::time(nullptr)); }

std::string Time_FormatDate(int64_t unix_seconds) {
  const time_t when = static_cast<time_t>(unix_seconds);
  tm local;
  if (localtime_r(&when, &local) == nullptr) return std::string();
  char text[20];
  // Twenty bytes hold "YYYY-MM-DD" and its terminator. strftime returns 0 when the text does not
  // fit.
  if (strftime(text, sizeof(text), "%Y-%m-%d", &local) == 0) return std::string();
  return text;
}

void Time_SetCounterSourceForTest(const TimeCounterSource* counter_source) {
  source = counter_source != nullptr ? counter_source : &kMonotonicSource;
  initialised = false;
}

}  // namespace corvan
