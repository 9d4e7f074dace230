// What the start-up unit has done by the time main runs.
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "corvanlib/platform/host_clock.h"
#include "corvanlib/platform/thread.h"
#include "corvanlib/platform/thread_utils.h"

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

TEST(CorvanStartup, SetTheHostClockBaseBeforeMain) {
  EXPECT_TRUE(host_clock_state.initialised);
  const double seconds = HostClock_GetSeconds();
  EXPECT_GT(seconds, 0.0);
  EXPECT_LT(seconds, 60.0);
}

}  // namespace corvan_startup_test
}  // namespace corvan
