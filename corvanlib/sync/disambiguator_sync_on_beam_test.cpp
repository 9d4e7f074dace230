#include "corvanlib/sync/disambiguator_sync_on_beam.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "corvanlib/config/base_dynamic_state.h"
#include "corvanlib/config/base_station_info.h"
#include "corvanlib/sync/disambiguation_mode.h"
#include "testing/room/bdx_frame_encoder.h"
#include "testing/room/bdx_payload_builder.h"

namespace corvan {
namespace disambiguator_sync_on_beam_test {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kNever = std::numeric_limits<double>::max();

double Sec(int64_t ticks) { return static_cast<double>(ticks) * 2.0833333333333335e-8; }

// Rotor periods of the 16 channels, in ticks.
constexpr int64_t kPeriodTicks[16] = {959000, 957000, 953000, 949000, 947000, 943000,
                                      941000, 939000, 937000, 929000, 919000, 911000,
                                      907000, 901000, 893000, 887000};
double Period(int channel) { return Sec(kPeriodTicks[channel]); }

constexpr double kT0 = 2.0;  // first sync of most cases

struct Deleter {
  void operator()(IDisambiguator* d) const { DestroyDisambiguator(d); }
};

class SyncOnBeamTest : public ::testing::Test {
 protected:
  void Make(bool right_sync = true, bool emit_unidentified = true, int capacity = 16) {
    DisambiguationOptions options;
    options.rightSync = right_sync;
    options.emitUnidentified = emit_unidentified;
    options.queueCapacity = capacity;
    sob_.reset(CreateDisambiguator(kDisambiguationSyncOnBeam, &options, 0));
    ASSERT_NE(sob_, nullptr);
  }
  void SetUp() override { Make(); }

  uint32_t Sync(int channel, double t, uint32_t bit = 0, uint32_t tag = 0) {
    return sob_->ProcessChannelSync(channel, bit, tag, t);
  }
  // A hit `fraction` of the channel's period after `left`.
  uint32_t Hit(int channel, uint32_t sensor, double left, double fraction) {
    return sob_->ProcessChannelHit(channel, sensor, left + fraction * Period(channel));
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> messages;
    std::string message;
    while (sob_->PopMessage(&message)) messages.push_back(message);
    return messages;
  }
  std::vector<OpticalFrame> Frames() {
    std::vector<OpticalFrame> frames;
    OpticalFrame frame;
    while (sob_->PopFrame(&frame)) frames.push_back(frame);
    return frames;
  }

  std::unique_ptr<IDisambiguator, Deleter> sob_;
};

// One period of channel 0, two sensors each seen by both sweeps:
//
//   sync        s1    s2                    s1    s2              sync
//    |----------x-----x---------------------x-----x----------------|
//    0         0.10  0.15     split 0.40   0.60  0.65              1 period
TEST_F(SyncOnBeamTest, APeriodBetweenTwoSyncsSplitsIntoTwoAxisFrames) {
  EXPECT_EQ(Sync(0, kT0, /*bit=*/1), 0u);  // the first sync only opens a frame
  EXPECT_EQ(Messages(), std::vector<std::string>{"SOB: add S-1\n"});
  const double fractions[] = {0.10, 0.15, 0.60, 0.65};
  const uint32_t sensors[] = {1, 2, 1, 2};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Hit(0, sensors[i], kT0, fractions[i]), 0u);
  EXPECT_FALSE(sob_->HasOutput());
  EXPECT_EQ(sob_->GetTime(), kT0 + 0.10 * Period(0) - Sec(125));

  const double right = kT0 + Period(0);
  EXPECT_EQ(Sync(0, right), kDisambiguatorFrameBuilt);
  EXPECT_TRUE(sob_->HasOutput());
  const std::vector<OpticalFrame> frames = Frames();
  ASSERT_EQ(frames.size(), 2u);
  for (int axis = 0; axis < 2; ++axis) {
    SCOPED_TRACE(axis);
    const OpticalFrame& frame = frames[axis];
    EXPECT_EQ(frame.axis, axis);
    EXPECT_EQ(frame.serial_number, 0u);
    EXPECT_EQ(frame.left_sync_time, kT0);
    EXPECT_EQ(frame.right_sync_time, right);
    EXPECT_EQ(frame.sync_width, 0.0);
    EXPECT_EQ(frame.expected_sync_width, 0.0);
    EXPECT_EQ(frame.ideal_period, Period(0));
    EXPECT_NEAR(frame.average_period, Period(0), 1e-15);
    EXPECT_EQ(frame.previous_period, 0.0);
    EXPECT_EQ(frame.bdxBit, 1);
    EXPECT_EQ(frame.bdxIndex, 0);
    EXPECT_TRUE(frame.left_sync_is_real);
    EXPECT_TRUE(frame.right_sync_is_real_as_it_gets);
    EXPECT_FALSE(frame.high_frame_jitter);
    EXPECT_EQ(frame.unique_base_id, frames[0].unique_base_id);
    ASSERT_EQ(frame.samples.size(), 2u);
    for (int k = 0; k < 2; ++k) {
      const OpticalSample& sample = frame.samples[k];
      const double fraction = fractions[2 * axis + k];
      const double hit = kT0 + fraction * Period(0);
      EXPECT_EQ(sample.id, static_cast<int32_t>(sensors[2 * axis + k]));
      EXPECT_EQ(sample.axis, axis);
      EXPECT_NEAR(sample.time, hit - Sec(125), 1e-12);
      EXPECT_EQ(sample.width, Sec(250));
      EXPECT_NEAR(sample.angle, fraction * kTwoPi, 1e-9);
      EXPECT_EQ(sample.flags, 0u);
      EXPECT_EQ(sample.flags2, 0u);
    }
  }
  EXPECT_FALSE(sob_->HasOutput());
}

TEST_F(SyncOnBeamTest, WithoutRightSyncTheDeadlineClosesEachFrame) {
  Make(/*right_sync=*/false);
  Sync(0, kT0);
  Hit(0, 4, kT0, 0.2);
  Hit(0, 4, kT0, 0.7);
  // 0.99 periods on: not yet.
  EXPECT_EQ(sob_->Advance(kT0 + 0.98 * Period(0)), 0u);
  // The next sync passes the deadline and closes one period from the left sync.
  EXPECT_EQ(Sync(0, kT0 + Period(0)), kDisambiguatorFrameBuilt);
  std::vector<OpticalFrame> frames = Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(frames[0].right_sync_is_real_as_it_gets);
  EXPECT_NEAR(frames[0].right_sync_time - frames[0].left_sync_time, Period(0), 1e-12);
  EXPECT_NEAR(frames[0].samples[0].angle, 0.2 * kTwoPi, 1e-9);
  EXPECT_NEAR(frames[1].samples[0].angle, 0.7 * kTwoPi, 1e-9);

  // Without hits, Advance past 0.99 periods closes an empty axis-0 frame keyed by its left sync.
  EXPECT_EQ(sob_->Advance(kT0 + 1.995 * Period(0)), kDisambiguatorFrameBuilt);
  frames = Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].axis, 0);
  EXPECT_TRUE(frames[0].samples.empty());
  EXPECT_EQ(frames[0].left_sync_time, kT0 + Period(0));
  EXPECT_TRUE(frames[0].left_sync_is_real);
}

TEST_F(SyncOnBeamTest, UnidentifiedBasesGiveNoFramesUnlessAsked) {
  Make(/*right_sync=*/true, /*emit_unidentified=*/false);
  Sync(0, kT0);
  Hit(0, 4, kT0, 0.2);
  Hit(0, 4, kT0, 0.7);
  EXPECT_EQ(Sync(0, kT0 + Period(0)), 0u);
  EXPECT_TRUE(Frames().empty());
  EXPECT_EQ(sob_->GetTime(), kNever);  // the hits went with the closed frame
}

TEST_F(SyncOnBeamTest, MissedSyncsCloseOneAssumedFramePerPeriod) {
  Sync(3, kT0, 1);
  Hit(3, 6, kT0, 0.3);
  Hit(3, 6, kT0, 0.8);
  // 1.99 periods on, the frame closes with an assumed right sync; then one per period more.
  EXPECT_EQ(sob_->Advance(kT0 + 1.98 * Period(3)), 0u);
  EXPECT_EQ(sob_->Advance(kT0 + 3.995 * Period(3)), kDisambiguatorFrameBuilt);
  const std::vector<OpticalFrame> frames = Frames();
  ASSERT_EQ(frames.size(), 4u);  // two of the hit period, then two empty periods
  EXPECT_EQ(frames[0].left_sync_time, kT0);
  EXPECT_TRUE(frames[0].left_sync_is_real);
  EXPECT_FALSE(frames[0].right_sync_is_real_as_it_gets);
  EXPECT_EQ(frames[0].bdxBit, 1);
  for (size_t i = 2; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(frames[i].samples.empty());
    EXPECT_EQ(frames[i].axis, 0);
    EXPECT_NEAR(frames[i].left_sync_time, kT0 + (i - 1) * Period(3), 1e-12);
    EXPECT_FALSE(frames[i].left_sync_is_real);
    EXPECT_FALSE(frames[i].right_sync_is_real_as_it_gets);
    EXPECT_EQ(frames[i].bdxBit, 255);
    EXPECT_EQ(frames[i].bdxIndex, 0);
  }
  // The next real sync, three periods on, closes the pending frame at itself.
  EXPECT_EQ(Sync(3, kT0 + 4 * Period(3)), kDisambiguatorFrameBuilt);
  const std::vector<OpticalFrame> last = Frames();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_TRUE(last[0].right_sync_is_real_as_it_gets);
  EXPECT_FALSE(last[0].left_sync_is_real);
  EXPECT_EQ(last[0].right_sync_time, kT0 + 4 * Period(3));
}

TEST_F(SyncOnBeamTest, ChannelsAreAddedAndDroppedWithMessages) {
  Sync(2, kT0);
  Sync(0, kT0 + 0.001);
  Sync(5, kT0 + 0.002);
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{"SOB: add S-3\n", "SOB: add S-1 also seeing S-3\n",
                                      "SOB: add S-6 also seeing S-1 S-3\n"}));
  // Channels 0 and 5 keep syncing; channel 2 falls silent after its first sync.
  int next[2] = {1, 1};
  const auto sync_others_until = [&](double until) {
    const int channel[2] = {0, 5};
    for (int k = 0; k < 2; ++k) {
      const double first = kT0 + 0.001 * (k + 1);
      for (; first + next[k] * Period(channel[k]) < until; ++next[k]) {
        Sync(channel[k], first + next[k] * Period(channel[k]));
      }
    }
  };
  // Exactly 9 s after its last sync the channel is kept, closing one frame per period.
  sync_others_until(kT0 + 9.0);
  EXPECT_NE(sob_->Advance(kT0 + 9.0), 0u);
  EXPECT_TRUE(Messages().empty());
  const double end = kT0 + 9.0 + 2 * Period(2);
  sync_others_until(end);
  sob_->Advance(end);
  EXPECT_EQ(Messages(), std::vector<std::string>{"SOB: drop S-3 seeing S-1 S-6\n"});
  Sync(2, end + 0.001);
  EXPECT_EQ(Messages(), std::vector<std::string>{"SOB: add S-3 also seeing S-1 S-6\n"});
}

TEST_F(SyncOnBeamTest, BackwardSyncIsReportedAndIgnored) {
  Sync(1, kT0);
  Sync(1, kT0 + Period(1));
  Messages();
  Frames();
  EXPECT_EQ(Sync(1, kT0 + Period(1) - 0.0005), 0u);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Unexpected backwards sync by 0.500ms S-2\n"});
  // The frame opened by the last good sync closes normally at the next one.
  EXPECT_EQ(Sync(1, kT0 + 2 * Period(1)), kDisambiguatorFrameBuilt);
  const std::vector<OpticalFrame> frames = Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].left_sync_time, kT0 + Period(1));
  EXPECT_TRUE(frames[0].left_sync_is_real);
  EXPECT_EQ(frames[0].bdxIndex, 1);
}

TEST_F(SyncOnBeamTest, HitsBeforeTheOpenFrameAreDropped) {
  Sync(0, kT0);
  Messages();
  sob_->ProcessChannelHit(0, 3, kT0 - 0.002);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Unexpected sample before sync by 2.000ms S-1\n"});
  EXPECT_EQ(sob_->GetTime(), kNever);  // nothing pending
  sob_->ProcessChannelHit(0, 3, kT0);  // exactly at the left sync: kept
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(sob_->GetTime(), kT0 - Sec(125));
}

TEST_F(SyncOnBeamTest, LateHitsAreMovedIntoPlaceAndFarLateOnesReported) {
  Sync(0, kT0);
  Messages();
  const double newest = kT0 + 0.4 * Period(0);
  sob_->ProcessChannelHit(0, 1, newest);
  sob_->ProcessChannelHit(0, 2, newest - Sec(65536));  // exactly at the limit: silent
  EXPECT_TRUE(Messages().empty());
  sob_->ProcessChannelHit(0, 3, newest - Sec(65537));
  EXPECT_EQ(Messages(),
            std::vector<std::string>{"Unexpected centroid ordering error 1.365ms S-1\n"});
  EXPECT_EQ(sob_->GetTime(), newest - Sec(65537) - Sec(125));
  for (uint32_t sensor : {1u, 2u, 3u}) Hit(0, sensor, kT0, 0.8 + 0.02 * sensor);
  Sync(0, kT0 + Period(0));
  const std::vector<OpticalFrame> frames = Frames();
  ASSERT_EQ(frames.size(), 2u);
  ASSERT_EQ(frames[0].samples.size(), 3u);
  EXPECT_EQ(frames[0].samples[0].id, 3);
  EXPECT_EQ(frames[0].samples[1].id, 2);
  EXPECT_EQ(frames[0].samples[2].id, 1);
}

TEST_F(SyncOnBeamTest, ATagChangeRestartsTheChannelUnderANewId) {
  Sync(4, kT0, 0, /*tag=*/0);
  Sync(4, kT0 + Period(4), 0, 0);
  std::vector<OpticalFrame> frames = Frames();
  ASSERT_EQ(frames.size(), 1u);
  const int32_t first_id = frames[0].unique_base_id;
  Messages();

  EXPECT_EQ(Sync(4, kT0 + 2 * Period(4), 0, /*tag=*/1), 0u);  // the open frame is lost
  EXPECT_EQ(Messages(), std::vector<std::string>{"SOB: add S-5\n"});
  EXPECT_TRUE(Frames().empty());
  Sync(4, kT0 + 3 * Period(4), 0, 1);
  frames = Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NE(frames[0].unique_base_id, first_id);
  EXPECT_EQ(frames[0].bdxIndex, 0);  // counting starts again
}

// The sync time whose spacing from `t0`, as the strategy computes it, is the nearest to
// `spacing` on the chosen side.
double SyncAtSpacing(double t0, double spacing, bool at_or_below) {
  double t = t0 + spacing;
  while (at_or_below ? t - t0 > spacing : t - t0 < spacing) {
    t = std::nextafter(t, at_or_below ? 0.0 : kNever);
  }
  return t;
}

TEST_F(SyncOnBeamTest, OnlySpacingsStrictlyInsideTheWindowMoveThePeriod) {
  const double period = Period(0);
  struct Case {
    const char* name;
    double spacing;
    bool at_or_below;
    bool moves;
  };
  const Case kCases[] = {
      {"0.995 periods", 0.995 * period, true, false},
      {"just above 0.995 periods", 0.9951 * period, false, true},
      {"1.005 periods", 1.005 * period, false, false},
      {"just below 1.005 periods", 1.0049 * period, true, true},
      {"0.99 periods", 0.99 * period, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Make(/*right_sync=*/true);
    Sync(0, kT0);
    const double t = SyncAtSpacing(kT0, c.spacing, c.at_or_below);
    Sync(0, t);
    const std::vector<OpticalFrame> frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    const double expected = c.moves ? period + 0.03 * ((t - kT0) - period) : period;
    EXPECT_DOUBLE_EQ(frames[0].average_period, expected);
    EXPECT_EQ(frames[0].ideal_period, period);
  }
}

TEST_F(SyncOnBeamTest, ARightSyncOffTheExpectedTimeGivesNoFrame) {
  Sync(0, kT0);
  Hit(0, 1, kT0, 0.1);
  Hit(0, 1, kT0, 0.6);
  Messages();
  const double late = kT0 + Period(0) + 0.0011;
  EXPECT_EQ(Sync(0, late), 0u);
  EXPECT_EQ(Messages(), std::vector<std::string>{
                            "Assertion failed:  Explicit right sync does not match pending "
                            "frame\n"});
  EXPECT_TRUE(Frames().empty());
  // The abandoned hits stay pending, and hold frames back, until the next frame closes.
  EXPECT_EQ(sob_->GetTime(), kT0 + 0.1 * Period(0) - Sec(125));
  Hit(0, 2, late, 0.2);
  Hit(0, 2, late, 0.7);
  Sync(0, late + Period(0));
  const std::vector<OpticalFrame> frames = Frames();
  ASSERT_FALSE(frames.empty());
  for (const OpticalFrame& frame : frames) {
    EXPECT_EQ(frame.left_sync_time, late);
    for (const OpticalSample& sample : frame.samples) EXPECT_EQ(sample.id, 2);
  }
  EXPECT_EQ(sob_->GetTime(), kNever);
}

// Channel 1's pending hit lies before the key of channel 0's finished frames, so they wait
// until channel 1 closes its own frame.
TEST_F(SyncOnBeamTest, FramesWaitWhileAnotherChannelHasAnEarlierPendingHit) {
  const double p = Period(0);
  Sync(0, kT0);
  Sync(1, kT0 + 0.02 * p);
  sob_->ProcessChannelHit(1, 9, kT0 + 0.05 * p);
  Hit(0, 1, kT0, 0.10);
  Hit(0, 2, kT0, 0.15);
  Hit(0, 1, kT0, 0.60);
  Hit(0, 2, kT0, 0.65);
  Messages();
  EXPECT_EQ(Sync(0, kT0 + p), kDisambiguatorFrameBuilt);
  EXPECT_FALSE(sob_->HasOutput());
  OpticalFrame untouched;
  untouched.serial_number = 77;
  EXPECT_FALSE(sob_->PopFrame(&untouched));
  EXPECT_EQ(untouched.serial_number, 77u);
  EXPECT_EQ(sob_->GetTime(), kT0 + 0.05 * p - Sec(125));

  EXPECT_EQ(Sync(1, kT0 + 0.02 * p + Period(1)), kDisambiguatorFrameBuilt);
  EXPECT_TRUE(sob_->HasOutput());
  const std::vector<OpticalFrame> frames = Frames();
  ASSERT_EQ(frames.size(), 3u);
  // Channel 1's single hit gives no split: one empty frame keyed by its left sync, first out.
  EXPECT_EQ(frames[0].left_sync_time, kT0 + 0.02 * p);
  EXPECT_TRUE(frames[0].samples.empty());
  EXPECT_EQ(frames[1].left_sync_time, kT0);
  EXPECT_EQ(frames[1].axis, 0);
  EXPECT_EQ(frames[2].axis, 1);
  EXPECT_NE(frames[0].unique_base_id, frames[1].unique_base_id);
}

TEST_F(SyncOnBeamTest, HitsWithoutASplitGiveOneEmptyFrame) {
  Sync(0, kT0);
  Hit(0, 1, kT0, 0.1);
  Hit(0, 2, kT0, 0.4);
  Hit(0, 3, kT0, 0.7);
  EXPECT_EQ(Sync(0, kT0 + Period(0)), kDisambiguatorFrameBuilt);
  const std::vector<OpticalFrame> frames = Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].axis, 0);
  EXPECT_TRUE(frames[0].samples.empty());
  EXPECT_EQ(sob_->GetTime(), kNever);  // and the hits are gone
  EXPECT_NE(sob_->GetStatsString(false).find(" nosplit=1\n"), std::string::npos);
}

// A right sync early by 0.4 % stretches the angles of the frame by as much, so both sightings
// of the only sensor land at or beyond the split taken from their raw angles.
TEST_F(SyncOnBeamTest, HitsAllOnOneSideQueueOnlyThatAxis) {
  Sync(0, kT0);
  Hit(0, 1, kT0, 0.399);
  Hit(0, 1, kT0, 0.401);
  EXPECT_EQ(Sync(0, kT0 + 0.996 * Period(0)), kDisambiguatorFrameBuilt);
  const std::vector<OpticalFrame> frames = Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].axis, 1);
  ASSERT_EQ(frames[0].samples.size(), 2u);
  EXPECT_NEAR(frames[0].samples[0].angle, 0.399 / 0.996 * kTwoPi, 1e-9);
}

TEST_F(SyncOnBeamTest, ChannelsAbove15AndSensorsAbove31AreIgnored) {
  EXPECT_EQ(Sync(16, kT0), 0u);
  EXPECT_EQ(Sync(0xFFFFFFFFu, kT0), 0u);
  EXPECT_EQ(sob_->ProcessChannelHit(200, 1, kT0), 0u);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(sob_->GetTime(), kNever);  // no channel record was made
  Sync(0, kT0);
  sob_->ProcessChannelHit(0, 32, kT0 + 0.001);
  sob_->ProcessChannelHit(0, 0xFFFFFFFFu, kT0 + 0.002);
  EXPECT_EQ(sob_->GetTime(), kNever);
  EXPECT_EQ(sob_->GetStatsString(false).substr(0, 24), "SOB total=0 syncs=1\n    ");
}

TEST_F(SyncOnBeamTest, RawPulsesOnlyMoveTimeOn) {
  Make(/*right_sync=*/false);
  Sync(0, kT0);
  EXPECT_EQ(sob_->ProcessSensorHit(3, kT0 + 0.995 * Period(0), 0.0001), kDisambiguatorFrameBuilt);
  EXPECT_EQ(Frames().size(), 1u);
}

TEST_F(SyncOnBeamTest, StatisticsTextAndReset) {
  // Channel 0: four intervals alternating 100 ticks long and short, hits of two sensors.
  const int64_t spacings[] = {959100, 958900, 959100, 958900};
  int64_t t = 96000000;  // 2 s
  Sync(0, Sec(t));
  for (int64_t spacing : spacings) {
    const double left = Sec(t);
    Hit(0, 1, left, 0.1);
    Hit(0, 2, left, 0.2);
    Hit(0, 1, left, 0.6);
    Hit(0, 2, left, 0.7);
    t += spacing;
    Sync(0, Sec(t));
  }
  Sync(6, Sec(t) + 0.001);  // a channel without intervals or hits
  // Mean 959000 ticks; deviation 100 ticks is 104.3 ppm.
  EXPECT_EQ(sob_->GetStatsString(/*reset=*/true),
            "SOB total=16 syncs=6\n"
            "    00000000 period=959000 ppm=104.3 syncs=5 hits0=8 hits1=8 sensors~ 1.6\n"
            "    00000000 period=0 ppm= 0.0 syncs=1 hits0=0 hits1=0 sensors~ 0.0\n");

  EXPECT_EQ(sob_->GetStatsString(false),
            "SOB total=0 syncs=0\n"
            "    00000000 period=0 ppm= 0.0 syncs=0 hits0=0 hits1=0 sensors~ 0.0\n"
            "    00000000 period=0 ppm= 0.0 syncs=0 hits0=0 hits1=0 sensors~ 0.0\n");
}

// The printed period is the mean accepted interval in whole ticks, rounded: a mean that lands
// a hair below its tick in seconds must not print one tick short.
TEST_F(SyncOnBeamTest, PeriodPrintsTheMeanIntervalRoundedToTicks) {
  struct Case {
    const char* name;
    int64_t first;  // ticks
    std::vector<int64_t> spacings;
    const char* printed;
  };
  const Case kCases[] = {
      {"every 959000 ticks", 96000000, std::vector<int64_t>(8, 959000), " period=959000 "},
      {"every 959000 ticks from 1 s", 48000000, std::vector<int64_t>(5, 959000), " period=959000 "},
      {"mean 0.6 ticks above",
       96000000,
       {959001, 959000, 959001, 959000, 959001},
       " period=959001 "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Make();
    int64_t t = c.first;
    Sync(0, Sec(t));
    for (int64_t spacing : c.spacings) {
      t += spacing;
      Sync(0, Sec(t));
    }
    const std::string text = sob_->GetStatsString(false);
    EXPECT_NE(text.find(c.printed), std::string::npos) << text;
  }
}

// Equal intervals can sum to a variance just below zero; the text shows 0.0, never "nan".
TEST_F(SyncOnBeamTest, RegularPeriodsPrintZeroPpm) {
  const double period = Period(8);
  std::vector<double> times;
  for (int n = 0; n <= 6; ++n) times.push_back(1.0 + n * period);
  double sum = 0.0;
  double sum_sq = 0.0;
  for (size_t n = 1; n < times.size(); ++n) {
    const double interval = times[n] - times[n - 1];
    sum += interval;
    sum_sq += interval * interval;
  }
  ASSERT_LT(sum_sq - sum * sum / 6, 0.0) << "the case must round below zero";
  for (double time : times) Sync(8, time);
  const std::string text = sob_->GetStatsString(false);
  EXPECT_EQ(text.find("nan"), std::string::npos) << text;
  EXPECT_NE(text.find(" ppm= 0.0 syncs=7 "), std::string::npos) << text;
}

TEST_F(SyncOnBeamTest, GetStatsWritesZerosAndResetClearsCounters) {
  Sync(0, kT0);
  Hit(0, 1, kT0, 0.1);
  DisambiguatorStats stats;
  stats.total = 5;
  stats.sync_miss = 6;
  sob_->GetStats(&stats, false);
  EXPECT_EQ(stats.invalid_long, 0);
  EXPECT_EQ(stats.invalid_sensor, 0);
  EXPECT_EQ(stats.runt, 0);
  EXPECT_EQ(stats.total, 0);
  EXPECT_EQ(stats.sync_miss, 0);
  EXPECT_EQ(sob_->GetStatsString(false).substr(0, 20), "SOB total=1 syncs=1\n");
  sob_->GetStats(nullptr, true);
  EXPECT_EQ(sob_->GetStatsString(false),
            "SOB total=0 syncs=0\n"
            "    00000000 period=0 ppm= 0.0 syncs=0 hits0=0 hits1=0 sensors~ 0.0\n");
}

TEST_F(SyncOnBeamTest, ResetForgetsChannelsAndFramesButKeepsMessages) {
  Sync(0, kT0);
  Sync(0, kT0 + Period(0));
  Hit(0, 1, kT0 + Period(0), 0.1);
  sob_->Reset();
  EXPECT_EQ(sob_->GetTime(), kNever);
  EXPECT_TRUE(Frames().empty());
  EXPECT_EQ(Messages(), std::vector<std::string>{"SOB: add S-1\n"});
  EXPECT_EQ(sob_->GetStatsString(false), "SOB total=0 syncs=0\n");
  Sync(0, kT0 + 2 * Period(0));
  EXPECT_EQ(Messages(), std::vector<std::string>{"SOB: add S-1\n"});
}

TEST_F(SyncOnBeamTest, EventsAreNeverQueued) {
  Sync(0, kT0);
  SourceEventRecord event;
  event.code = 5;
  EXPECT_FALSE(sob_->PopEvent(&event));
  EXPECT_EQ(event.code, 5);
  EXPECT_EQ(sob_->GetMode(), kDisambiguationSyncOnBeam);
  sob_->SetSensorType(11);
  EXPECT_EQ(sob_->GetSensorType(), 11u);
}

// BDX: one bit per sync; a ring of the frame's length holds the whole frame after as many
// syncs.
class SyncOnBeamBdxTest : public SyncOnBeamTest {
 protected:
  static std::vector<uint8_t> FrameBits(int version, uint32_t serial, uint8_t mode_byte) {
    room::BdxPayloadFields fields;
    fields.version = version;
    fields.serialNumber = serial;
    fields.modelId = 13;
    fields.modeByte = mode_byte;
    fields.firmwareField = 0x21;
    fields.axes[0].phase = 0.125f;
    fields.axes[1].tilt = -0.0625f;
    return room::EncodeBdxFrame(room::BuildBdxPayload(fields));
  }

  // Feeds the bits, one per period of `channel`, from `first` on; the index of the first
  // sync whose flags report a decoded record, or -1.
  int FeedBits(int channel, const std::vector<uint8_t>& bits, int count, int first = 0) {
    int decoded_at = -1;
    for (int n = first; n < first + count; ++n) {
      const uint32_t flags = Sync(channel, kT0 + n * Period(channel), bits[n % bits.size()]);
      if ((flags & kDisambiguatorBaseConfigDecoded) != 0 && decoded_at < 0) decoded_at = n;
    }
    return decoded_at;
  }

  // Positions not yet seen read as 1, so a frame decodes as soon as its last 0 bit arrives.
  static int LastZero(const std::vector<uint8_t>& bits) {
    int last = -1;
    for (size_t i = 0; i < bits.size(); ++i) {
      if (bits[i] == 0) last = static_cast<int>(i);
    }
    return last;
  }
};

TEST_F(SyncOnBeamBdxTest, DecodesTheChannelsRecordOnceTheRingIsFull) {
  Make(/*right_sync=*/true, /*emit_unidentified=*/false);
  const std::vector<uint8_t> bits = FrameBits(8, 0xABCu, 0x80 | 5);
  ASSERT_EQ(bits.size(), 443u);
  const int last_zero = LastZero(bits);
  ASSERT_GT(last_zero, 400);
  EXPECT_EQ(FeedBits(5, bits, last_zero), -1);
  EXPECT_TRUE(Frames().empty());  // unidentified so far
  EXPECT_EQ(FeedBits(5, bits, 1, last_zero), last_zero);
  // The frame closed by that same sync already carries the serial.
  std::vector<OpticalFrame> frames = Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].serial_number, 0xABCu);
  EXPECT_EQ(frames[0].bdxIndex, last_zero - 1);
  EXPECT_EQ(frames[0].bdxBit, bits[last_zero - 1]);

  const BaseStationInfo* config = sob_->GetBaseConfig();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->serialNumber, 0xABCu);
  Messages();
  EXPECT_FALSE(sob_->HasOutput());  // ready records do not count as output

  BaseStationInfo info;
  BaseDynamicState dynamic;
  ASSERT_TRUE(sob_->PopBdx(&info, &dynamic));
  EXPECT_TRUE(info.valid);
  EXPECT_EQ(info.serialNumber, 0xABCu);
  EXPECT_EQ(info.modelId, 13);
  ASSERT_EQ(info.baseCalibration.size(), 14u);
  EXPECT_EQ(info.baseCalibration[1], 0.125);    // phase of axis 0
  EXPECT_EQ(info.baseCalibration[7], -0.0625);  // tilt of axis 1
  EXPECT_EQ(dynamic.mode, BaseDynamicState::MODE_SOB);
  EXPECT_EQ(dynamic.channel, 5);
  EXPECT_FALSE(sob_->PopBdx(&info, &dynamic));
  EXPECT_EQ(sob_->GetBaseConfig(), nullptr);

  // The ring keeps the frame: the next sync decodes it again.
  EXPECT_EQ(FeedBits(5, bits, 1, last_zero + 1), last_zero + 1);
  EXPECT_TRUE(sob_->PopBdx(nullptr, nullptr));
  EXPECT_EQ(Frames().size(), 1u);

  // Messages name the channel with its serial.
  sob_->Advance(kT0 + (last_zero + 2) * Period(5) + 9.5);
  EXPECT_EQ(Messages(), std::vector<std::string>{"SOB: drop S-6 (     ABC)\n"});
}

TEST_F(SyncOnBeamBdxTest, TheShorterRingDecodesVersionSevenFrames) {
  // Model 13 before version 8 counts sync-on-beam channels from mode value 3.
  const std::vector<uint8_t> bits = FrameBits(7, 0x1234u, 3 + 9);
  ASSERT_EQ(bits.size(), 426u);
  EXPECT_EQ(FeedBits(9, bits, 2 * 426), LastZero(bits));
  BaseDynamicState dynamic;
  BaseStationInfo info;
  ASSERT_TRUE(sob_->PopBdx(&info, &dynamic));
  EXPECT_EQ(info.serialNumber, 0x1234u);
  EXPECT_EQ(dynamic.mode, BaseDynamicState::MODE_SOB);
  EXPECT_EQ(dynamic.channel, 9);
}

// The two warnings are given once per process, so each case runs in a fresh process.
TEST_F(SyncOnBeamBdxTest, WrongModeAndChannelAreForcedWithOneWarningEach) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    uint8_t mode_byte;  // for channel 5
    const char* warning;
  };
  const Case kCases[] = {
      {"not sync-on-beam", 2,
       "Warning: SOB decoded bdx incorrectly specifies non-SOB mode. Forcing to MODE_SOB.\n"},
      {"another channel", 0x80 | 7,
       "Warning: SOB decoded bdx specifies incorrect SOB channel. Forcing to known correct "
       "value.\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          const std::vector<uint8_t> bits = FrameBits(8, 0x55u, c.mode_byte);
          FeedBits(5, bits, 443 + 5);
          int warnings = 0;
          for (const std::string& message : Messages()) warnings += message == c.warning;
          // A second object in the same process stays silent.
          Make();
          FeedBits(5, bits, 443);
          for (const std::string& message : Messages()) warnings += message == c.warning;
          BaseDynamicState dynamic;
          const bool popped = sob_->PopBdx(nullptr, &dynamic);
          std::exit(warnings == 1 && popped && dynamic.mode == BaseDynamicState::MODE_SOB &&
                            dynamic.channel == 5
                        ? 0
                        : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace disambiguator_sync_on_beam_test
}  // namespace corvan
