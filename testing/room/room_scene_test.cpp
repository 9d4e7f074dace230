/*
 * Tests that CheckScene accepts a well-formed scene and answers each broken field with one fixed
 * line, that the ready-made bases carry their periods, channel and start times, and that
 * ScheduleSyncs lists the syncs whose start falls in a half-open window. Every broken-scene case
 * starts from a fresh OneBaseScene and spoils a single field, so the expected message is exactly
 * one line naming base 0 or view 0. The last test traces how a single-rotor sync takes its data
 * bit and axis bit from two neighbouring positions of a wrapped BDX sequence.
 */
#include "testing/room/room_scene.h"

#include <functional>

#include <gtest/gtest.h>

#include "testing/room/sync_schedule.h"

namespace corvan {
namespace room {
namespace room_scene_test {

// One two-rotor base starting at the earliest stream time, seen by sensor 5 at 1 and 2 rad, both
// inside [0, 2 pi). This is the baseline that each case below spoils once.
RoomScene OneBaseScene() {
  RoomScene scene;
  scene.bases.push_back(TwoRotorBase());
  SensorView view;
  view.sensor = 5;
  view.angle_rad = {1.0, 2.0};
  scene.views.push_back(view);
  return scene;
}

TEST(RoomScene, AcceptsAWellFormedScene) { EXPECT_EQ(CheckScene(OneBaseScene()), ""); }

TEST(RoomScene, NamesWhatIsWrongWithABrokenScene) {
  struct Case {
    const char* name;
    std::function<void(RoomScene*)> spoil;
    const char* message;
  };
  const Case kCases[] = {
      {"stream before 1 s", [](RoomScene* s) { s->bases[0].first_sync_ticks = 47999999; },
       "base 0: first sync is earlier than 1 s\n"},
      {"no period", [](RoomScene* s) { s->bases[0].period_ticks = 0; },
       "base 0: period_ticks is not positive\n"},
      {"no sweep pattern", [](RoomScene* s) { s->bases[0].sweeps.clear(); },
       "base 0: sweeps is empty\n"},
      {"bit that is no bit",
       [](RoomScene* s) {
         // Only the third byte is out of range, so the check has to read each byte, not just the
         // sequence's length.
         s->bases[0].bdx_bits = {0, 1, 2};
       },
       "base 0: bdx_bits holds a byte other than 0 or 1\n"},
      {"channel 16", [](RoomScene* s) { s->bases[0] = SyncOnBeamBase(16); },
       "base 0: period_ticks is not positive\n"},
      {"unknown base", [](RoomScene* s) { s->views[0].base = 1; },
       "view 0: base index out of range\n"},
      {"sensor 32", [](RoomScene* s) { s->views[0].sensor = 32; }, "view 0: sensor is above 31\n"},
      {"angle of a full turn", [](RoomScene* s) { s->views[0].angle_rad[1] = 6.3; },
       "view 0: angle outside [0, 2 pi)\n"},
      {"no hit width", [](RoomScene* s) { s->device.sweep_hit_width_ticks = 0; },
       "sweep hit width is not positive\n"},
      {"negative jitter", [](RoomScene* s) { s->noise.hit_jitter_ticks = -1; },
       "a jitter is negative\n"},
  };
  // A new scene for each case keeps the errors from piling up, so each message is compared whole,
  // trailing newline included.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RoomScene scene = OneBaseScene();
    c.spoil(&scene);
    EXPECT_EQ(CheckScene(scene), c.message);
  }
  // This runs outside the case table because it expects success: a bad angle is allowed when its
  // axis is not crossed.
  RoomScene unused_angle = OneBaseScene();
  unused_angle.views[0].hit[1] = false;
  unused_angle.views[0].angle_rad[1] = -1;  // not crossed, so its angle does not matter
  EXPECT_EQ(CheckScene(unused_angle), "");
}

// 800000 ticks is 1/60 s at 48 MHz. Sync-on-beam channel 15 has its own period of 887000 ticks,
// and 2 s is 96000000 ticks.
TEST(RoomScene, ReadyMadeBasesHaveTheirPeriodsAndTurns) {
  EXPECT_EQ(TwoRotorBase().period_ticks, 800000);
  EXPECT_EQ(SingleRotorBase().kind, BaseKind::kSingleRotor);
  const RoomBaseStation sob = SyncOnBeamBase(15, 2 * kTicksPerSecond);
  EXPECT_EQ(sob.period_ticks, 887000);
  EXPECT_EQ(sob.channel, 15);
  EXPECT_EQ(sob.first_sync_ticks, 96000000);

  // A 20000-tick offset is 1/2400 s. The loop reads slots 0 to 3, so both sweep patterns must hold
  // at least four entries.
  const std::array<RoomBaseStation, 2> pair = TdmBasePair(kTicksPerSecond, kTdmSlaveOffsetTicks);
  EXPECT_EQ(pair[1].first_sync_ticks - pair[0].first_sync_ticks, 20000);
  for (size_t n = 0; n < 4; ++n) {
    EXPECT_NE(pair[0].sweeps[n], pair[1].sweeps[n]) << n;  // exactly one sweeps in each slot
  }
}

TEST(SyncSchedule, ListsTheSyncsThatStartInsideTheWindow) {
  RoomScene scene = OneBaseScene();
  const int64_t first = scene.bases[0].first_sync_ticks;
  // Syncs every 400000 ticks; the window takes syncs 1 (at its start) to 3, not 4 (at its end).
  const std::vector<SyncTruth> syncs = ScheduleSyncs(scene, 0, first + 400000, first + 4 * 400000);
  ASSERT_EQ(syncs.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(syncs[i].sync_number, i + 1);
    EXPECT_EQ(syncs[i].start_ticks, first + (i + 1) * 400000);
    // Sync n of a two-rotor base opens axis n % 2, so syncs 1, 2 and 3 open axes 1, 0 and 1.
    EXPECT_EQ(syncs[i].axis, (i + 1) % 2);
  }
  // The end is exclusive, so a window that ends exactly at sync 0 is empty. Moving the end one
  // tick later takes in sync 0 alone, and the start of 0 lies before the stream begins.
  EXPECT_TRUE(ScheduleSyncs(scene, 0, 0, first).empty());
  EXPECT_EQ(ScheduleSyncs(scene, 0, 0, first + 1).size(), 1u);
}

TEST(SyncSchedule, SingleRotorSyncsCarryTwoBdxBitsEach) {
  RoomScene scene;
  scene.bases.push_back(SingleRotorBase());
  scene.bases[0].bdx_bits = {1, 0, 0, 1, 1};
  scene.bases[0].bdx_first_position = 3;
  const std::vector<SyncTruth> syncs =
      ScheduleSyncs(scene, 0, 0, kEarliestStreamTicks + 4 * 800000);
  ASSERT_EQ(syncs.size(), 4u);
  // The sequence read from position 3: 1 1 1 0 0 1 1 1 ...
  const int kData[] = {1, 1, 0, 1};
  // Sync n reads bit 2n as its data bit and bit 2n + 1 as its axis bit. From the sequence 1 1 1 0
  // 0 1 1 1, sync 1 gives data 1 (bit 2) and axis 0 (bit 3), and sync 2 gives data 0 and axis 1.
  const int kAxis[] = {1, 0, 1, 1};
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(syncs[n].start_ticks, kEarliestStreamTicks + n * 800000);
    EXPECT_EQ(syncs[n].bdx_index, 2 * n);
    EXPECT_EQ(syncs[n].data_bit, kData[n]);
    EXPECT_EQ(syncs[n].axis_bit, kAxis[n]);
    // One rotor sweeps both axes after each sync, so no single axis follows it.
    EXPECT_EQ(syncs[n].axis, -1);
  }
}

}  // namespace room_scene_test
}  // namespace room
}  // namespace corvan
