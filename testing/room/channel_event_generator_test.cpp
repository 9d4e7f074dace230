/*
 * Tests GenerateChannelEvents on scenes built from SyncOnBeamBase and TwoRotorBase. They check
 * per-channel sync counts and spacing, hit times against each sensor's angle, BDX bits carried one
 * per sync, and that flashing bases contribute nothing. Hit times are recomputed independently
 * from angle, period and sync start.
 */
#include "testing/room/channel_event_generator.h"

#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "testing/room/bdx_frame_encoder.h"
#include "testing/room/bdx_payload_builder.h"

namespace corvan {
namespace room {
namespace channel_event_generator_test {

constexpr double kTwoPi = 6.283185307179586;
constexpr int64_t kStart = kEarliestStreamTicks;

// Sensors 0 to 2 see the base at (0.5 + 0.4 s, 3.5 + 0.4 s) radians for axes 0 and 1.
void AddSensors(RoomScene* scene, int base) {
  // Three sensors at distinct angles. The axis 1 angles lie past pi, so those crossings fall in
  // the second half of the period.
  for (uint32_t s = 0; s < 3; ++s) {
    SensorView view;
    view.base = base;
    view.sensor = s;
    view.sees_sync = false;  // the sync rides on the beam
    view.angle_rad = {0.5 + 0.4 * s, 3.5 + 0.4 * s};
    scene->views.push_back(view);
  }
}

// Position in ticks including the half tick: ticks 10 with half_tick set gives 10.5.
double EventTicks(const ChannelEvent& event) {
  return static_cast<double>(event.ticks) + (event.half_tick ? 0.5 : 0.0);
}

TEST(ChannelEventGenerator, EachChannelSyncsOncePerItsOwnPeriod) {
  RoomScene scene;
  scene.bases.push_back(SyncOnBeamBase(0));                  // 959000 ticks
  scene.bases.push_back(SyncOnBeamBase(15, kStart + 5000));  // 887000 ticks
  scene.bases[1].tag = 1;
  AddSensors(&scene, 0);
  AddSensors(&scene, 1);
  // A one-second window holding two channels with different periods and offsets.
  const ChannelEventStream stream = GenerateChannelEvents(scene, kStart, kStart + kTicksPerSecond);
  ASSERT_EQ(stream.events.size(), stream.truth.size());

  std::map<int, std::vector<int64_t>> sync_ticks;
  for (size_t i = 0; i < stream.events.size(); ++i) {
    const ChannelEvent& event = stream.events[i];
    if (i > 0) {
      // Time order must hold across both channels together, not just within each one.
      ASSERT_LE(EventTicks(stream.events[i - 1]), EventTicks(event)) << i;
    }
    if (event.kind != ChannelEvent::Kind::kSync) continue;
    EXPECT_EQ(stream.truth[i].kind, PulseKind::kChannelSync);
    // Syncs sit on whole ticks, and half ticks arise only from hits.
    EXPECT_FALSE(event.half_tick);
    // Only base 1, on channel 15, was given a non-zero tag.
    EXPECT_EQ(event.tag, event.channel == 15 ? 1u : 0u);
    sync_ticks[event.channel].push_back(event.ticks);
  }
  ASSERT_EQ(sync_ticks.size(), 2u);
  // Syncs start at n * 959000 for n = 0 to 50, since 50 * 959000 = 47950000 lies inside the
  // half-open window.
  ASSERT_EQ(sync_ticks[0].size(), 51u);   // 48000000 / 959000 = 50.05
  // The first sync is 5000 ticks in, and 5000 + 54 * 887000 = 47903000 is still inside the window,
  // so n runs from 0 to 54.
  ASSERT_EQ(sync_ticks[15].size(), 55u);  // (48000000 - 5000) / 887000 = 54.1
  for (size_t n = 1; n < sync_ticks[0].size(); ++n) {
    EXPECT_EQ(sync_ticks[0][n] - sync_ticks[0][n - 1], 959000);
  }
  for (size_t n = 1; n < sync_ticks[15].size(); ++n) {
    EXPECT_EQ(sync_ticks[15][n] - sync_ticks[15][n - 1], 887000);
  }
}

TEST(ChannelEventGenerator, HitsLieAtTheirAnglesWithinHalfATick) {
  RoomScene scene;
  scene.bases.push_back(SyncOnBeamBase(3));  // 949000 ticks
  AddSensors(&scene, 0);
  // The half-open window holds exactly 10 syncs. The sync at kStart + 10 * 949000 is excluded.
  const ChannelEventStream stream = GenerateChannelEvents(scene, kStart, kStart + 10 * 949000);
  int hits = 0;
  bool saw_half_tick = false;
  for (size_t i = 0; i < stream.events.size(); ++i) {
    const ChannelEvent& event = stream.events[i];
    const PulseTruth& truth = stream.truth[i];
    if (event.kind != ChannelEvent::Kind::kHit) continue;
    ++hits;
    ASSERT_EQ(truth.kind, PulseKind::kChannelHit);
    EXPECT_EQ(event.sensor, truth.sensor);
    EXPECT_EQ(event.channel, 3);
    const SyncTruth& sync = stream.syncs[truth.sync];
    // Expected crossing from the sync start, the angle and the channel-3 period, without the
    // generator's code.
    const double crossing = sync.start_ticks + truth.angle_rad / kTwoPi * 949000.0;
    // Rounding to the nearest half tick moves a hit by at most a quarter tick.
    EXPECT_LE(std::abs(EventTicks(event) - crossing), 0.25);
    // seconds() is checked against 48e6 ticks per second.
    EXPECT_DOUBLE_EQ(event.seconds(), EventTicks(event) / 48e6);
    saw_half_tick |= event.half_tick;
  }
  // 10 syncs, 3 sensors and 2 axes give 60 hits.
  EXPECT_EQ(hits, 10 * 3 * 2);
  // Fractional crossings must produce at least one half-tick hit, so the half-tick path is
  // exercised.
  EXPECT_TRUE(saw_half_tick);
}

TEST(ChannelEventGenerator, SyncsCarryTheBdxFrameOneBitEach) {
  BdxPayloadFields fields;
  fields.version = 8;
  fields.serialNumber = 0xC0FFEE01u;
  fields.modelId = 13;
  fields.modeByte = 0x80 | 5;
  const std::vector<uint8_t> frame = EncodeBdxFrame(BuildBdxPayload(fields));
  ASSERT_EQ(frame.size(), 443u);
  RoomScene scene;
  scene.bases.push_back(SyncOnBeamBase(5));
  scene.bases[0].bdx_bits = frame;
  // Sync n carries frame[(400 + n) % 443], so the frame wraps at n = 43 and restarts at frame[0].
  scene.bases[0].bdx_first_position = 400;
  const int kSyncs = 500;
  const ChannelEventStream stream = GenerateChannelEvents(scene, kStart, kStart + kSyncs * 943000);
  // With no sensor views there are no hits, so event n is sync n.
  ASSERT_EQ(stream.events.size(), static_cast<size_t>(kSyncs));  // no sensors: syncs alone
  for (int n = 0; n < kSyncs; ++n) {
    ASSERT_EQ(stream.events[n].data_bit, frame[(400 + n) % 443]) << n;
    // bdx_index counts syncs from 0 whatever the starting position, and code stays -1 on these
    // syncs.
    EXPECT_EQ(stream.syncs[n].bdx_index, n);
    EXPECT_EQ(stream.syncs[n].code, -1);
  }
}

// A flashing base beside a sync-on-beam base must not add events, and its sensors must not attract
// hits.
TEST(ChannelEventGenerator, IgnoresFlashingBasesAndTheyIgnoreIt) {
  RoomScene scene;
  scene.bases.push_back(TwoRotorBase());
  scene.bases.push_back(SyncOnBeamBase(1));
  AddSensors(&scene, 0);
  AddSensors(&scene, 1);
  const ChannelEventStream events = GenerateChannelEvents(scene, kStart, kStart + 2000000);
  // Every truth belongs to base 1, the sync-on-beam base.
  for (const PulseTruth& truth : events.truth) EXPECT_EQ(truth.base, 1);
  // Guards against passing with an empty stream.
  EXPECT_FALSE(events.events.empty());
}

}  // namespace channel_event_generator_test
}  // namespace room
}  // namespace corvan
