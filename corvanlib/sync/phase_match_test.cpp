/*
 * Tests NearestPhase and PhaseMatch on a grid of 800000-tick periods, writing every time in ticks
 * through Sec and reading results back with SecondsToTicks, so cases sit exactly on the
 * half-period and tolerance bounds.
 */
#include "corvanlib/sync/phase_match.h"

#include <gtest/gtest.h>

#include <cmath>

#include "corvanlib/records/device_ticks.h"

namespace corvan {
namespace phase_match_test {

constexpr int64_t kPeriodTicks = 800000;  // 1/60 s
double Sec(double ticks) { return ticks * kSecondsPerTick; }

TEST(NearestPhase, IsTheMemberOfAsGridWithinHalfAPeriodOfB) {
  struct Case {
    const char* name;
    double a_ticks, b_ticks, nearest_ticks;
  };
  const double b = 100.0 * kPeriodTicks;  // 100/60 s
  // Half a period is 400000 ticks: the range around b is closed below and open above, so a at b -
  // 400000 stays while a at b + 400000 moves one period down.
  const Case kCases[] = {
      {"a equals b", b, b, b},
      {"a a few periods before b", b - 3 * kPeriodTicks + 10, b, b + 10},
      {"a a few periods after b", b + 5 * kPeriodTicks - 10, b, b - 10},
      {"a just under half a period after", b + 399999, b, b + 399999},
      {"half a period below b is in range", b - 400000, b, b - 400000},
      {"half a period above b is not", b + 400000, b, b - 400000},
      {"a one period plus 7990 ticks before", b - kPeriodTicks - 7990, b, b - 7990},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const double nearest = NearestPhase(Sec(c.a_ticks), Sec(c.b_ticks), Sec(kPeriodTicks));
    EXPECT_NEAR(SecondsToTicks(nearest), c.nearest_ticks, 1e-3);
  }
}

TEST(PhaseMatch, MatchesWithinToleranceOfAnyWholePeriod) {
  struct Case {
    const char* name;
    double a_minus_b_ticks;
    bool match, exact;
  };
  // The tolerance is 3333 ticks and exclusive, so 3332 away matches and 3333 does not, whether
  // directly or after whole periods.
  const Case kCases[] = {
      {"same time", 0, true, true},
      {"just inside, direct", 3332, true, true},
      {"at the tolerance, direct", -3333, false, false},
      {"two periods later, inside", 2 * kPeriodTicks + 3332, true, false},
      {"one period earlier, inside", -kPeriodTicks - 3332, true, false},
      {"one period earlier, at the tolerance", -kPeriodTicks + 3333, false, false},
      {"half a period off", 7 * kPeriodTicks + 400000, false, false},
  };
  const double b = Sec(90.0 * kPeriodTicks + 123);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Seeded with the opposite of the expected flag, so passing shows PhaseMatch wrote it.
    bool exact = !c.exact;
    EXPECT_EQ(PhaseMatch(&exact, b + Sec(c.a_minus_b_ticks), b, Sec(kPeriodTicks), Sec(3333)),
              c.match);
    EXPECT_EQ(exact, c.exact);
    EXPECT_EQ(PhaseMatch(nullptr, b + Sec(c.a_minus_b_ticks), b, Sec(kPeriodTicks), Sec(3333)),
              c.match);
  }
}

}  // namespace phase_match_test
}  // namespace corvan
