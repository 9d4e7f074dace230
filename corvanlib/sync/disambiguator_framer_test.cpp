#include "corvanlib/sync/disambiguator_framer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "corvanlib/records/device_ticks.h"
#include "corvanlib/sync/disambiguation_mode.h"
#include "testing/room/bdx_frame_encoder.h"
#include "testing/room/bdx_payload_builder.h"

namespace corvan {
namespace disambiguator_framer_test {

constexpr int64_t kPeriod = 800000;  // 1/60 s in ticks
constexpr int64_t kHalf = kPeriod / 2;
constexpr int64_t kT0 = 48000000;  // 1 s
constexpr int64_t kCodeWidth[8] = {3000, 4000, 5000, 6000, 3500, 4500, 5500, 6500};
constexpr double kTwoPi = 6.283185307179586;
constexpr double kNever = std::numeric_limits<double>::max();

double Sec(int64_t ticks) { return TicksToSeconds(ticks); }

struct Pulse {
  uint32_t sensor;
  int64_t start;
  int64_t width;
};

// A sensor crossed by the sweep of `axis`, `fraction` of a period after the sync that opens it.
struct HandHit {
  uint32_t sensor;
  int axis;
  double fraction;
};

// A hand-built base station. Sync n starts at first + n * spacing (half a period for two
// rotors, a period for one) with the width of code(n), seen by each sync sensor as one pulse.
// A two-rotor sync opens the sweep of axis n % 2, a single-rotor sync both sweeps; a sweep
// follows only syncs whose code announces one. Each hit is 240 ticks wide and centred on its
// crossing.
struct HandBase {
  int rotors = 2;
  int64_t first = kT0;
  std::function<int(int64_t)> code;
  std::vector<uint32_t> syncSensors = {0, 1};
  std::vector<HandHit> hits;
  std::set<int64_t> missing;  // syncs that no sensor sees

  int64_t Spacing() const { return rotors == 2 ? kHalf : kPeriod; }
  int64_t SyncTime(int64_t n) const { return first + n * Spacing(); }
  // Data bit and axis of sync n, as the code says.
  int DataBit(int64_t n) const { return code(n) & 1; }
  int Axis(int64_t n) const { return rotors == 2 ? static_cast<int>(n % 2) : 0; }

  void AddSyncs(int64_t from, int64_t to, std::vector<Pulse>* pulses) const {
    for (int64_t n = from; n < to; ++n) {
      const int c = code(n);
      const int64_t t = SyncTime(n);
      if (missing.count(n) == 0) {
        for (uint32_t sensor : syncSensors) pulses->push_back({sensor, t, kCodeWidth[c]});
      }
      if ((c & 2) != 0) continue;
      for (const HandHit& hit : hits) {
        if (rotors == 2 && hit.axis != (c >> 2)) continue;
        const int64_t crossing = t + std::llround(hit.fraction * kPeriod);
        pulses->push_back({hit.sensor, crossing - 120, 240});
      }
    }
  }
};

// Two-rotor codes: axis n % 2, the data bit changing at every sync of a stream.
int TwoRotorCode(int64_t n) { return static_cast<int>(((n / 2) % 2) | (n % 2) << 2); }
// Single-rotor codes: data bit and axis bit changing in turn.
int SingleRotorCode(int64_t n) { return static_cast<int>((n % 2) | ((n / 2) % 2) << 2); }

std::vector<Pulse> ByEndTime(std::vector<Pulse> pulses) {
  std::stable_sort(pulses.begin(), pulses.end(), [](const Pulse& a, const Pulse& b) {
    return std::make_tuple(a.start + a.width, a.start) <
           std::make_tuple(b.start + b.width, b.start);
  });
  return pulses;
}

struct Deleter {
  void operator()(IDisambiguator* d) const { DestroyDisambiguator(d); }
};

class FramerTest : public ::testing::Test {
 protected:
  void Make(bool right_sync = true, bool emit_unidentified = true, int capacity = 16,
            uint32_t sensor_type = 0) {
    DisambiguationOptions options;
    options.rightSync = right_sync;
    options.emitUnidentified = emit_unidentified;
    options.queueCapacity = capacity;
    framer_.reset(CreateDisambiguator(kDisambiguationFramer, &options, sensor_type));
    ASSERT_NE(framer_, nullptr);
    Messages();  // the sensor-type line
  }
  void SetUp() override { Make(); }

  uint32_t Hit(uint32_t sensor, int64_t start, int64_t width) {
    return framer_->ProcessSensorHit(sensor, Sec(start), Sec(width));
  }
  // Feeds pulses in end order, taking frames after every call. Returns the OR of the flags.
  uint32_t Feed(const std::vector<Pulse>& pulses) {
    uint32_t all = 0;
    for (const Pulse& pulse : ByEndTime(pulses)) {
      const uint32_t flags = Hit(pulse.sensor, pulse.start, pulse.width);
      if ((flags & kDisambiguatorBaseConfigDecoded) != 0) update_times_.push_back(pulse.start);
      all |= flags;
      OpticalFrame frame;
      while (framer_->PopFrame(&frame)) frames_.push_back(frame);
      last_start_ = pulse.start;
      hit_times_.push_back(pulse.start);
    }
    return all;
  }
  uint32_t FeedSyncs(const HandBase& base, int64_t from, int64_t to) {
    std::vector<Pulse> pulses;
    base.AddSyncs(from, to, &pulses);
    return Feed(pulses);
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> messages;
    std::string message;
    while (framer_->PopMessage(&message)) messages.push_back(message);
    return messages;
  }
  DisambiguatorStats Stats() {
    DisambiguatorStats stats;
    framer_->GetStats(&stats, false);
    return stats;
  }

  std::unique_ptr<IDisambiguator, Deleter> framer_;
  std::vector<OpticalFrame> frames_;
  std::vector<int64_t> update_times_;  // starts of the hits whose call queued BDX records
  std::vector<int64_t> hit_times_;
  int64_t last_start_ = 0;
};

HandBase TwoRotorBase() {
  HandBase base;
  base.code = TwoRotorCode;
  // Axis 0 crosses sensors 3 and 4, axis 1 sensors 3 and 5.
  base.hits = {{3, 0, 0.2}, {4, 0, 0.3}, {3, 1, 0.25}, {5, 1, 0.35}};
  return base;
}

TEST(Framer, NamesTheSensorTypeWhenBuilt) {
  struct Case {
    uint32_t type;
    const char* message;
  };
  const Case kCases[] = {{0, "Framer sensorType: 0\n"},
                         {11, "Framer sensorType: 11\n"},
                         {12, "Warning: Framer unknown sensorType: 12\n"},
                         {256, "Warning: Framer unknown sensorType: 256\n"},
                         {257, "Warning: Framer sensorType NotYetAvailable\n"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    std::unique_ptr<IDisambiguator, Deleter> framer(
        CreateDisambiguator(kDisambiguationFramer, nullptr, c.type));
    ASSERT_NE(framer, nullptr);
    EXPECT_EQ(framer->GetMode(), kDisambiguationFramer);
    EXPECT_EQ(framer->GetSensorType(), c.type);
    EXPECT_TRUE(framer->HasOutput());
    std::string message;
    ASSERT_TRUE(framer->PopMessage(&message));
    EXPECT_EQ(message, c.message);
    framer->SetSensorType(4);  // no message
    EXPECT_EQ(framer->GetSensorType(), 4u);
    EXPECT_FALSE(framer->PopMessage(&message));
    EXPECT_FALSE(framer->HasOutput());
    EXPECT_EQ(framer->GetTime(), kNever);
    EXPECT_EQ(framer->ProcessChannelSync(0, 1, 0, 2.0), 0u);
    EXPECT_EQ(framer->ProcessChannelHit(0, 1, 2.0), 0u);
    EXPECT_FALSE(framer->PopEvent(nullptr));
    EXPECT_FALSE(framer->PopBdx(nullptr, nullptr));
    EXPECT_EQ(framer->GetBaseConfig(), nullptr);
  }
}

// Whether a hit was kept in the hit list shows when a later hit ends two ticks before it.
TEST_F(FramerTest, ClassifiesHitsByWidthAndSensor) {
  struct Case {
    const char* name;
    uint32_t sensor;
    int64_t width;
    bool accept_runts;
    bool kept;
    DisambiguatorStats counted;  // invalid_long, invalid_sensor, runt, total, sync_miss
  };
  const Case kCases[] = {
      {"sensor 32", 32, 240, false, false, {0, 1, 0, 2, 0}},
      {"10000 ticks", 5, 10000, false, true, {0, 0, 0, 2, 0}},
      {"10001 ticks", 5, 10001, false, false, {1, 0, 0, 2, 0}},
      {"30 ticks", 5, 30, false, true, {0, 0, 0, 2, 0}},
      {"29 ticks", 5, 29, false, false, {0, 0, 1, 2, 0}},
      {"29 ticks, runts accepted", 5, 29, true, true, {0, 0, 1, 2, 0}},
      {"0 ticks, runts accepted", 5, 0, true, false, {0, 0, 1, 2, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DisambiguationOptions options;
    options.acceptRunts = c.accept_runts;
    framer_->SetOptions(options);
    framer_->GetStats(nullptr, true);
    framer_->Reset();
    const int64_t start = kT0 + 1000000;
    Hit(7, start - 10000, 100);
    Hit(c.sensor, start, c.width);
    DisambiguatorStats stats;
    framer_->GetStats(&stats, false);
    EXPECT_EQ(stats.invalid_long, c.counted.invalid_long);
    EXPECT_EQ(stats.invalid_sensor, c.counted.invalid_sensor);
    EXPECT_EQ(stats.runt, c.counted.runt);
    EXPECT_EQ(stats.total, c.counted.total);
    Hit(6, start + c.width - 2 - 100, 100);  // ends two ticks before the hit
    EXPECT_EQ(Messages().size(), c.kept ? 3u : 0u);
  }
  framer_->GetStats(nullptr, true);
  EXPECT_EQ(Stats().total, 0);
}

TEST_F(FramerTest, HitsOutOfEndOrderResetTheFramer) {
  const HandBase base = TwoRotorBase();
  FeedSyncs(base, 0, 40);
  ASSERT_EQ(Messages(), std::vector<std::string>{"base 00000000 u10001 r2 (i1)\n"});
  ASSERT_NE(framer_->GetTime(), kNever);
  const int64_t start = base.SyncTime(40);
  Hit(3, start, 240);
  framer_->ProcessSensorHit(4, Sec(start + 100), Sec(139) + Sec(1) / 2);  // half a tick before
  EXPECT_TRUE(Messages().empty());
  framer_->ProcessSensorHit(5, Sec(start + 100), Sec(137) + Sec(1) / 2);  // two ticks before
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "CDisambiguatorFramer: Non monotonicity in ProcessSensorHit\n",
                            "Last sample 4 " + std::to_string(start + 100) + ".000000 " +
                                std::to_string(start + 239) + ".500000\n",
                            "New sample  5 " + std::to_string(start + 100) + ".000000 " +
                                std::to_string(start + 237) + ".500000 (end diff: -2.000000)\n",
                        }));
  EXPECT_EQ(framer_->GetTime(), kNever);  // channels gone
  Hit(6, start, 100);                     // an empty hit list takes any hit
  EXPECT_TRUE(Messages().empty());
  // The unique ids go on rising after the reset.
  FeedSyncs(base, 45, 90);
  EXPECT_EQ(Messages(), std::vector<std::string>{"base 00000000 u10002 r2 (i1)\n"});
}

// Frames of a two-rotor base against the syncs and crossings it was built from.
TEST_F(FramerTest, CutsTwoRotorSweepsBetweenTheirSyncs) {
  HandBase base = TwoRotorBase();
  base.hits.push_back({6, 0, 0.45});  // after the window's end at 5/12 of a period
  base.hits.push_back({7, 0, 0.05});  // before its start at 1/12
  const uint32_t flags = FeedSyncs(base, 0, 120);
  EXPECT_NE(flags & kDisambiguatorFrameBuilt, 0u);
  EXPECT_EQ(Messages(), std::vector<std::string>{"base 00000000 u10001 r2 (i1)\n"});
  ASSERT_GT(frames_.size(), 90u);
  std::set<int64_t> lefts;
  int64_t index_offset = 0;
  for (size_t i = 0; i < frames_.size(); ++i) {
    const OpticalFrame& frame = frames_[i];
    SCOPED_TRACE(i);
    const int64_t n = std::llround((frame.left_sync_time - Sec(kT0)) / Sec(kHalf));
    ASSERT_EQ(frame.left_sync_time, Sec(base.SyncTime(n)));
    EXPECT_TRUE(lefts.insert(n).second);
    EXPECT_EQ(frame.axis, base.Axis(n));
    EXPECT_EQ(frame.serial_number, 0u);
    EXPECT_EQ(frame.unique_base_id, 10001);
    EXPECT_EQ(frame.right_sync_time, Sec(base.SyncTime(n + 2)));
    EXPECT_TRUE(frame.left_sync_is_real);
    EXPECT_TRUE(frame.right_sync_is_real_as_it_gets);
    EXPECT_FALSE(frame.high_frame_jitter);
    EXPECT_NEAR(frame.previous_period, Sec(kPeriod), 1e-12);
    EXPECT_NEAR(frame.average_period, Sec(kPeriod), 1e-12);
    EXPECT_EQ(frame.ideal_period, Sec(kPeriod));
    EXPECT_NEAR(SecondsToTicks(frame.sync_width), kCodeWidth[base.code(n)], 1e-3);
    EXPECT_EQ(frame.expected_sync_width, Sec(kCodeWidth[base.code(n)]));
    EXPECT_EQ(frame.bdxBit, base.DataBit(n));
    if (i == 0) index_offset = frame.bdxIndex - n;
    EXPECT_EQ(frame.bdxIndex - n, index_offset);  // one index per sync, both axes
    std::vector<HandHit> expected;
    for (const HandHit& hit : base.hits) {
      if (hit.axis == frame.axis && hit.fraction > 1.0 / 12 && hit.fraction < 5.0 / 12) {
        expected.push_back(hit);
      }
    }
    ASSERT_EQ(frame.samples.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
      const OpticalSample& sample = frame.samples[k];
      EXPECT_EQ(sample.id, static_cast<int32_t>(expected[k].sensor));
      EXPECT_EQ(sample.axis, frame.axis);
      EXPECT_NEAR(sample.angle, expected[k].fraction * kTwoPi, 1e-9);
      EXPECT_NEAR(SecondsToTicks(sample.width), 240, 1e-3);
      EXPECT_NEAR(SecondsToTicks(sample.time - frame.left_sync_time),
                  std::llround(expected[k].fraction * kPeriod) - 120, 1e-3);
      EXPECT_EQ(sample.flags, 0u);
      EXPECT_EQ(sample.flags2, 0u);
    }
  }
  // Every sync from the first frame on opened one, in order.
  EXPECT_EQ(*lefts.rbegin() - *lefts.begin() + 1, static_cast<int64_t>(lefts.size()));
  EXPECT_EQ(Stats().sync_miss, 0);
}

TEST_F(FramerTest, WithoutRightSyncsAFrameEndsAPeriodAfterItsSync) {
  Make(/*right_sync=*/false);
  const HandBase base = TwoRotorBase();
  FeedSyncs(base, 0, 120);
  ASSERT_GT(frames_.size(), 90u);
  for (const OpticalFrame& frame : frames_) {
    const int64_t n = std::llround((frame.left_sync_time - Sec(kT0)) / Sec(kHalf));
    ASSERT_EQ(frame.left_sync_time, Sec(base.SyncTime(n)));
    EXPECT_EQ(frame.axis, base.Axis(n));
    EXPECT_EQ(frame.right_sync_time, frame.left_sync_time + frame.average_period);
    EXPECT_TRUE(frame.right_sync_is_real_as_it_gets);
    ASSERT_EQ(frame.samples.size(), 2u);
    EXPECT_NEAR(frame.samples[0].angle, (frame.axis == 0 ? 0.2 : 0.25) * kTwoPi, 1e-9);
  }
  // Frames leave as soon as the sweep is over: 4/9 of a period after their sync.
  EXPECT_GT(frames_.back().left_sync_time, Sec(base.SyncTime(116)));
}

TEST_F(FramerTest, AMissingSyncIsPredictedOrSkipsTheFrame) {
  HandBase base = TwoRotorBase();
  base.missing = {60};  // an axis-0 sync
  FeedSyncs(base, 0, 120);
  EXPECT_EQ(Stats().sync_miss, 1);
  bool predicted = false;
  for (const OpticalFrame& frame : frames_) {
    EXPECT_NE(frame.left_sync_time, Sec(base.SyncTime(60)));  // no frame without its left
    if (frame.left_sync_time != Sec(base.SyncTime(58))) {
      EXPECT_TRUE(frame.right_sync_is_real_as_it_gets);
      continue;
    }
    predicted = true;
    EXPECT_FALSE(frame.right_sync_is_real_as_it_gets);
    EXPECT_EQ(frame.right_sync_time, frame.left_sync_time + frame.average_period);
    EXPECT_NEAR(frame.right_sync_time, Sec(base.SyncTime(60)), 1e-12);
    EXPECT_EQ(frame.samples.size(), 2u);
  }
  EXPECT_TRUE(predicted);
}

TEST_F(FramerTest, UnidentifiedBasesGiveNoFramesUnlessAskedFor) {
  Make(/*right_sync=*/true, /*emit_unidentified=*/false);
  FeedSyncs(TwoRotorBase(), 0, 120);
  EXPECT_EQ(Messages(), std::vector<std::string>{"base 00000000 u10001 r2 (i1)\n"});
  EXPECT_TRUE(frames_.empty());
}

TEST_F(FramerTest, SplitsASingleRotorSweepIntoItsTwoAxes) {
  HandBase base;
  base.rotors = 1;
  base.code = SingleRotorCode;
  // Sensors 3 and 4 are crossed by both axes, sensor 5 by axis 0 only. The midpoints of the
  // double sightings lie at 0.4 and 0.45 of a period; the split takes the upper one.
  base.hits = {{3, 0, 0.2}, {4, 0, 0.25}, {5, 0, 0.3}, {3, 1, 0.6}, {4, 1, 0.65}};
  FeedSyncs(base, 0, 60);
  EXPECT_EQ(Messages(), std::vector<std::string>{"base 00000000 u10001 r1 (i1)\n"});
  ASSERT_GT(frames_.size(), 80u);
  ASSERT_EQ(frames_.size() % 2, 0u);
  int64_t index_offset = 0;
  for (size_t i = 0; i < frames_.size(); i += 2) {
    SCOPED_TRACE(i);
    const OpticalFrame& first = frames_[i];
    const OpticalFrame& second = frames_[i + 1];
    const int64_t n = std::llround((first.left_sync_time - Sec(kT0)) / Sec(kPeriod));
    ASSERT_EQ(first.left_sync_time, Sec(base.SyncTime(n)));
    EXPECT_EQ(second.left_sync_time, first.left_sync_time);
    EXPECT_EQ(first.right_sync_time, Sec(base.SyncTime(n + 1)));
    EXPECT_EQ(first.axis, 0);
    EXPECT_EQ(second.axis, 1);
    EXPECT_EQ(first.bdxBit, base.code(n) & 1);
    EXPECT_EQ(second.bdxBit, (base.code(n) >> 2) & 1);
    if (i == 0) index_offset = first.bdxIndex - 2 * n;
    EXPECT_EQ(first.bdxIndex - 2 * n, index_offset);  // two bits per sync
    EXPECT_EQ(second.bdxIndex, first.bdxIndex + 1);
    ASSERT_EQ(first.samples.size(), 3u);
    ASSERT_EQ(second.samples.size(), 2u);
    const double axis0[] = {0.2, 0.25, 0.3};
    const double axis1[] = {0.6, 0.65};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(first.samples[k].angle, axis0[k] * kTwoPi, 1e-9);
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(second.samples[k].angle, axis1[k] * kTwoPi, 1e-9);
      EXPECT_EQ(second.samples[k].axis, 1);
    }
  }
}

TEST_F(FramerTest, ASingleRotorSweepWithoutARepeatedSensorIsNotSplit) {
  HandBase base;
  base.rotors = 1;
  base.code = SingleRotorCode;
  base.hits = {{3, 0, 0.2}, {4, 1, 0.6}};
  const uint32_t flags = FeedSyncs(base, 0, 60);
  EXPECT_NE(flags & kDisambiguatorFrameBuilt, 0u);  // frame building ran
  EXPECT_TRUE(frames_.empty());
  const std::string text = framer_->GetStatsString(/*reset=*/true);
  const size_t at = text.find("unidentified_frame_splits=");
  ASSERT_NE(at, std::string::npos);
  EXPECT_GT(std::stoi(text.substr(at + 26)), 40);
  EXPECT_NE(framer_->GetStatsString(false).find("unidentified_frame_splits=0\n"),
            std::string::npos);
}

TEST_F(FramerTest, AChannelWithoutSyncsForFiveSecondsIsDropped) {
  const HandBase base = TwoRotorBase();
  FeedSyncs(base, 0, 120);
  Messages();
  frames_.clear();
  const double last_sync = Sec(base.SyncTime(119));
  EXPECT_EQ(framer_->Advance(last_sync + 4.9), 0u);  // a late frame: skipped
  EXPECT_TRUE(Messages().empty());
  EXPECT_FALSE(framer_->PopFrame(nullptr));
  EXPECT_EQ(framer_->GetTime(), Sec(base.SyncTime(118)) + Sec(kPeriod));
  framer_->Advance(last_sync + 5.2);
  EXPECT_EQ(Messages(), std::vector<std::string>{"drop 00000000 u10001 (i1)\n"});
  EXPECT_EQ(framer_->GetTime(), kNever);
  framer_->Advance(last_sync + 7.0);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(FramerTest, AStreamThatFallsSilentIsSnappedForwardAndKeepsItsChannel) {
  HandBase base = TwoRotorBase();
  FeedSyncs(base, 0, 60);
  for (int64_t n = 61; n < 60 + 2 * 6 * 60; n += 2) base.missing.insert(n);  // axis 1 stops
  FeedSyncs(base, 60, 60 + 2 * 6 * 60);
  const std::vector<std::string> messages = Messages();
  EXPECT_EQ(messages, std::vector<std::string>{"base 00000000 u10001 r2 (i1)\n"});
  while (framer_->PopFrame(nullptr)) {
  }
  // The silent stream's last sync is kept within 30 periods of the newest one.
  const double newest = Sec(base.SyncTime(60 + 2 * 6 * 60 - 2));
  EXPECT_GT(framer_->GetTime(), newest - 30 * Sec(kPeriod));
  EXPECT_LT(framer_->GetTime(), newest);
  EXPECT_GT(Stats().sync_miss, 300);
}

TEST_F(FramerTest, TwoBasesOutOfPhaseFailTheTdmLockCheck) {
  // Two time-multiplexed bases (each sweeps after every second sync of a stream), but a
  // quarter period apart instead of locked together.
  HandBase master = TwoRotorBase();
  master.code = [](int64_t n) { return TwoRotorCode(n) | static_cast<int>((n / 2) % 2) << 1; };
  HandBase slave = master;
  slave.first = kT0 + 200000;
  slave.syncSensors = {8};
  std::vector<Pulse> pulses;
  master.AddSyncs(0, 60, &pulses);
  slave.AddSyncs(0, 60, &pulses);
  SourceEventRecord event;
  int64_t failed_at = 0;
  for (const Pulse& pulse : ByEndTime(pulses)) {
    Hit(pulse.sensor, pulse.start, pulse.width);
    if (framer_->PopEvent(&event)) {
      failed_at = pulse.start;
      break;
    }
  }
  ASSERT_NE(failed_at, 0);
  EXPECT_EQ(event.time, Sec(failed_at));
  EXPECT_EQ(event.code, 9);
  EXPECT_EQ(event.data, 0);
  EXPECT_FALSE(framer_->PopEvent(nullptr));
  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "base 00000000 u10001 r2 (i0)\n");
  EXPECT_EQ(messages[1], "base 00000000 u10002 r2 (i1)\n");
  EXPECT_EQ(messages[2],
            "Multiple basestations locked to same phase. Please confirm TDM cable is plugged in "
            "and bases are in proper A/B modes.\n");
  EXPECT_EQ(framer_->GetTime(), kNever);  // reset: no channel is left
}

room::BdxPayloadFields RichPayload(int version, uint8_t model, uint8_t mode_byte) {
  room::BdxPayloadFields fields;
  fields.version = version;
  fields.serialNumber = 0x5EC00006u;
  fields.modelId = model;
  fields.modeByte = mode_byte;
  // Calibration values that fill the payload with changing bits, as real ones do.
  fields.axes[0] = {0.25f, -0.0123f, 0.0456f, 1.75f, -0.0031f, 0.61f, 0.0027f};
  fields.axes[1] = {-0.1875f, 0.0211f, -0.0389f, -2.25f, 0.0042f, -1.3f, 0.0019f};
  fields.gravity = {3, -120, 17};
  return fields;
}

// A two-rotor base whose sync n carries bit n of its BDX frame.
HandBase BdxBase(const room::BdxPayloadFields& fields) {
  HandBase base = TwoRotorBase();
  const std::vector<uint8_t> bits = room::EncodeBdxFrame(room::BuildBdxPayload(fields));
  base.code = [bits](int64_t n) {
    return static_cast<int>(bits[(n + 100) % bits.size()] | (n % 2) << 2);
  };
  return base;
}

TEST_F(FramerTest, QueuesTheBdxRecordAtEveryChannelUpdate) {
  const room::BdxPayloadFields fields = RichPayload(6, 5, 1);  // mode B
  const HandBase base = BdxBase(fields);
  const uint32_t flags = FeedSyncs(base, 0, 840);  // 7 s
  EXPECT_NE(flags & kDisambiguatorBaseConfigDecoded, 0u);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"base 00000000 u10001 r2 (i1)\n",
                                                  "bdx 5EC00006 u10001 r2 (i1)\n"}));
  // From the first decode on, each update (the first hit more than 0.1 s after the last)
  // queued a record.
  ASSERT_GT(update_times_.size(), 25u);
  for (size_t k = 1; k < update_times_.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_GT(update_times_[k] - update_times_[k - 1], 4800000);
    const auto at = std::find(hit_times_.begin(), hit_times_.end(), update_times_[k]);
    ASSERT_NE(at, hit_times_.begin());
    EXPECT_LE(*(at - 1) - update_times_[k - 1], 4800000);
  }
  const BaseStationInfo* config = framer_->GetBaseConfig();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->serialNumber, fields.serialNumber);
  int records = 0;
  BaseStationInfo info;
  BaseDynamicState dynamic;
  while (framer_->PopBdx(&info, &dynamic)) {
    ++records;
    EXPECT_EQ(info.serialNumber, fields.serialNumber);
    EXPECT_EQ(info.bdxVersion, 6);
    EXPECT_EQ(dynamic.mode, BaseDynamicState::MODE_B);
  }
  EXPECT_EQ(records, 16);  // the queue's capacity
  EXPECT_EQ(framer_->GetBaseConfig(), nullptr);
  // Frames carry the serial once it is known.
  ASSERT_FALSE(frames_.empty());
  EXPECT_EQ(frames_.back().serial_number, fields.serialNumber);
  EXPECT_EQ(frames_.front().serial_number, 0u);
}

TEST_F(FramerTest, ASyncOnBeamModeInBdxIsForcedToUnknownWithOneWarningPerProcess) {
  const HandBase base = BdxBase(RichPayload(6, 14, 5));  // model 14: sync on beam, channel 5
  FeedSyncs(base, 0, 840);
  std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1],
            "Warning: Framer decoded bdx incorrectly specifies SOB mode. Forcing to "
            "MODE_UNKNOWN.\n");
  BaseDynamicState dynamic;
  ASSERT_TRUE(framer_->PopBdx(nullptr, &dynamic));
  EXPECT_EQ(dynamic.mode, BaseDynamicState::MODE_UNKNOWN);
  EXPECT_EQ(dynamic.channel, 0);
  // Another framer of the same process does not warn again.
  Make();
  FeedSyncs(base, 840, 1680);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"base 00000000 u10001 r2 (i1)\n",
                                                  "bdx 5EC00006 u10001 r2 (i1)\n"}));
  ASSERT_TRUE(framer_->PopBdx(nullptr, &dynamic));
  EXPECT_EQ(dynamic.mode, BaseDynamicState::MODE_UNKNOWN);
}

TEST_F(FramerTest, StatsTextShowsEachStreamAndResets) {
  HandBase base = TwoRotorBase();
  base.hits.clear();
  std::vector<Pulse> pulses;
  base.AddSyncs(0, 120, &pulses);
  for (Pulse& pulse : pulses) pulse.width += 10;  // 10 ticks over the nominal width
  Feed(pulses);
  Hit(40, last_start_ + 1, 240);  // an invalid sensor: counted in total only
  const std::string total = std::to_string(pulses.size() + 1);
  const std::string streams =
      "    00000000:0 u10001 period=800000 ppm=0.0 sync_sensors=2.0 width_delta=+10\n"
      "    00000000:1 u10001 period=800000 ppm=0.0 sync_sensors=2.0 width_delta=+10\n";
  EXPECT_EQ(framer_->GetStatsString(false), "Framer total=" + total +
                                                " invalid_long=0 runt=0 sync_miss=0 "
                                                "unidentified_frame_splits=0\n" +
                                                streams);
  EXPECT_EQ(framer_->GetStatsString(true), "Framer total=" + total +
                                               " invalid_long=0 runt=0 sync_miss=0 "
                                               "unidentified_frame_splits=0\n" +
                                               streams);
  EXPECT_EQ(framer_->GetStatsString(false),
            "Framer total=0 invalid_long=0 runt=0 sync_miss=0 unidentified_frame_splits=0\n"
            "    00000000:0 u10001 period=800000 ppm=0.0 sync_sensors=0.0 width_delta=+0\n"
            "    00000000:1 u10001 period=800000 ppm=0.0 sync_sensors=0.0 width_delta=+0\n");
  EXPECT_EQ(Stats().invalid_sensor, 0);
}

TEST_F(FramerTest, GetTimeIsTheOldestQueuedOutputOrTheNextSync) {
  HandBase base = TwoRotorBase();
  std::vector<Pulse> pulses;
  base.AddSyncs(0, 60, &pulses);
  for (const Pulse& pulse : ByEndTime(pulses)) Hit(pulse.sensor, pulse.start, pulse.width);
  const double time = framer_->GetTime();
  OpticalFrame oldest;
  ASSERT_TRUE(framer_->PopFrame(&oldest));
  ASSERT_EQ(oldest.samples.size(), 2u);
  EXPECT_EQ(time, std::min(oldest.samples[0].time, oldest.samples[1].time));
  EXPECT_NE(framer_->GetTime(), time);  // now the next frame's
  while (framer_->PopFrame(nullptr)) {
  }
  // With nothing queued: the earliest next sync of the channel's streams.
  EXPECT_EQ(framer_->GetTime(), Sec(base.SyncTime(58)) + Sec(kPeriod));

  // A base whose sweeps cross no sensor: frames without samples count from the middle.
  Make();
  base.hits.clear();
  pulses.clear();
  base.AddSyncs(0, 60, &pulses);
  for (const Pulse& pulse : ByEndTime(pulses)) Hit(pulse.sensor, pulse.start, pulse.width);
  ASSERT_TRUE(framer_->HasOutput());
  OpticalFrame empty;
  const double empty_time = framer_->GetTime();
  ASSERT_TRUE(framer_->PopFrame(&empty));
  EXPECT_TRUE(empty.samples.empty());
  EXPECT_EQ(empty_time, empty.left_sync_time + Sec(kPeriod) / 2);
}

}  // namespace disambiguator_framer_test
}  // namespace corvan
