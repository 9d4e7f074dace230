/*
 * Tests the lock and condition-variable wrappers from several threads. Whether a section is held
 * is probed from a fresh thread, since the owning thread could always re-enter its own re-entrant
 * lock. Waits on other threads are bounded so a hang fails the test instead of stalling it.
 */
#include "corvanlib/platform/sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/support/wait_until.h"

namespace corvan {
namespace sync_test {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Bound for every wait on another thread; generous for sanitizer builds.
constexpr auto kWaitLimit = std::chrono::seconds(20);

// Whether another thread can take `section` right now.
bool OtherThreadCanEnter(CCriticalSection* section) {
  // std::launch::async forces a new thread; with the default policy the probe could run on the
  // caller's thread, where try_lock on a section it already holds succeeds.
  return std::async(std::launch::async,
                    [section] {
                      if (!section->try_lock()) return false;
                      section->unlock();
                      return true;
                    })
      .get();
}

TEST(CriticalSection, InitCallsReturnTheirArgument) {
  CCriticalSection section;
  CConditionVariable variable;
  EXPECT_EQ(Sync_InitCriticalSection(&section), &section);
  EXPECT_EQ(Sync_InitCriticalSectionWithSpin(&section), &section);
  EXPECT_EQ(Sync_InitConditionVariable(&variable), &variable);
  Sync_DeleteCriticalSection(&section);
}

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
  CCriticalSection section;
  Sync_Enter(&section);
  // The second Enter by the same thread must return instead of deadlocking.
  Sync_Enter(&section);
  EXPECT_FALSE(OtherThreadCanEnter(&section));
  Sync_Leave(&section);
  EXPECT_FALSE(OtherThreadCanEnter(&section)) << "still held once";
  Sync_Leave(&section);
  EXPECT_TRUE(OtherThreadCanEnter(&section));
}

TEST(CriticalSection, GuardsHoldForTheirScope) {
  CCriticalSection section;
  {
    CScopedLock lock(&section);
    EXPECT_FALSE(OtherThreadCanEnter(&section));
  }
  EXPECT_TRUE(OtherThreadCanEnter(&section));
  {
    // std::lock_guard takes the section directly because it has lock and unlock.
    std::lock_guard<CCriticalSection> lock(section);
    EXPECT_FALSE(OtherThreadCanEnter(&section));
  }
  EXPECT_TRUE(OtherThreadCanEnter(&section));
}

TEST(CriticalSection, SerialisesCounterUpdates) {
  CCriticalSection section;
  long counter = 0;
  constexpr int kThreads = 4;
  constexpr int kIncrements = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kIncrements; ++i) {
        CScopedLock lock(&section);
        ++counter;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Four threads of 20000 increments give 80000 only when no update is lost.
  EXPECT_EQ(counter, long{kThreads} * kIncrements);
}

TEST(ConditionVariable, TimesOutWithTheSectionHeldAgain) {
  CCriticalSection section;
  CConditionVariable variable;
  Sync_Enter(&section);
  const auto start = steady_clock::now();
  EXPECT_FALSE(Sync_SleepConditionVariable(&variable, &section, 50));
  // The time-out must not return before 50 ms have passed on the steady clock.
  EXPECT_GE(steady_clock::now() - start, milliseconds(50));
  // After the time-out the waiting thread owns the section again.
  EXPECT_FALSE(OtherThreadCanEnter(&section));
  Sync_Leave(&section);
  EXPECT_TRUE(OtherThreadCanEnter(&section));
}

TEST(ConditionVariable, WakeReleasesAWaiter) {
  struct Case {
    const char* name;
    uint32_t timeout_ms;
  };
  // The timed case uses a 20 s limit so it is woken, not timed out, in any normal run.
  const Case kCases[] = {{"timed", 20000}, {"infinite", kSyncInfinite}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CCriticalSection section;
    CConditionVariable variable;
    bool ready = false;
    bool waiting = false;
    std::future<bool> waiter = std::async(std::launch::async, [&] {
      CScopedLock lock(&section);
      waiting = true;
      bool woken = true;
      // The loop waits again after a spurious wake-up and stops on a time-out, which leaves woken
      // false.
      while (!ready && woken)
        woken = Sync_SleepConditionVariable(&variable, &section, c.timeout_ms);
      // True only when the wake-up set ready before the limit; a time-out gives false.
      return ready && woken;
    });
    // Wake only once the waiter is inside its wait: it holds the section until then.
    const bool woke = WaitUntil(
        [&] {
          CScopedLock lock(&section);
          if (!waiting) return false;
          ready = true;
          Sync_WakeConditionVariable(&variable);
          return true;
        },
        std::chrono::duration<double>(kWaitLimit).count());
    ASSERT_TRUE(woke);
    ASSERT_EQ(waiter.wait_for(kWaitLimit), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
  }
}

}  // namespace sync_test
}  // namespace corvan
