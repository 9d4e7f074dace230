/*
 * Checks SyncIndexCounter on hand-set counters: the unset state, rounding elapsed periods to the
 * nearest sync, and Advance moving only forward. Times are seconds and rates are syncs per second.
 */
#include "corvanlib/sync/sync_index_counter.h"

#include <gtest/gtest.h>

namespace corvan {
namespace sync_index_counter_test {

TEST(SyncIndexCounter, UnsetCounterReadsZeroAndStartsThere) {
  SyncIndexCounter counter;
  counter.rate = 120.0;
  EXPECT_EQ(counter.IndexAt(5.0), 0);
  // An unset counter reads 0, and 0 exceeds the unset -1, so Advance takes index 0 at time 5.0.
  counter.Advance(5.0);
  EXPECT_EQ(counter.index, 0);
  EXPECT_EQ(counter.refTime, 5.0);
}

TEST(SyncIndexCounter, CountsPeriodsFromTheReference) {
  SyncIndexCounter counter;
  counter.index = 10;
  counter.refTime = 2.0;
  counter.rate = 120.0;
  struct Case {
    const char* name;
    double t;
    int32_t index;
  };
  // At 120 syncs per second, 4.3 periods round to 4, giving 14, and -2.5 rounds away from zero to
  // -3, giving 7.
  const Case kCases[] = {
      {"reference", 2.0, 10},
      {"four periods on, a little late", 2.0 + 4.3 / 120.0, 14},
      {"a half period rounds away from zero", 2.0 + 2.5 / 120.0, 13},
      {"a half period back rounds away from zero", 2.0 - 2.5 / 120.0, 7},
      // 2.49999999 periods is 2.5 in single precision, so it rounds up as well.
      {"just below a half, in single precision", 2.0 + 2.49999999 / 120.0, 13},
      {"clearly below a half", 2.0 + 2.49 / 120.0, 12},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(counter.IndexAt(c.t), c.index);
  }
}

TEST(SyncIndexCounter, AdvanceMovesOnlyToALaterIndex) {
  SyncIndexCounter counter;
  counter.rate = 50.0;
  counter.Advance(1.0);
  counter.Advance(1.0 + 0.004);  // a fifth of a period: same index
  EXPECT_EQ(counter.index, 0);
  EXPECT_EQ(counter.refTime, 1.0);
  // 0.061 s at 50 per second is 3.05 periods, so index 3. Going back to 1.0 gives -3.05, index 0,
  // which is not later.
  counter.Advance(1.0 + 0.061);  // three periods and a bit
  EXPECT_EQ(counter.index, 3);
  EXPECT_EQ(counter.refTime, 1.061);
  counter.Advance(1.0);  // back in time: no change
  EXPECT_EQ(counter.index, 3);
  EXPECT_EQ(counter.refTime, 1.061);
}

TEST(SyncIndexCounter, AZeroRateNeverMoves) {
  SyncIndexCounter counter;
  // With the default rate 0 every time is 0 periods away, so the index stays 0 and never exceeds
  // itself.
  counter.Advance(3.0);
  counter.Advance(300.0);
  EXPECT_EQ(counter.index, 0);
  EXPECT_EQ(counter.refTime, 3.0);
}

}  // namespace sync_index_counter_test
}  // namespace corvan
