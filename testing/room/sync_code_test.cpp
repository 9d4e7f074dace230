/*
 * Checks the sync code tables against fixed expectations: each of the eight bit combinations to
 * its code and width, the out-of-range guards giving 0, each width against the sync window, the
 * latency of each sensor type, and each sync-on-beam channel's period.
 */
#include "testing/room/sync_code.h"

#include <gtest/gtest.h>

namespace corvan {
namespace room {
namespace sync_code_test {

TEST(SyncCode, WidthsEncodeSkipDataAndAxisBits) {
  struct Case {
    bool sweeps;
    int data_bit;
    int axis_bit;
    int code;
    int64_t width_ticks;
  };
  const Case kCases[] = {
      {true, 0, 0, 0, 3000}, {true, 1, 0, 1, 4000}, {false, 0, 0, 2, 5000}, {false, 1, 0, 3, 6000},
      {true, 0, 1, 4, 3500}, {true, 1, 1, 5, 4500}, {false, 0, 1, 6, 5500}, {false, 1, 1, 7, 6500},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(SyncCode(c.sweeps, c.data_bit, c.axis_bit), c.code);
    EXPECT_EQ(SyncCodeWidthTicks(c.code), c.width_ticks);
  }
  EXPECT_EQ(SyncCodeWidthTicks(-1), 0);
  EXPECT_EQ(SyncCodeWidthTicks(8), 0);
}

TEST(SyncCode, EveryCodeWidthLiesInsideTheSyncWindow) {
  for (int code = 0; code < 8; ++code) {
    SCOPED_TRACE(code);
    // Code 0's 3000 ticks minus 300 lands exactly on the 2700 floor, so widening
    // kSyncCodeBelowTicks or lowering a width fails here.
    EXPECT_GE(SyncCodeWidthTicks(code) - kSyncCodeBelowTicks, kSyncWidthMinTicks);
    // Code 7's 6500 plus the 100 ticks above it reaches exactly the 6600 ceiling, though only the
    // bare width is checked here.
    EXPECT_LE(SyncCodeWidthTicks(code), kSyncWidthMaxTicks);
  }
}

TEST(SyncCode, LatencyFollowsTheSensorType) {
  struct Case {
    uint32_t sensor_type;
    int64_t latency_ticks;
  };
  const Case kCases[] = {{0, 0},  {3, 0},   {4, 125}, {5, 125}, {6, 125}, {7, 125}, {8, 65},
                         {9, 95}, {10, 70}, {11, 50}, {12, 0},  {256, 0}, {257, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sensor_type);
    EXPECT_EQ(SensorLatencyTicks(c.sensor_type), c.latency_ticks);
  }
}

TEST(SyncCode, SyncOnBeamChannelsHaveTheirOwnPeriods) {
  const int64_t kPeriods[] = {959000, 957000, 953000, 949000, 947000, 943000, 941000, 939000,
                              937000, 929000, 919000, 911000, 907000, 901000, 893000, 887000};
  for (int channel = 0; channel < kSobChannelCount; ++channel) {
    SCOPED_TRACE(channel);
    EXPECT_EQ(SobChannelPeriodTicks(channel), kPeriods[channel]);
  }
  EXPECT_EQ(SobChannelPeriodTicks(-1), 0);
  EXPECT_EQ(SobChannelPeriodTicks(16), 0);
}

}  // namespace sync_code_test
}  // namespace room
}  // namespace corvan
