// What the device start-up has done by the time main runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "corvanlib/platform/host_clock.h"
#include "corvanlib/platform/message_sink.h"
#include "corvanlib/platform/thread.h"
#include "corvanlib/platform/time_utils.h"
#include "corvanlib/sync/base_station_db.h"
#include "corvanlib/sync/base_station_db_test_peer.h"
#include "corvanlib/sync/shared_pulse_history.h"

namespace corvan {
namespace device_startup_test {

using Peer = BaseStationDbTestPeer;

TEST(DeviceStartup, RanTheProcessStartUpToo) {
  EXPECT_NE(CThreadTlsSlot, -1);
  EXPECT_TRUE(host_clock_state.initialised);
}

TEST(DeviceStartup, MadeTheSharedPulseHistory) { EXPECT_NE(SharedPulseHistory::Get(), nullptr); }

TEST(DeviceStartup, MadeAnEmptyBaseStationRegistry) {
  std::string messages;
  MessageSink_SetListener(0, [&messages](const char* text) { messages += text; });
  BaseStationDb* db = BaseStationDb::Get();
  ASSERT_NE(db, nullptr);
  std::vector<uint32_t> serials = {1, 2, 3};
  EXPECT_FALSE(db->ListBases(&serials));
  EXPECT_TRUE(serials.empty());
  for (uint32_t serial : {0u, 1u, 0x12345678u, 0xFFFFFFFFu})
    EXPECT_EQ(db->FindBase(serial), nullptr);
  EXPECT_EQ(Peer::CurrentUniverseId(db), 0);
  EXPECT_EQ(Peer::CurrentUniverse(db), nullptr);
  const int64_t now = Time_GetUnixTime();
  EXPECT_LE(Peer::CreationTime(db), now);
  EXPECT_GT(Peer::CreationTime(db), now - 3600);  // set at start-up
  db->Clear();
  EXPECT_EQ(Peer::CurrentUniverseId(db), 0);
  MessageSink_SetListener(0, {});
  EXPECT_EQ(messages, "");
}

// A thread may still read the base-station registry while the process ends: the registry is
// there, and the same, until the very end.
TEST(DeviceStartupDeathTest, TheBaseStationRegistryOutlivesStaticObjects) {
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

}  // namespace device_startup_test
}  // namespace corvan
