// What the start-up unit has done by the time main runs.
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "corvanlib/platform/host_clock.h"
#include "corvanlib/platform/thread.h"
#include "corvanlib/platform/thread_utils.h"
#include "testing/support/wait_until.h"

namespace corvan {
namespace corvan_startup_test {

// GoogleTest runs the tests on the main thread. Without a debugger the process keeps its
// own name, the executable's cut to 15 characters, so ps and pgrep still find the program.
TEST(CorvanStartup, LeavesTheProcessNameAloneWithoutADebugger) {
  if (IsDebuggerAttached()) GTEST_SKIP() << "a debugger is attached";
  char name[32] = {};
  ASSERT_EQ(pthread_getname_np(pthread_self(), name, sizeof(name)), 0);
  EXPECT_EQ(std::string(name), std::string(program_invocation_short_name).substr(0, 15));
}

TEST(CorvanStartup, AllocatedTheThreadSlot) { EXPECT_NE(CThreadTlsSlot, -1); }

// A thread that is still running while the process ends: asked, it tells whether the
// thread-local slot still holds its own object.
class LingeringThread : public CThread {
 public:
  enum Probe { kIdle, kAsked, kHeld, kLost };
  uint32_t Run() override {
    for (;;) {
      if (probe.load() == kAsked) {
        const bool held = CThreadTlsSlot != -1 &&
                          pthread_getspecific(static_cast<pthread_key_t>(CThreadTlsSlot)) == this;
        probe.store(held ? kHeld : kLost);
      }
      Thread_Sleep(1);
    }
  }
  std::atomic<int> probe{kIdle};
};

// Reachable to the end, so that no leak check counts it; never destroyed.
std::atomic<LingeringThread*> lingering{nullptr};

// Ends the process with 3 when the lingering thread has lost its slot.
void AskTheLingeringThread() {
  LingeringThread* thread = lingering.load();
  if (thread == nullptr) return;
  thread->probe.store(LingeringThread::kAsked);
  WaitUntil([thread] { return thread->probe.load() != LingeringThread::kAsked; }, 30.0);
  if (thread->probe.load() != LingeringThread::kHeld) _exit(3);
}

// Priority 101 comes before every ordinary static initialiser, the start-up unit's among them:
// the handler runs after their objects are gone.
__attribute__((constructor(101))) void RegisterTheLastLook() { std::atexit(AskTheLingeringThread); }

// Threads may still run while the process ends (the polling thread is never stopped): the slot
// that tells each of them its own object stays until the very end.
TEST(CorvanStartupDeathTest, TheThreadSlotOutlivesStaticObjects) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto* thread = new LingeringThread;
        if (!thread->Start(0)) _exit(4);
        lingering.store(thread);
        std::exit(0);  // runs the static destructors with the thread still going
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CorvanStartup, SetTheHostClockBaseBeforeMain) {
  EXPECT_TRUE(host_clock_state.initialised);
  const double seconds = HostClock_GetSeconds();
  EXPECT_GT(seconds, 0.0);
  EXPECT_LT(seconds, 60.0);
}

}  // namespace corvan_startup_test
}  // namespace corvan
