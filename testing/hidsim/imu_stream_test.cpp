/*
 * Checks that a motion schedule starts only once, that its steps follow each other with
 * alternating jitter, that its last step holds, and that starting without a schedule keeps the set
 * motion.
 */
#include "testing/hidsim/imu_stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/hidsim/tick_clock.h"

namespace hidsim {
namespace imu_stream_test {

constexpr int64_t kMs = kTicksPerSecond / 1000;

// Collects everything Drain emits up to `tick`, in the order Drain emits it.
std::vector<ImuSample> DrainTo(ImuStream* stream, int64_t tick) {
  std::vector<ImuSample> samples;
  stream->Drain(tick, [&](const ImuSample& sample) { samples.push_back(sample); });
  return samples;
}

TEST(ImuStream, ScheduleStartsOnceAndHoldsItsLastStep) {
  const int64_t t0 = kTicksPerSecond;
  ImuStream stream(1000.0, {0.0, 0.0, 9.5}, {0.0, 0.0, 0.0}, t0);
  stream.SetSchedule({{0.002, {1.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, 0.0},
                      {0.003, {0.0, 2.0, 0.0}, {0.25, 0.0, 0.0}, 0.5}});

  // Until it starts, the stream keeps its set motion.
  std::vector<ImuSample> before = DrainTo(&stream, t0 + kMs);
  // At 1000 Hz from t0, only the sample at t0 + 1 ms is due, and it carries the set motion.
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].accel, (std::array<double, 3>{0.0, 0.0, 9.5}));

  const int64_t start = t0 + kMs;
  stream.StartSchedule(start);
  // The schedule has already started, so this start tick is ignored.
  stream.StartSchedule(start + 3 * kMs);  // a later open changes nothing
  const std::vector<ImuSample> samples = DrainTo(&stream, start + 7 * kMs);
  ASSERT_EQ(samples.size(), 7u);

  struct Expected {
    double accel_x;
    double accel_y;
    double gyro_x;
  };
  // The first step ends 2 ms after the start, so only the 1 ms sample uses it. From 2 ms on, the
  // second step applies with +0.5 jitter on even periods and -0.5 on odd ones: accel y is 2 ± 0.5
  // and gyro x is 0.25 ± 0.5.
  const Expected kExpected[] = {
      {1.0, 0.0, 0.0},     // 1 ms: the first step
      {0.5, 2.5, 0.75},    // 2 ms: the second step, jitter +0.5
      {-0.5, 1.5, -0.25},  // 3 ms: jitter -0.5
      {0.5, 2.5, 0.75},    // 4 ms
      {-0.5, 1.5, -0.25},  // 5 ms: past the end, the last step holds
      {0.5, 2.5, 0.75},    // 6 ms
      {-0.5, 1.5, -0.25},  // 7 ms
  };
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(samples[i].tick, start + static_cast<int64_t>(i + 1) * kMs);
    EXPECT_DOUBLE_EQ(samples[i].accel[0], kExpected[i].accel_x);
    EXPECT_DOUBLE_EQ(samples[i].accel[1], kExpected[i].accel_y);
    EXPECT_DOUBLE_EQ(samples[i].gyro[0], kExpected[i].gyro_x);
  }
}

TEST(ImuStream, WithoutAScheduleStartingChangesNothing) {
  ImuStream stream(1000.0, {0.0, 0.0, 9.5}, {0.0, 0.0, 0.0}, kTicksPerSecond);
  // With no schedule set, StartSchedule returns at once and the set motion stays.
  stream.StartSchedule(kTicksPerSecond);
  const std::vector<ImuSample> samples = DrainTo(&stream, kTicksPerSecond + 2 * kMs);
  ASSERT_EQ(samples.size(), 2u);
  for (const ImuSample& sample : samples) {
    EXPECT_EQ(sample.accel, (std::array<double, 3>{0.0, 0.0, 9.5}));
  }
}

}  // namespace imu_stream_test
}  // namespace hidsim
