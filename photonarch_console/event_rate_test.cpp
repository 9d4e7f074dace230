#include "photonarch_console/event_rate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "corvanlib/platform/host_clock.h"

namespace corvan {
namespace event_rate_test {

// Host seconds of the synthetic pushes; event times are device seconds, from 1 s on.
constexpr double kHostStart = 5000.0;

TEST(EventRateRing, PushKeepsTheNewestCapacityTimes) {
  EventRateRing ring;
  EXPECT_EQ(ring.capacity, 100u);
  EXPECT_EQ(ring.idleResetSeconds, 1000.0);
  EXPECT_FALSE(ring.active);
  for (int i = 0; i < 101; ++i) ring.Push(1.0 + i * 0.01, kHostStart + i * 0.01);
  ASSERT_EQ(ring.times.size(), 100u);
  EXPECT_DOUBLE_EQ(ring.times.front(), 1.01);
  EXPECT_DOUBLE_EQ(ring.times.back(), 2.0);
  EXPECT_TRUE(ring.active);
  EXPECT_DOUBLE_EQ(ring.lastHostTime, kHostStart + 1.0);
}

TEST(EventRateRing, PushAfterAnIdleSpellStartsAfresh) {
  EventRateRing ring;
  ring.Push(1.0, kHostStart);
  ring.Push(1.5, kHostStart + 1000.0);  // exactly the idle time: kept
  EXPECT_EQ(ring.times.size(), 2u);
  ring.Push(2.0, kHostStart + 2000.5);  // more than 1000 s after the last push
  ASSERT_EQ(ring.times.size(), 1u);
  EXPECT_EQ(ring.times.front(), 2.0);
}

TEST(GetEventRate, RatesOfSyntheticStreams) {
  struct Case {
    const char* name;
    int id;
    int events;
    double period;      // seconds between event times
    double read_after;  // host seconds from the last push to the read
    double rate;
  };
  const Case kCases[] = {
      {"id below range", -1, 0, 0.0, 0.0, -1.0},
      {"id above range", 8, 5, 0.01, 0.0, -1.0},
      {"never occurred", 3, 0, 0.0, 0.0, 0.0},
      {"a single event", 0, 1, 0.0, 0.0, 0.0},
      {"two events", 1, 2, 0.25, 0.0, 4.0},
      {"90 Hz", 7, 50, 1.0 / 90.0, 10.0, 90.0},
      {"idle for more than 1000 s", 4, 20, 0.01, 1000.5, 0.0},
      // Events that all carry one time: no interval to measure.
      {"a period of 0", 5, 10, 0.0, 0.0, 0.0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CEventRates rates;
    double host = kHostStart;
    for (int i = 0; i < c.events; ++i) {
      rates.Push(c.id, 1.0 + i * c.period, host);
      host += 0.001;
    }
    EXPECT_NEAR(rates.Rate(c.id, host + c.read_after), c.rate, 1e-9 * std::fabs(c.rate));
  }
}

TEST(GetEventRate, WindowDropsTheOldestEvent) {
  CEventRates rates;
  rates.Push(6, 1.0, kHostStart);  // 1 s before the rest: only counted with 101 slots
  for (int i = 0; i < 100; ++i) rates.Push(6, 2.0 + i * 0.01, kHostStart + 1.0);
  EXPECT_NEAR(rates.Rate(6, kHostStart + 1.0), 99.0 / 0.99, 1e-9);
}

TEST(GetEventRate, IdleRingIsEmptiedByTheRead) {
  CEventRates rates;
  rates.Push(4, 1.0, kHostStart);
  rates.Push(4, 1.1, kHostStart);
  EXPECT_NEAR(rates.Rate(4, kHostStart + 1000.0), 10.0, 1e-9);  // not yet idle
  EXPECT_EQ(rates.Rate(4, kHostStart + 1000.25), 0.0);
  const EventRateRing ring = rates.Ring(4);
  EXPECT_TRUE(ring.times.empty());
  EXPECT_FALSE(ring.active);
  // Pushes start a new window.
  rates.Push(4, 50.0, kHostStart + 1001.0);
  rates.Push(4, 50.5, kHostStart + 1001.0);
  EXPECT_NEAR(rates.Rate(4, kHostStart + 1001.0), 2.0, 1e-9);
}

TEST(GetEventRate, PushesOutsideTheRingsAreIgnored) {
  CEventRates rates;
  rates.Push(8, 1.0, kHostStart);
  rates.Push(-3, 1.0, kHostStart);
  for (int id = 0; id < CEventRates::kRingCount; ++id) {
    EXPECT_FALSE(rates.Ring(id).active);
    EXPECT_EQ(rates.Rate(id, kHostStart), 0.0);
  }
}

TEST(GetEventRate, ReadsTheHostClock) {
  CEventRates rates;
  rates.Push(0, 1.0);  // pushed at the host clock's now
  rates.Push(0, 1.5);
  EXPECT_NEAR(GetEventRate(&rates, 0), 2.0, 1e-9);
  EXPECT_EQ(GetEventRate(&rates, 8), -1.0);
}

// The device thread pushes while the main thread reads: every read sees a whole ring.
TEST(GetEventRate, PushAndReadFromTwoThreads) {
  CEventRates rates;
  constexpr int kPushes = 20000;
  std::atomic<bool> done{false};
  std::thread device([&] {
    for (int i = 0; i < kPushes; ++i) rates.Push(i % 2, 1.0 + i * 0.001);
    done.store(true);
  });
  int reads = 0;
  while (!done.load() || reads == 0) {
    for (int id = 0; id < 2; ++id) {
      const double rate = GetEventRate(&rates, id);
      // Each ring holds every other event, 2 ms apart: 500 Hz once it has two.
      if (rate != 0.0) {
        EXPECT_NEAR(rate, 500.0, 1e-6);
      }
    }
    ++reads;
  }
  device.join();
  EXPECT_NEAR(GetEventRate(&rates, 1), 500.0, 1e-6);
  EXPECT_EQ(rates.Ring(1).times.size(), 100u);
}

}  // namespace event_rate_test
}  // namespace corvan
