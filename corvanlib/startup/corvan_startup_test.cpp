// What the start-up unit has done by the time main runs.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "corvanlib/platform/host_clock.h"
#include "corvanlib/platform/thread.h"
#include "corvanlib/platform/thread_utils.h"
#include "corvanlib/sync/base_station_db.h"

namespace corvan {
namespace {

// GoogleTest runs the tests on the main thread. Without a debugger the process keeps its
// own name, so ps and pgrep still find the program.
TEST(CorvanStartup, LeavesTheProcessNameAloneWithoutADebugger) {
  if (IsDebuggerAttached()) GTEST_SKIP() << "a debugger is attached";
  char name[32] = {};
  ASSERT_EQ(pthread_getname_np(pthread_self(), name, sizeof(name)), 0);
  EXPECT_EQ(std::string(name), "corvan_startup_");
}

TEST(CorvanStartup, AllocatedTheThreadSlot) { EXPECT_NE(CThreadTlsSlot, -1); }

TEST(CorvanStartup, SetTheHostClockBaseBeforeMain) {
  EXPECT_TRUE(host_clock_state.initialised);
  const double seconds = HostClock_GetSeconds();
  EXPECT_GT(seconds, 0.0);
  EXPECT_LT(seconds, 60.0);
}

// A thread may still read the base-station registry while the process ends: the registry is
// there, and the same, until the very end.
TEST(CorvanStartupDeathTest, TheBaseStationRegistryOutlivesStaticObjects) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        BaseStationDb* registry = BaseStationDb::Get();
        std::thread reader([registry] {
          std::vector<uint32_t> serials;
          for (;;) {
            if (BaseStationDb::Get() != registry) _exit(3);
            registry->ListBases(&serials);
          }
        });
        reader.detach();
        std::exit(0);  // runs the static destructors with the reader still going
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvan
