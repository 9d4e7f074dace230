/*
 * Tests the bounded pulse log and the grouping of pulses into flashes. The fixture holds one log
 * per sensor and a latency object, and it takes every time in ticks, converting to seconds before
 * each call. The cases cover trimming at the limit, the closed start range, the 4-tick join rule
 * with widening, absorption of pulses starting inside a flash, window edges and latency-aware
 * width decoding.
 */
#include "corvanlib/sync/tdm_pulse_groups.h"

#include <gtest/gtest.h>

#include <vector>

#include "corvanlib/records/device_ticks.h"

namespace corvan {
namespace tdm_pulse_groups_test {

// A large base time keeps starts such as kT - 10 positive.
constexpr int64_t kT = 96000000;  // 2 s
double Sec(int64_t ticks) { return TicksToSeconds(ticks); }

TEST(SensorPulseLog, TrimsItsOldestHalfAtTheLimit) {
  SensorPulseLog log;
  // 255 appends stay below the limit. The 256th reaches it and drops starts 0..127, leaving
  // 128..255.
  for (int i = 0; i < 255; ++i) log.Append(i, i + 0.5);
  EXPECT_EQ(log.starts.size(), 255u);
  log.Append(255, 255.5);
  ASSERT_EQ(log.starts.size(), 128u);
  ASSERT_EQ(log.ends.size(), 128u);
  EXPECT_EQ(log.starts.front(), 128.0);
  EXPECT_EQ(log.ends.back(), 255.5);
}

TEST(SensorPulseLog, FindsStartsWithinTheClosedRange) {
  SensorPulseLog log;
  for (int i = 0; i < 10; ++i) log.Append(i, i + 0.5);
  // Starts are 0..9. [3, 6] covers indices 3 to 6 with the end at 7. [2.5, 2.9] holds no start and
  // gives the empty {3, 3}, and a range past both ends gives all ten.
  EXPECT_EQ(log.StartingIn(3.0, 6.0), std::make_pair(size_t{3}, size_t{7}));
  EXPECT_EQ(log.StartingIn(2.5, 2.9), std::make_pair(size_t{3}, size_t{3}));
  EXPECT_EQ(log.StartingIn(-5.0, 100.0), std::make_pair(size_t{0}, size_t{10}));
}

class PulseGroupsTest : public ::testing::Test {
 protected:
  void Add(uint32_t sensor, int64_t start, int64_t width) {
    logs_[sensor].Append(Sec(start), Sec(start + width));
  }
  std::vector<SyncPulseGroup> Collect(int64_t from, int64_t to) {
    return CollectPulseGroups(logs_, Sec(from), Sec(to), latency_);
  }

  SensorPulseLog logs_[kTdmSensorCount];
  // Built with sensor type 0. Type 5 is set later for the 125-tick latency case.
  SensorLatency latency_{0};
};

TEST_F(PulseGroupsTest, PulsesWithinFourTicksFormOneGroup) {
  Add(0, kT, 4000);
  Add(3, kT + 3, 3999);  // start 3 ticks later, end 2 later: joins
  // Against the group (start kT, end kT + 4002), the differences are 2 and 1 ticks, so it joins.
  // The group then spans kT - 2 to kT + 4002, a width of 4004 ticks.
  Add(7, kT - 2, 4003);  // joins, widening the group both ways
  Add(9, kT + 100000, 3500);
  const std::vector<SyncPulseGroup> groups = Collect(kT - 10, kT + 200000);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].start, Sec(kT - 2));
  EXPECT_EQ(groups[0].end, Sec(kT + 4002));
  EXPECT_EQ(groups[0].sensorMask, (1u << 0) | (1u << 3) | (1u << 7));
  EXPECT_EQ(groups[0].overlapMask, 0u);
  EXPECT_EQ(groups[0].info.status, kSyncPulseDecoded);  // 4004 ticks: code 1
  EXPECT_EQ(groups[0].info.dataBit, 1);
  EXPECT_EQ(groups[0].info.axis, 0);
  EXPECT_EQ(groups[1].sensorMask, 1u << 9);
  EXPECT_EQ(groups[1].info.axis, 1);  // 3500 ticks: code 4
}

TEST_F(PulseGroupsTest, FourTicksApartIsTooFarButAnOverlapIsAbsorbed) {
  Add(1, kT, 3000);
  // A start difference of exactly 4 ticks fails the strict check, so this pulse forms its own
  // group. It starts inside [kT, kT + 3000], so it is later absorbed.
  Add(2, kT + 4, 3000);   // not within 4 ticks: a group of its own, then absorbed
  Add(5, kT + 1000, 40);  // a short pulse inside the flash: absorbed as well
  // kT + 3100 lies past the flash end kT + 3000, and its 40-tick width decodes as too narrow.
  Add(6, kT + 3100, 40);  // starts after the flash: stays
  const std::vector<SyncPulseGroup> groups = Collect(kT, kT + 5000);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].start, Sec(kT));
  EXPECT_EQ(groups[0].end, Sec(kT + 3000));  // absorbing does not widen the group
  EXPECT_EQ(groups[0].sensorMask, 1u << 1);
  EXPECT_EQ(groups[0].overlapMask, (1u << 2) | (1u << 5));
  EXPECT_EQ(groups[1].sensorMask, 1u << 6);
  EXPECT_EQ(groups[1].info.status, kSyncPulseTooNarrow);
  EXPECT_EQ(groups[1].info.axis, -1);
}

TEST_F(PulseGroupsTest, OnlyStartsInsideTheWindowCountAndWidthsUseTheLatency) {
  latency_.SetSensorType(5);  // 125 ticks
  // kT - 1 falls before the window and kT + 50001 after it. kT and kT + 50000 sit on its two edges
  // and are kept.
  Add(0, kT - 1, 3125);
  Add(1, kT, 3125);
  Add(2, kT + 50000, 3125);
  Add(3, kT + 50001, 3125);
  const std::vector<SyncPulseGroup> groups = Collect(kT, kT + 50000);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].sensorMask, 1u << 1);
  EXPECT_EQ(groups[1].sensorMask, 1u << 2);
  EXPECT_EQ(groups[0].info.status, kSyncPulseDecoded);
  EXPECT_EQ(groups[0].info.nominalWidth, Sec(3125));
}

}  // namespace tdm_pulse_groups_test
}  // namespace corvan
