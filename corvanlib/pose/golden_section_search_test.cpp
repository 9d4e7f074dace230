/*
 * Checks GoldenSectionSearch on a valley, on a cost that rises from the start and on one that
 * keeps falling, reading back the step, the best cost and the evaluation count.
 */
#include "corvanlib/pose/golden_section_search.h"

#include <cmath>

#include <gtest/gtest.h>

namespace corvan {
namespace golden_section_search_test {

TEST(GoldenSectionSearch, FindsTheMinimumOfAValley) {
  for (double minimum : {0.3, 0.55, 0.8}) {
    SCOPED_TRACE(minimum);
    int calls = 0;
    const auto cost = [&](double x) {
      ++calls;
      return (x - minimum) * (x - minimum) + 1.0;
    };
    double best = 0.0;
    int evaluations = 0;
    const double x = GoldenSectionSearch(cost, cost(0.0), &best, &evaluations);
    // The search stops once the bracket is within 1% of the probes' sizes.
    EXPECT_NEAR(x, minimum, 0.02);
    // calls also counts the test's own cost(0.0) for f0, which runs before the search starts.
    EXPECT_EQ(evaluations + 1, calls);
    EXPECT_LT(evaluations, 32);
    EXPECT_DOUBLE_EQ(best, cost(x));
  }
}

TEST(GoldenSectionSearch, ShrinksTowardZeroWhenNothingBeatsTheStart) {
  double best = 0.0;
  int evaluations = 0;
  const double x = GoldenSectionSearch([](double x) { return 1.0 + x; }, 1.0, &best, &evaluations);
  EXPECT_EQ(evaluations, 32);  // two probes and thirty steps
  EXPECT_GT(x, 0.0);
  // Every step keeps the lower part, so b shrinks by a factor of 0.618 thirty times, to about
  // 5.5e-7.
  EXPECT_LT(x, 1e-6);
  EXPECT_DOUBLE_EQ(best, 1.0 + x);
}

TEST(GoldenSectionSearch, MovesToTheFarEndOfAFallingCost) {
  double best = 0.0;
  int evaluations = 0;
  const double x = GoldenSectionSearch([](double x) { return -x; }, 0.0, &best, &evaluations);
  // f0 exceeds both probes and f1 >= f2 on each step, so a keeps moving up toward 1.
  EXPECT_GT(x, 0.97);
  EXPECT_LE(x, 1.0);
  EXPECT_LT(evaluations, 32);
}

}  // namespace golden_section_search_test
}  // namespace corvan
