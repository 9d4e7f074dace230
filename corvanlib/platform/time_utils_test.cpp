/*
 * Checks the time calls against the real monotonic clock and against fake sources, installed
 * through Time_SetCounterSourceForTest, whose counters the tests move by hand. Installing a source
 * clears the initialisation, so the first converting call takes the fake counter's current value
 * as its base. TearDown reinstalls the monotonic clock after each test. The date test switches TZ
 * for each case and then restores the caller's value.
 */
#include "corvanlib/platform/time_utils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace corvan {
namespace time_utils_test {

// A counter the test moves by hand.
int64_t fake_ticks = 0;
int64_t fake_frequency = 0;
int64_t fake_milliseconds = 0;

bool FakeCounter(int64_t* ticks) {
  *ticks = fake_ticks;
  return true;
}
bool FakeFrequency(int64_t* ticks_per_second) {
  *ticks_per_second = fake_frequency;
  return true;
}
bool Unavailable(int64_t*) { return false; }
int64_t FakeMilliseconds() { return fake_milliseconds; }

const TimeCounterSource kFakeCounter = {&FakeCounter, &FakeFrequency, &FakeMilliseconds};
const TimeCounterSource kNoCounter = {&Unavailable, &Unavailable, &FakeMilliseconds};

class TimeUtilsTest : public testing::Test {
 protected:
  // Null reinstalls the monotonic clock and forces the next test to initialise again.
  void TearDown() override { Time_SetCounterSourceForTest(nullptr); }
};

TEST_F(TimeUtilsTest, MonotonicCounterInNanoseconds) {
  // Runs on the real clock, whose ticks are nanoseconds.
  EXPECT_EQ(Time_GetTicksPerSecond(), 1000000000);
  const int64_t first = Time_GetTicks();
  const double first_seconds = Time_GetSeconds();
  const int64_t second = Time_GetTicks();
  const double second_seconds = Time_GetSeconds();
  EXPECT_GE(second, first);
  EXPECT_GE(second_seconds, first_seconds);
  EXPECT_GE(first_seconds, 0.0);
}

TEST_F(TimeUtilsTest, ConvertsAtTheCounterFrequency) {
  fake_frequency = 10000000;
  fake_ticks = 123456789;
  // The fakes are set before installing. Time_GetTicksPerSecond then initialises with a frequency
  // of 1e7.
  Time_SetCounterSourceForTest(&kFakeCounter);
  EXPECT_EQ(Time_GetTicksPerSecond(), 10000000);
  struct Case {
    double seconds;
    int64_t ticks;
  };
  // Truncated toward zero, in both directions.
  const Case kToTicks[] = {{0.5, 5000000}, {0.0, 0}, {1.5e-7, 1}, {-1.5e-7, -1}, {2.0, 20000000}};
  for (const Case& c : kToTicks) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(Time_SecondsToTicks(c.seconds), c.ticks);
  }
  EXPECT_DOUBLE_EQ(Time_TicksToSeconds(5000000), 0.5);
  EXPECT_DOUBLE_EQ(Time_TicksToSeconds(0), 0.0);
}

TEST_F(TimeUtilsTest, SecondsCountFromTheBase) {
  fake_frequency = 10000000;
  fake_ticks = 1000000000;
  Time_SetCounterSourceForTest(&kFakeCounter);
  // An explicit Time_Init takes the base of 1e9, so the first elapsed time is exactly zero. Adding
  // 25000000 ticks at 1e7 per second gives 2.5 seconds.
  Time_Init();
  EXPECT_EQ(Time_GetSeconds(), 0.0);
  fake_ticks += 25000000;
  EXPECT_DOUBLE_EQ(Time_GetSeconds(), 2.5);
  // Time_GetTicks returns the raw counter, not a value relative to the base.
  EXPECT_EQ(Time_GetTicks(), 1025000000);
}

TEST_F(TimeUtilsTest, NegativeTicksReadAsAHugeUnsignedCount) {
  fake_frequency = 1000000000;
  Time_SetCounterSourceForTest(&kFakeCounter);
  // -1 is read as 2^64-1 nanoseconds, which is 18446744073.709551615 seconds.
  EXPECT_DOUBLE_EQ(Time_TicksToSeconds(-1), 18446744073.709551615);
}

TEST_F(TimeUtilsTest, FallsBackToMillisecondsWithoutTheCounter) {
  fake_milliseconds = 7000;
  // Both queries fail, so the frequency falls back to 1000 and ticks come from fake_milliseconds.
  // The base of 7000 is taken on the first call below.
  Time_SetCounterSourceForTest(&kNoCounter);
  EXPECT_EQ(Time_GetTicksPerSecond(), 1000);
  EXPECT_EQ(Time_GetTicks(), 7000);
  EXPECT_EQ(Time_GetSeconds(), 0.0);
  for (int step = 1; step <= 3; ++step) {
    SCOPED_TRACE(step);
    ++fake_milliseconds;
    EXPECT_DOUBLE_EQ(Time_GetSeconds(), 0.001 * step);
  }
  EXPECT_EQ(Time_SecondsToTicks(0.5), 500);
}

TEST_F(TimeUtilsTest, UnixTimeIsTheCalendarTime) {
  const int64_t before = std::time(nullptr);
  const int64_t now = Time_GetUnixTime();
  const int64_t after = std::time(nullptr);
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

TEST_F(TimeUtilsTest, FormatsTheLocalDate) {
  const char* saved = std::getenv("TZ");
  // The value is copied, because setenv may invalidate the pointer returned by getenv.
  const std::string saved_tz = saved != nullptr ? saved : "";
  struct Case {
    const char* tz;
    int64_t time;
    const char* date;
  };
  // JST-9 is nine hours ahead, so the epoch falls on 1970-01-01 09:00, while EST5 is five hours
  // behind. 1420156800 is exactly 16437 days.
  const Case kCases[] = {
      {"UTC0", 0, "1970-01-01"},
      {"JST-9", 0, "1970-01-01"},
      {"EST5", 0, "1969-12-31"},
      {"UTC0", 1420156800, "2015-01-02"},
      {"UTC0", std::numeric_limits<int64_t>::max(), ""},  // no calendar date
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.time));
    setenv("TZ", c.tz, 1);
    // tzset makes localtime_r see the new TZ.
    tzset();
    EXPECT_EQ(Time_FormatDate(c.time), c.date);
  }
  if (saved != nullptr) {
    setenv("TZ", saved_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace time_utils_test
}  // namespace corvan
