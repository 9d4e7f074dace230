/*
 * Checks that Mean and PartsPerMillion give 0 rather than NaN for empty, equal and negative-mean
 * statistics, and the expected spread otherwise.
 */
#include "corvanlib/sync/running_statistics.h"

#include <gtest/gtest.h>

#include <cmath>

#include "corvanlib/records/device_ticks.h"

namespace corvan {
namespace running_statistics_test {

TEST(RunningStatistics, MeanAndSpreadNeverNan) {
  RunningStatistics empty;
  EXPECT_EQ(empty.Mean(), 0.0);
  EXPECT_EQ(empty.PartsPerMillion(), 0.0);
  // Three equal periods of 1/60 s: the sums round to a variance just below 0.
  RunningStatistics equal;
  for (int i = 0; i < 3; ++i) equal.Add(TicksToSeconds(800000));
  ASSERT_LT(equal.sumOfSquares - equal.sum * equal.sum / equal.count, 0.0);
  EXPECT_EQ(equal.PartsPerMillion(), 0.0);
  RunningStatistics spread;
  for (double value : {1.0, 2.0, 3.0}) spread.Add(value);
  EXPECT_EQ(spread.Mean(), 2.0);
  // For 1, 2, 3 the variance is 14/3 - 4 = 2/3 and the mean 2, so about 408248 parts per million.
  EXPECT_NEAR(spread.PartsPerMillion(), std::sqrt(2.0 / 3.0) * 1e6 / 2.0, 1e-6);
  RunningStatistics negative;
  negative.Add(-1.0);
  EXPECT_EQ(negative.PartsPerMillion(), 0.0);
}

}  // namespace running_statistics_test
}  // namespace corvan
