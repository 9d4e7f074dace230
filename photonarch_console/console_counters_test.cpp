/*
 * Tests the IMU statistics summary, the sensor id mapping and the clearing of controller inputs.
 * The IMU tests cover the empty case and a stream of known intervals and norms checked against the
 * same formulas. They also check that Clear keeps the first time only until the next sample.
 * Another checks that a steady stream prints a zero sigma rather than not-a-number.
 */
#include "photonarch_console/console_counters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace corvan {
namespace console_counters_test {

TEST(ImuStatistics, BeforeAnySampleTheRateIsNotANumberAndTheRestZero) {
  const std::string text = ImuStatistics().Text();
  const std::string head = "imu 0 rate ";
  const std::string tail = "Hz interval 0.0ms sigma 0.000ms grav 0.00m/s/s sigma 0.000\n";
  // A match at position 0 checks the prefix. The rate between head and tail is 0/0, so either
  // spelling the C library uses for not-a-number is accepted.
  ASSERT_EQ(text.rfind(head, 0), 0u) << text;
  ASSERT_GE(text.size(), head.size() + tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  const std::string rate = text.substr(head.size(), text.size() - head.size() - tail.size());
  EXPECT_TRUE(rate == "nan" || rate == "-nan") << rate;
}

TEST(ImuStatistics, SummarisesRateIntervalsAndGravity) {
  // 1 kHz with every other interval 0.5 ms longer, and accelerations of norm 9.5 and 10.5.
  ImuStatistics stats;
  double time = 2.0;
  for (int i = 0; i < 11; ++i) {
    const double norm = i % 2 == 0 ? 9.5 : 10.5;
    // The x and z parts are 0.6 and 0.8 of the norm, and 0.36 + 0.64 = 1, so each norm is exactly
    // 9.5 (six even i) or 10.5 (five odd i).
    stats.Add(time, 0.6 * norm, 0.0, 0.8 * norm);
    // 0.75 ms after even samples and 1.25 ms after odd ones.
    time += i % 2 == 0 ? 0.00075 : 0.00125;
  }
  EXPECT_EQ(stats.imuSampleCount, 11);
  EXPECT_EQ(stats.imuIntervalCount, 10);
  EXPECT_EQ(stats.firstImuTime, 2.0);
  // Ten intervals over 10 ms: 1000 Hz, 1.0 ms ± 0.25 ms; gravity 109.5 / 11 with its spread.
  const double mean = (6 * 9.5 + 5 * 10.5) / 11.0;
  // Population sigma, as MeanAndSigma computes it, over six values of 9.5 and five of 10.5.
  const double sigma = std::sqrt((6 * 9.5 * 9.5 + 5 * 10.5 * 10.5) / 11.0 - mean * mean);
  char expected[200];
  // Gravity goes through the same format as Text instead of being written out, so both round
  // alike.
  std::snprintf(expected, sizeof(expected),
                "imu 10 rate 1000.0Hz interval 1.0ms sigma 0.250ms grav %0.2fm/s/s sigma %0.3f\n",
                mean, sigma);
  EXPECT_EQ(stats.Text(), expected);
}

TEST(ImuStatistics, ClearKeepsTheFirstTimeUntilTheNextSample) {
  ImuStatistics stats;
  stats.Add(3.0, 0, 0, 9.8);
  stats.Add(3.001, 0, 0, 9.8);
  stats.Clear();
  EXPECT_EQ(stats.lastImuTime, 0.0);
  EXPECT_EQ(stats.imuSampleCount, 0);
  EXPECT_EQ(stats.imuIntervalCount, 0);
  EXPECT_EQ(stats.accelNormSum, 0.0);
  EXPECT_EQ(stats.firstImuTime, 3.0);
  // This sample sees lastImuTime 0, so it becomes the first again rather than closing an interval.
  stats.Add(7.5, 0, 0, 9.8);
  EXPECT_EQ(stats.firstImuTime, 7.5);
  EXPECT_EQ(stats.imuIntervalCount, 0);  // no interval across a clear
}

TEST(ImuStatistics, ASteadyStreamPrintsNoNegativeZeroSigma) {
  // Identical values leave sums whose variance rounds below zero.
  ImuStatistics stats;
  // The same acceleration every time leaves a square sum minus squared sum over n that can round
  // below zero; the clamp in MeanAndSigma keeps sqrt from giving not-a-number.
  for (int i = 0; i < 1000; ++i) stats.Add(1.0 + i * 0.001, 0.1, 0.2, 9.79);
  const std::string text = stats.Text();
  EXPECT_EQ(text.find("nan"), std::string::npos) << text;
  EXPECT_NE(text.find("sigma 0.000\n"), std::string::npos) << text;
}

TEST(SensorCounters, IdsOutsideZeroTo31ShareTheLastEntry) {
  struct Case {
    int32_t id;
    int index;
  };
  // Both -1 and INT32_MIN turn into large unsigned values and land in entry 32.
  const Case kCases[] = {{0, 0}, {31, 31}, {32, 32}, {40, 32}, {-1, 32}, {INT32_MIN, 32}};
  for (const Case& c : kCases) EXPECT_EQ(SensorCounters::Index(c.id), c.index) << c.id;
}

TEST(ControllerInputs, ForgettingInputsKeepsTheBattery) {
  ControllerInputs inputs;
  inputs.batteryValid = true;
  inputs.batteryLevel = 0.5f;
  inputs.batteryCharging = true;
  inputs.buttonMaskT = 1;
  inputs.buttonMaskP = 2;
  inputs.buttonMaskH = 4;
  inputs.buttonMaskHSeen = true;
  inputs.lastAxisValues[3] = {0.5f};
  inputs.lastRawInput = {1, 2};
  inputs.ForgetInputs();
  EXPECT_EQ(inputs.buttonMaskT | inputs.buttonMaskP | inputs.buttonMaskH, 0u);
  EXPECT_FALSE(inputs.buttonMaskHSeen);
  EXPECT_TRUE(inputs.lastAxisValues.empty());
  EXPECT_TRUE(inputs.lastRawInput.empty());
  EXPECT_TRUE(inputs.batteryValid);
  EXPECT_EQ(inputs.batteryLevel, 0.5f);
  EXPECT_TRUE(inputs.batteryCharging);
}

}  // namespace console_counters_test
}  // namespace corvan
