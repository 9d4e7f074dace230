/*
 * Checks the host clock against its contract: it starts near zero, its tick period matches the
 * counter's, it advances at the rate of the standard monotonic clock, and an interval taken from
 * ticks agrees with one taken from seconds.
 */
#include "corvanlib/platform/host_clock.h"

#include <gtest/gtest.h>

#include <chrono>

#include "corvanlib/platform/time_utils.h"

namespace corvan {
namespace host_clock_test {

using std::chrono::duration;
using std::chrono::steady_clock;

TEST(HostClock, StartsSmallAndNonNegative) {
  const double seconds = HostClock_GetSeconds();
  EXPECT_GE(seconds, 0.0);
  // The 60-second bound holds only if this test runs within a minute of process start-up.
  EXPECT_LT(seconds, 60.0) << "counts from process start-up";
}

TEST(HostClock, TicksAtTheCounterRate) {
  EXPECT_DOUBLE_EQ(HostClock_GetSecondsPerTick(), 1.0 / Time_GetTicksPerSecond());
  // The counter runs in nanoseconds, so the period is exactly 1e-9 seconds.
  EXPECT_DOUBLE_EQ(HostClock_GetSecondsPerTick(), 1e-9);
}

// Both read the monotonic clock, so bracketing each host reading between two steady-clock
// readings bounds the host interval from both sides.
TEST(HostClock, AdvancesOneSecondPerSecond) {
  const auto before_first = steady_clock::now();
  const double first = HostClock_GetSeconds();
  const auto after_first = steady_clock::now();
  // Spins until 200 ms of steady-clock time have passed after the first reading.
  while (steady_clock::now() - after_first < std::chrono::milliseconds(200)) {
  }
  const auto before_second = steady_clock::now();
  const double second = HostClock_GetSeconds();
  const auto after_second = steady_clock::now();

  const double shortest = duration<double>(before_second - after_first).count();
  const double longest = duration<double>(after_second - before_first).count();
  // A microsecond of slack on each side allows for rounding in the two double conversions.
  EXPECT_GE(second - first, shortest - 1e-6);
  EXPECT_LE(second - first, longest + 1e-6);
}

TEST(HostClock, IntervalFromTicksMatchesSeconds) {
  const int64_t first_tick = HostClock_GetTicks();
  const double first = HostClock_GetSeconds();
  const double second = HostClock_GetSeconds();
  const int64_t second_tick = HostClock_GetTicks();
  const double by_ticks =
      static_cast<double>(second_tick - first_tick) * HostClock_GetSecondsPerTick();
  // The two tick reads bracket both seconds reads, so the tick interval can only be as long or
  // longer.
  EXPECT_GE(by_ticks, second - first);
  EXPECT_GE(second, first);
}

}  // namespace host_clock_test
}  // namespace corvan
