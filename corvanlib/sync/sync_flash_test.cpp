/*
 * Checks SyncFlash construction and Merge with pulses given in device ticks. Each case merges its
 * pulses in order into an empty flash, then compares both clusters field by field, the width in
 * ticks and the pulse count. Cluster bounds can be compared exactly because Merge only passes its
 * inputs through min and max. The width is a difference of converted seconds, so it is compared
 * within a thousandth of a tick.
 */
#include "corvanlib/sync/sync_flash.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "corvanlib/records/device_ticks.h"

namespace corvan {
namespace sync_flash_test {

double Sec(int64_t ticks) { return TicksToSeconds(ticks); }

struct Cluster {
  int32_t count;
  int64_t start, end;  // ticks
};

// An absent secondary is expected as count 0 with bounds of 0 ticks, which Sec maps to 0.0.
void ExpectClusters(const SyncFlash& flash, Cluster primary, Cluster secondary) {
  EXPECT_EQ(flash.primaryCount, primary.count);
  EXPECT_EQ(flash.primaryStart, Sec(primary.start));
  EXPECT_EQ(flash.primaryEnd, Sec(primary.end));
  EXPECT_EQ(flash.secondaryCount, secondary.count);
  EXPECT_EQ(flash.secondaryStart, Sec(secondary.start));
  EXPECT_EQ(flash.secondaryEnd, Sec(secondary.end));
}

// Pulses in ticks, merged in order into an empty flash.
SyncFlash Merged(const std::vector<std::pair<int64_t, int64_t>>& pulses) {
  SyncFlash flash;
  for (const auto& pulse : pulses) flash.Merge(Sec(pulse.first), Sec(pulse.second));
  return flash;
}

TEST(SyncFlash, NewAndEmptyFlashes) {
  const SyncFlash empty;
  EXPECT_TRUE(empty.Empty());
  EXPECT_EQ(empty.Width(), 0.0);
  const SyncFlash one(Sec(1000), Sec(4000));
  ExpectClusters(one, {1, 1000, 4000}, {0, 0, 0});
  EXPECT_EQ(one.Width(), Sec(4000) - Sec(1000));
  EXPECT_EQ(one.Time(), Sec(1000));
}

TEST(SyncFlash, MergesPulsesIntoTwoClusters) {
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> pulses;
    Cluster primary, secondary;
    int64_t width;
  };
  // In the two eviction cases the 40-tick cluster loses to the 100-tick one. In the first, the
  // secondary [3000, 3040] goes. In the second, the primary [1000, 1040] goes, and the newcomer at
  // 5000 then swaps behind [3000, 3100], which gives a width of 5000 - 3000 = 2000. In the
  // bridging case [1020, 4520] first widens the primary to [1000, 4520], which then meets [4500,
  // 4540] and folds it in.
  const Case kCases[] = {
      {"two sensors 40 ticks apart",
       {{1000, 4000}, {1040, 4040}},
       {2, 1000, 4040},
       {0, 0, 0},
       3040},
      {"touching ends overlap", {{1000, 1040}, {1040, 1080}}, {2, 1000, 1080}, {0, 0, 0}, 80},
      {"edge pulses 3500 apart",
       {{1000, 1040}, {4500, 4540}},
       {1, 1000, 1040},
       {1, 4500, 4540},
       3500},
      {"second edge seen by two sensors",
       {{1000, 1040}, {4500, 4540}, {4510, 4560}},
       {1, 1000, 1040},
       {2, 4500, 4560},
       3500},
      {"a long pulse bridges the clusters",
       {{1000, 1040}, {4500, 4540}, {1020, 4520}},
       {3, 1000, 4540},
       {0, 0, 0},
       3540},
      {"a secondary growing into the primary folds in",
       {{1000, 1100}, {1200, 1300}, {1050, 1250}},
       {3, 1000, 1300},
       {0, 0, 0},
       300},
      {"a third cluster replaces the shorter secondary",
       {{1000, 1100}, {3000, 3040}, {5000, 5060}},
       {1, 1000, 1100},
       {1, 5000, 5060},
       4000},
      {"a third cluster replaces the shorter primary",
       {{1000, 1040}, {3000, 3100}, {5000, 5060}},
       {1, 3000, 3100},
       {1, 5000, 5060},
       2000},
      {"an earlier pulse becomes the primary",
       {{5000, 5040}, {1000, 1040}},
       {1, 1000, 1040},
       {1, 5000, 5040},
       4000},
      {"a replacement starting first swaps",
       {{3000, 3100}, {5000, 5040}, {1000, 1030}},
       {1, 1000, 1030},
       {1, 3000, 3100},
       2000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const SyncFlash flash = Merged(c.pulses);
    ExpectClusters(flash, c.primary, c.secondary);
    EXPECT_NEAR(SecondsToTicks(flash.Width()), static_cast<double>(c.width), 1e-3);
    EXPECT_EQ(flash.PulseCount(), c.primary.count + c.secondary.count);
  }
}

}  // namespace sync_flash_test
}  // namespace corvan
