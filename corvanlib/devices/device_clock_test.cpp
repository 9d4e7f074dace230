/*
 * Tests DeviceClock's tick extension at counter boundaries, its starting state, the offset
 * filter's gains and restart thresholds, and how CopyStateFrom and ResetOffset carry the state.
 * The boundary cases first drive a fresh clock to a chosen last tick with SetTick.
 */
#include "corvanlib/devices/device_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace corvan {
namespace device_clock_test {

// Equal to a fresh clock's starting tick.
constexpr int64_t kStart = int64_t{1} << 32;

// Moves a fresh clock to `tick` with 32-bit values, which always store.
void SetTick(DeviceClock* clock, int64_t tick) {
  // Steps there in moves of less than half the 32-bit range.
  int64_t at = clock->Tick();
  // Each step is at most 2^30, under the 2^31 half range, so Extend places the truncated value
  // exactly at at + step. Example: going from kStart to 2^33 - 16 takes three steps of 2^30 and
  // one of 2^30 - 16.
  while (at != tick) {
    const int64_t step =
        std::max<int64_t>(-(int64_t{1} << 30), std::min<int64_t>(int64_t{1} << 30, tick - at));
    at = clock->Extend(static_cast<uint32_t>(at + step), 32);
  }
}

TEST(DeviceClock, ExtendsCountersAtTheirBoundaries) {
  struct Case {
    const char* name;
    int64_t last;
    uint32_t value;
    int bits;
    int64_t result;
    int64_t stored;
  };
  const int64_t k24 = int64_t{1} << 24;
  const int64_t k28 = int64_t{1} << 28;
  // result is what Extend returns and stored is Tick() afterwards. Example: 0xFFFFFF at kStart
  // gives kStart + 2^24 - 1, which is more than half ahead, so the range is subtracted. That
  // yields kStart - 1, which is not newer and is not stored.
  const Case kCases[] = {
      {"32-bit counter wraps forward", (int64_t{1} << 33) - 16, 16, 32, (int64_t{1} << 33) + 16,
       (int64_t{1} << 33) + 16},
      {"32-bit value behind is stored anyway", kStart + 1000, static_cast<uint32_t>(10), 32,
       kStart + 10, kStart + 10},
      {"24-bit value just behind stays behind", kStart, 0xFFFFFF, 24, kStart - 1, kStart},
      {"24-bit value ahead is stored", kStart, 5, 24, kStart + 5, kStart + 5},
      {"24-bit counter wraps forward", kStart + k24 - 2, 3, 24, kStart + k24 + 3, kStart + k24 + 3},
      {"24-bit bits above the width are ignored", kStart, 0xAB000007u, 24, kStart + 7, kStart + 7},
      {"28-bit exactly half ahead is ahead", kStart, static_cast<uint32_t>(k28 / 2), 28,
       kStart + k28 / 2, kStart + k28 / 2},
      {"28-bit one past half ahead is behind", kStart, static_cast<uint32_t>(k28 / 2 + 1), 28,
       kStart + k28 / 2 + 1 - k28, kStart},
      {"28-bit exactly half behind is behind", kStart + k28 / 2, 0, 28, kStart, kStart + k28 / 2},
      {"28-bit equal value is not newer", kStart + 77, 77, 28, kStart + 77, kStart + 77},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh clock per case, so no case inherits another's tick.
    DeviceClock clock;
    SetTick(&clock, c.last);
    ASSERT_EQ(clock.Tick(), c.last);
    EXPECT_EQ(clock.Extend(c.value, c.bits), c.result);
    EXPECT_EQ(clock.Tick(), c.stored);
  }
}

TEST(DeviceClock, StartsAtTwoToThe32) {
  DeviceClock clock;
  EXPECT_EQ(clock.Tick(), kStart);
  EXPECT_EQ(clock.Offset(), 0.0);
  EXPECT_DOUBLE_EQ(kSecondsPerTick, 1.0 / 48e6);
}

TEST(DeviceClock, FiltersTheOffsetTowardTheEarliestArrivals) {
  // Each step: host and device seconds fed in, and the offset expected after it.
  struct Step {
    double host;
    double device;
    double offset;
  };
  struct Case {
    const char* name;
    Step steps[3];
    int count;
  };
  // Example: 10.1 - 2.56 gives a sample of 7.54 and an error of 0.04, and 0.04 × 0.0025 = 0.0001.
  // A gap of exactly 0.5 s is not above the limit, so it filters. In the last case the first
  // sample sets 0, the second restarts at 0.01, and the third has zero error and stays.
  const Case kCases[] = {
      {"first sample sets it exactly", {{10.0, 2.5, 7.5}}, 1},
      {"0.04 s late moves it by 0.0001 s", {{10.0, 2.5, 7.5}, {10.1, 2.56, 7.5001}}, 2},
      {"0.04 s early moves it by 0.001 s", {{10.0, 2.5, 7.5}, {10.1, 2.64, 7.499}}, 2},
      {"0.06 s late restarts it", {{10.0, 2.5, 7.5}, {10.1, 2.54, 7.56}}, 2},
      {"0.06 s early restarts it", {{10.0, 2.5, 7.5}, {10.1, 2.66, 7.44}}, 2},
      {"0.049 s late is filtered", {{10.0, 2.5, 7.5}, {10.1, 2.551, 7.5 + 0.049 * 0.0025}}, 2},
      {"0.5 s gap is filtered", {{10.0, 2.5, 7.5}, {10.5, 2.96, 7.5001}}, 2},
      {"0.51 s gap restarts it", {{10.0, 2.5, 7.5}, {10.51, 2.97, 7.54}}, 2},
      {"an offset of exactly 0 restarts it",
       {{3.0, 3.0, 0.0}, {3.1, 3.09, 0.01}, {3.2, 3.19, 0.01}},
       3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DeviceClock clock;
    for (int i = 0; i < c.count; ++i) {
      clock.UpdateOffset(c.steps[i].host, c.steps[i].device);
      // The tolerance absorbs rounding in the subtractions of inexact decimals.
      EXPECT_NEAR(clock.Offset(), c.steps[i].offset, 1e-12) << "step " << i;
    }
  }
}

TEST(DeviceClock, ResetAndCopyCarryTheState) {
  DeviceClock source;
  // From kStart, the 32-bit value 0x1234 lands at kStart + 0x1234, which is newer and is stored.
  source.Extend(0x1234, 32);
  source.UpdateOffset(5.0, 1.0);
  DeviceClock copy;
  copy.CopyStateFrom(source);
  EXPECT_EQ(copy.Tick(), source.Tick());
  EXPECT_EQ(copy.Offset(), 4.0);
  // The copy also carries the last sample time: a sample 0.1 s on is filtered, not restarted.
  copy.UpdateOffset(5.1, 1.06);
  EXPECT_NEAR(copy.Offset(), 4.0 + 0.04 * 0.0025, 1e-12);
  source.ResetOffset();
  EXPECT_EQ(source.Offset(), 0.0);
  // ResetOffset forgets only the offset; the tick stays as the copy has it.
  EXPECT_EQ(source.Tick(), copy.Tick());
}

}  // namespace device_clock_test
}  // namespace corvan
