/*
 * Tests CCorvanThread through TestThread, which counts how often Run began and then runs a body
 * supplied by each test. The test's own thread starts and stops the thread, and it waits through
 * WaitForRuns so that checks follow a real start of Run. The cases cover Stop without a thread, a
 * second Start while running, restarts, Stop from inside Run, a Stop that times out, and a Run
 * that returns by itself.
 */
#include "corvanlib/platform/corvan_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

#include "testing/support/gate.h"
#include "testing/support/wait_until.h"

namespace corvan {
namespace corvan_thread_test {

// Bound for every wait on another thread; generous for sanitizer builds.
constexpr double kWaitSeconds = 20.0;

// Counts its runs; each run announces itself and then runs the test's body.
class TestThread : public CCorvanThread {
 public:
  explicit TestThread(std::function<void(TestThread*)> body) : body_(std::move(body)) {}
  // The base destructor neither stops nor joins, so this one does. Without it, the thread could
  // run body_ or touch the counters after the members are gone.
  ~TestThread() override { Stop(kInfinite); }

  int runs() const { return runs_.load(); }
  // Waits until Run has begun `count` times.
  bool WaitForRuns(int count) {
    return started_.WaitFor([&] { return runs_.load() >= count; }, kWaitSeconds);
  }

 protected:
  void Run() override {
    // The count is raised inside Update on the signal that WaitForRuns waits on, so a waiter sees
    // the new count.
    started_.Update([this] { runs_.fetch_add(1); });
    body_(this);
  }

 private:
  std::function<void(TestThread*)> body_;
  std::atomic<int> runs_{0};
  ChangeSignal started_;
};

// The usual body: loop until a stop is requested.
void LoopUntilStopped(TestThread* thread) {
  while (!thread->IsStopRequested()) std::this_thread::yield();
}

TEST(CorvanThread, StopOnANeverStartedThreadFailsAndSetsNoFlag) {
  TestThread thread(&LoopUntilStopped);
  // With no thread, Stop returns before RequestStop, so even this call leaves the request flag
  // unset.
  EXPECT_FALSE(thread.Stop(0));
  EXPECT_FALSE(thread.Stop(CCorvanThread::kInfinite));
  EXPECT_FALSE(thread.IsStopRequested());
  EXPECT_FALSE(thread.HasExited());
  EXPECT_EQ(thread.runs(), 0);
}

TEST(CorvanThread, SecondStartWhileRunningDoesNothing) {
  TestThread thread(&LoopUntilStopped);
  thread.Start();
  ASSERT_TRUE(thread.WaitForRuns(1));
  // The first thread is still held and has not exited, so this Start returns at once and runs
  // stays 1.
  thread.Start();
  thread.RequestStop();
  EXPECT_TRUE(thread.Stop(CCorvanThread::kInfinite));
  EXPECT_EQ(thread.runs(), 1);
  EXPECT_TRUE(thread.HasExited());
}

TEST(CorvanThread, StartAfterACompletedStopRunsAFreshThread) {
  TestThread thread(&LoopUntilStopped);
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    thread.Start();
    EXPECT_FALSE(thread.IsStopRequested()) << "Start clears the request";
    ASSERT_TRUE(thread.WaitForRuns(round));
    EXPECT_TRUE(thread.Stop(CCorvanThread::kInfinite));
    EXPECT_TRUE(thread.IsStopRequested());
    EXPECT_TRUE(thread.HasExited());
    EXPECT_TRUE(thread.Stop(0)) << "an ended thread stays held and joined";
  }
  EXPECT_EQ(thread.runs(), 3);
}

TEST(CorvanThread, StopFromInsideRunReturnsFalseAndEndsTheLoop) {
  std::atomic<int> inner_result{-1};
  TestThread thread([&](TestThread* self) {
    // On its own thread, Stop sets the request and returns false without joining. The loop that
    // follows then ends, because the request is already set.
    inner_result = self->Stop(CCorvanThread::kInfinite) ? 1 : 0;
    LoopUntilStopped(self);
  });
  thread.Start();
  ASSERT_TRUE(thread.WaitForRuns(1));
  EXPECT_TRUE(thread.Stop(CCorvanThread::kInfinite));
  EXPECT_EQ(inner_result.load(), 0);
}

TEST(CorvanThread, TimedStopOfALingeringThreadFailsButTheRequestStays) {
  Gate release;
  // The body ignores the stop request and waits on the gate, so the thread outlives the 100 ms
  // Stop.
  TestThread thread([&](TestThread*) { release.Wait(); });
  thread.Start();
  ASSERT_TRUE(thread.WaitForRuns(1));

  EXPECT_FALSE(thread.Stop(100));
  EXPECT_TRUE(thread.IsStopRequested());
  EXPECT_FALSE(thread.HasExited());
  thread.Start();  // still running: nothing happens
  EXPECT_EQ(thread.runs(), 1);

  release.Open();
  EXPECT_TRUE(thread.Stop(CCorvanThread::kInfinite));
  // After a completed Stop, Start replaces the handle, clears the request and runs Run a second
  // time.
  thread.Start();
  ASSERT_TRUE(thread.WaitForRuns(2));
  EXPECT_FALSE(thread.IsStopRequested());
}

TEST(CorvanThread, RunThatReturnsByItselfCanBeStartedAgainWithoutStop) {
  TestThread thread([](TestThread*) {});
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    thread.Start();
    ASSERT_TRUE(thread.WaitForRuns(round));
    // The exited flag is the only sign of the end; the old thread is then released unjoined.
    ASSERT_TRUE(WaitUntil([&] { return thread.HasExited(); }, kWaitSeconds));
    EXPECT_FALSE(thread.IsStopRequested());
  }
  EXPECT_EQ(thread.runs(), 3);
}

}  // namespace corvan_thread_test
}  // namespace corvan
