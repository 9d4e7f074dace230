#include "corvanlib/sync/disambiguator_tdm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "corvanlib/records/device_ticks.h"
#include "corvanlib/sync/disambiguation_mode.h"

namespace corvan {
namespace disambiguator_tdm_test {

constexpr int64_t kPeriod = 800000;  // ticks
constexpr int64_t kHalf = kPeriod / 2;
constexpr int64_t kStart = 48000000 + 3333;  // first sync, off the 1/60 s grid
constexpr int64_t kHitWidth = 240;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kP0 = 1.0 / 60.0;
constexpr double kNever = std::numeric_limits<double>::max();

double Sec(int64_t ticks) { return TicksToSeconds(ticks); }
double SecHalfTicks(double ticks) { return ticks * kSecondsPerTick; }

int64_t CodeWidth(bool sweeps, int data, int axis) {
  static const int64_t kWidths[8] = {3000, 4000, 5000, 6000, 3500, 4500, 5500, 6500};
  return kWidths[(data & 1) | (sweeps ? 0 : 2) | ((axis & 1) << 2)];
}

struct Pulse {
  uint32_t sensor;
  int64_t start;
  int64_t width;
};

// A two-rotor base as these tests draw it: sync n starts n half periods after the first and
// announces axis (axis0 + n) % 2, with data bit data[n % size]; a sweep follows when
// sweeps[n % size]. The sync sensors see every flash; the hit sensor is crossed hit_offset
// ticks after every sweeping sync (a quarter period: an angle of pi/2).
struct TestBase {
  int64_t first = kStart;
  int axis0 = 0;
  std::vector<bool> sweeps = {true};
  std::vector<int> data = {0};
  std::vector<uint32_t> sync_sensors = {0, 1, 2};
  uint32_t hit_sensor = 10;
  int64_t hit_offset = kPeriod / 4;

  int64_t Sync(int64_t n) const { return first + n * kHalf; }
  int Axis(int64_t n) const { return static_cast<int>((axis0 + n) % 2); }
  bool Sweeps(int64_t n) const { return sweeps[n % sweeps.size()]; }
  int Data(int64_t n) const { return data[n % data.size()]; }
};

// What a test changes in the stream: false drops the pulse. `hit` tells a sweep hit from a
// flash.
using Edit = std::function<bool(int base, int64_t n, bool hit, Pulse* pulse)>;

struct Deleter {
  void operator()(IDisambiguator* d) const { DestroyDisambiguator(d); }
};

class TdmTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(); }

  void Make(bool right_sync = true, bool emit_unidentified = true, int capacity = 16,
            uint32_t sensor_type = 0) {
    DisambiguationOptions options;
    options.rightSync = right_sync;
    options.emitUnidentified = emit_unidentified;
    options.queueCapacity = capacity;
    tdm_.reset(CreateDisambiguator(kDisambiguationTdm, &options, sensor_type));
    ASSERT_NE(tdm_, nullptr);
    frames_.clear();
    frame_emitted_at_.clear();
    messages_.clear();
    events_.clear();
  }

  // Feeds slots [n0, n1) of the bases, each slot's pulses in order of their end time.
  uint32_t Run(const std::vector<TestBase>& bases, int64_t n0, int64_t n1,
               const Edit& edit = nullptr, bool drain = true) {
    uint32_t flags = 0;
    for (int64_t n = n0; n < n1; ++n) {
      std::vector<std::tuple<int64_t, Pulse>> slot;
      for (int b = 0; b < static_cast<int>(bases.size()); ++b) {
        const TestBase& base = bases[b];
        for (uint32_t sensor : base.sync_sensors) {
          Pulse pulse{sensor, base.Sync(n), CodeWidth(base.Sweeps(n), base.Data(n), base.Axis(n))};
          if (!edit || edit(b, n, false, &pulse))
            slot.emplace_back(pulse.start + pulse.width, pulse);
        }
        if (!base.Sweeps(n)) continue;
        Pulse hit{base.hit_sensor, base.Sync(n) + base.hit_offset - kHitWidth / 2, kHitWidth};
        if (!edit || edit(b, n, true, &hit)) slot.emplace_back(hit.start + hit.width, hit);
      }
      std::stable_sort(slot.begin(), slot.end(), [](const auto& a, const auto& b) {
        return std::get<0>(a) < std::get<0>(b);
      });
      for (const auto& entry : slot) {
        const Pulse& pulse = std::get<1>(entry);
        const uint32_t result =
            tdm_->ProcessSensorHit(pulse.sensor, Sec(pulse.start), Sec(pulse.width));
        flags |= result;
        if (drain) Drain(pulse.start);
      }
    }
    return flags;
  }

  void Drain(int64_t now = 0) {
    OpticalFrame frame;
    while (tdm_->PopFrame(&frame)) {
      frames_.push_back(frame);
      frame_emitted_at_.push_back(now);
    }
    std::string message;
    while (tdm_->PopMessage(&message)) messages_.push_back(message);
    SourceEventRecord event;
    while (tdm_->PopEvent(&event)) events_.push_back(event);
  }

  DisambiguatorStats Stats(bool reset = false) {
    DisambiguatorStats stats;
    tdm_->GetStats(&stats, reset);
    return stats;
  }

  // The number of the base's sync that starts at `seconds`, or -1.
  static int64_t SyncNumber(const TestBase& base, double seconds) {
    const int64_t n = std::llround((seconds - Sec(base.first)) / Sec(kHalf));
    return Sec(base.Sync(n)) == seconds ? n : -1;
  }

  std::unique_ptr<IDisambiguator, Deleter> tdm_;
  std::vector<OpticalFrame> frames_;
  std::vector<int64_t> frame_emitted_at_;  // start of the pulse that queued each frame
  std::vector<std::string> messages_;
  std::vector<SourceEventRecord> events_;
};

TEST_F(TdmTest, HitsAreClassifiedBeforeAnyUse) {
  struct Case {
    const char* name;
    uint32_t sensor_type;
    uint32_t sensor;
    double width_ticks;
    int32_t DisambiguatorStats::*counter;
  };
  const Case kCases[] = {
      {"sensor 32", 0, 32, 4000, &DisambiguatorStats::invalid_sensor},
      {"sensor -1", 0, 0xFFFFFFFFu, 4000, &DisambiguatorStats::invalid_sensor},
      {"runt limit", 0, 31, 30, &DisambiguatorStats::total},
      {"half a tick below the runt limit", 0, 3, 29.5, &DisambiguatorStats::runt},
      {"no width", 0, 3, -1, &DisambiguatorStats::runt},
      {"long limit", 0, 3, 6600, &DisambiguatorStats::total},
      {"half a tick above it", 0, 3, 6600.5, &DisambiguatorStats::invalid_long},
      {"long limit with 125 ticks of latency", 5, 3, 6725, &DisambiguatorStats::total},
      {"half a tick above that", 5, 3, 6725.5, &DisambiguatorStats::invalid_long},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Make(true, true, 16, c.sensor_type);
    EXPECT_EQ(tdm_->ProcessSensorHit(c.sensor, 2.0, SecHalfTicks(c.width_ticks)), 0u);
    DisambiguatorStats expected;
    expected.*c.counter = 1;
    const DisambiguatorStats stats = Stats(/*reset=*/true);
    EXPECT_EQ(stats.invalid_long, expected.invalid_long);
    EXPECT_EQ(stats.invalid_sensor, expected.invalid_sensor);
    EXPECT_EQ(stats.runt, expected.runt);
    EXPECT_EQ(stats.total, expected.total);
    EXPECT_EQ(stats.sync_miss, 0);
    const DisambiguatorStats zero = Stats();
    EXPECT_EQ(zero.invalid_long + zero.invalid_sensor + zero.runt + zero.total, 0);
  }
}

TEST_F(TdmTest, PulsesOfInvalidSensorsAcquireNothing) {
  TestBase base;
  base.sync_sensors = {32, 0xFFFFFFFFu};
  base.hit_sensor = 40;
  Run({base}, 0, 40);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(tdm_->GetTime(), kNever);
  EXPECT_EQ(Stats().invalid_sensor, 40 * 3);
  EXPECT_EQ(Stats().total, 0);
}

TEST_F(TdmTest, InterfaceBasics) {
  EXPECT_EQ(tdm_->GetMode(), kDisambiguationTdm);
  EXPECT_EQ(tdm_->GetSensorType(), 0u);
  tdm_->SetSensorType(9);
  EXPECT_EQ(tdm_->GetSensorType(), 9u);
  EXPECT_EQ(tdm_->ProcessChannelSync(1, 1, 0, 2.0), 0u);
  EXPECT_EQ(tdm_->ProcessChannelHit(1, 3, 2.0), 0u);
  EXPECT_FALSE(tdm_->HasOutput());
  EXPECT_EQ(tdm_->GetTime(), kNever);
}

//   sync n          hit (pi/2)                 sync n+1       sync n+2 (right sync)
//    |---------------x-------------------------|--------------|
//    0             P/4                        P/2             P
TEST_F(TdmTest, AcquiresABaseAndFramesEverySweep) {
  TestBase base;
  base.data = {1, 0, 0};
  Run({base}, 0, 60);
  EXPECT_EQ(messages_, std::vector<std::string>{"tdm sync acquired\n"});
  // Acquisition comes 0.125 s after the first pulse; each slot's frame waits for its right sync.
  ASSERT_GE(frames_.size(), 40u);
  int64_t previous_n = -1;
  int32_t previous_index = 0;
  for (size_t i = 0; i < frames_.size(); ++i) {
    const OpticalFrame& frame = frames_[i];
    const int64_t n = SyncNumber(base, frame.left_sync_time);
    SCOPED_TRACE(n);
    ASSERT_GE(n, 0);
    if (previous_n >= 0) {
      EXPECT_EQ(n, previous_n + 1);
      EXPECT_EQ(frame.bdxIndex, previous_index + 1);
    }
    previous_n = n;
    previous_index = frame.bdxIndex;
    EXPECT_GE(frame_emitted_at_[i], base.Sync(n) + std::llround(1.05 * kPeriod));
    EXPECT_EQ(frame.serial_number, 0u);
    EXPECT_EQ(frame.axis, base.Axis(n));
    EXPECT_EQ(frame.right_sync_time, Sec(base.Sync(n + 2)));
    EXPECT_TRUE(frame.left_sync_is_real);
    EXPECT_TRUE(frame.right_sync_is_real_as_it_gets);
    EXPECT_FALSE(frame.high_frame_jitter);
    const int64_t code_width = CodeWidth(true, base.Data(n), base.Axis(n));
    EXPECT_NEAR(frame.sync_width, Sec(code_width), 1e-12);
    EXPECT_EQ(frame.expected_sync_width, Sec(code_width));
    EXPECT_EQ(frame.bdxBit, base.Data(n));
    EXPECT_EQ(frame.ideal_period, kP0);
    EXPECT_NEAR(frame.average_period, Sec(kPeriod), 1e-12);
    EXPECT_NEAR(frame.previous_period, Sec(kPeriod), 1e-12);
    EXPECT_EQ(frame.unique_base_id, 1);
    ASSERT_EQ(frame.samples.size(), 1u);
    const OpticalSample& sample = frame.samples[0];
    EXPECT_EQ(sample.id, 10);
    EXPECT_EQ(sample.axis, frame.axis);
    EXPECT_EQ(sample.time, Sec(base.Sync(n) + kPeriod / 4 - kHitWidth / 2));
    EXPECT_NEAR(sample.width, Sec(kHitWidth), 1e-12);
    EXPECT_NEAR(sample.angle, kTwoPi / 4, 1e-9);
    EXPECT_EQ(sample.flags, 0u);
    EXPECT_EQ(sample.flags2, 0u);
  }
  EXPECT_GE(previous_n, 60 - 4);
  EXPECT_EQ(Stats().sync_miss, 0);
}

TEST_F(TdmTest, UnidentifiedBasesAreTrackedWithoutFrames) {
  Make(/*right_sync=*/true, /*emit_unidentified=*/false);
  TestBase base;
  EXPECT_EQ(Run({base}, 0, 60), 0u);
  EXPECT_TRUE(frames_.empty());
  EXPECT_EQ(messages_, std::vector<std::string>{"tdm sync acquired\n"});
  EXPECT_EQ(Stats().sync_miss, 0);
  EXPECT_NE(tdm_->GetTime(), kNever);
}

TEST_F(TdmTest, RightSyncOptionDecidesWhenFramesCloseAndWhatTheyEndOn) {
  struct Case {
    const char* name;
    bool right_sync;
    bool drop_right_sync;
    double delay_periods;  // after the left sync, before the frame is queued
    bool right_real;
  };
  const Case kCases[] = {
      {"right sync seen", true, false, 1.05, true},
      {"right sync missing", true, true, 1.05, false},
      {"right sync off", false, false, 0.45, true},
  };
  constexpr int64_t kDropped = 32;  // the right sync of slot 30
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Make(c.right_sync);
    TestBase base;
    Run({base}, 0, 50, [&](int, int64_t n, bool hit, Pulse*) {
      return hit || !c.drop_right_sync || n != kDropped;
    });
    std::map<int64_t, size_t> by_slot;
    for (size_t i = 0; i < frames_.size(); ++i) {
      by_slot[SyncNumber(base, frames_[i].left_sync_time)] = i;
      EXPECT_GE(frame_emitted_at_[i] - std::llround(frames_[i].left_sync_time * 48e6),
                std::llround(c.delay_periods * kPeriod));
      EXPECT_LT(frame_emitted_at_[i] - std::llround(frames_[i].left_sync_time * 48e6),
                std::llround(c.delay_periods * kPeriod) + kHalf);
    }
    ASSERT_EQ(by_slot.count(30), 1u);
    const OpticalFrame& frame = frames_[by_slot[30]];
    EXPECT_EQ(frame.right_sync_is_real_as_it_gets, c.right_real);
    if (c.right_sync && !c.drop_right_sync) {
      EXPECT_EQ(frame.right_sync_time, Sec(base.Sync(32)));
    } else {
      EXPECT_NEAR(frame.right_sync_time - frame.left_sync_time, Sec(kPeriod), 1e-12);
    }
    // A slot whose own sync is missing is a miss and gives no frame.
    EXPECT_EQ(by_slot.count(kDropped), c.drop_right_sync ? 0u : 1u);
    EXPECT_EQ(Stats().sync_miss, c.drop_right_sync ? 1 : 0);
  }
}

TEST_F(TdmTest, TwoSweepingSyncsInOneSlotGiveNoFrame) {
  TestBase a;
  TestBase b;
  b.first = kStart + 20000;
  b.hit_sensor = 11;
  b.sync_sensors = {3, 4};
  Run({a, b}, 0, 60);
  EXPECT_EQ(messages_, std::vector<std::string>{"tdm sync acquired\n"});
  EXPECT_TRUE(frames_.empty());
  EXPECT_EQ(Stats().sync_miss, 0);
  const std::string text = tdm_->GetStatsString(false);
  EXPECT_NE(text.find(":0 u1 "), std::string::npos) << text;
  EXPECT_NE(text.find(":1 u2 "), std::string::npos) << text;
}

// Master and slave take turns: the master sweeps after syncs 0 and 1 of every four, the slave
// (1/2400 s later) after 2 and 3.
std::vector<TestBase> TdmPair(int slave_axis0) {
  TestBase master;
  master.sweeps = {true, true, false, false};
  TestBase slave;
  slave.first = kStart + 20000;
  slave.axis0 = slave_axis0;
  slave.sweeps = {false, false, true, true};
  slave.sync_sensors = {3, 4};
  slave.hit_sensor = 11;
  slave.hit_offset = kPeriod / 3;
  return {master, slave};
}

TEST_F(TdmTest, APairTakesTurnsAndAMissedSlaveIsHeldOneUnitAway) {
  const std::vector<TestBase> pair = TdmPair(0);
  constexpr int64_t kHidden = 40;  // the master sweeps; the slave's flash is not seen
  Run(pair, 0, 80,
      [](int b, int64_t n, bool hit, Pulse*) { return hit || b == 0 || n != kHidden; });
  EXPECT_EQ(messages_, std::vector<std::string>{"tdm sync acquired\n"});
  EXPECT_EQ(Stats().sync_miss, 1);
  ASSERT_GE(frames_.size(), 40u);
  std::map<int32_t, int> base_of_id;
  for (const OpticalFrame& frame : frames_) {
    const int64_t master_n = SyncNumber(pair[0], frame.left_sync_time);
    const int64_t slave_n = SyncNumber(pair[1], frame.left_sync_time);
    const int b = master_n >= 0 ? 0 : 1;
    const int64_t n = b == 0 ? master_n : slave_n;
    SCOPED_TRACE(testing::Message() << "base " << b << " sync " << n);
    ASSERT_GE(n, 0);
    EXPECT_TRUE(pair[b].Sweeps(n));
    EXPECT_EQ(frame.axis, pair[b].Axis(n));
    if (base_of_id.count(frame.unique_base_id) == 0) base_of_id[frame.unique_base_id] = b;
    EXPECT_EQ(base_of_id[frame.unique_base_id], b);
    ASSERT_EQ(frame.samples.size(), 1u);
    EXPECT_EQ(frame.samples[0].id, static_cast<int32_t>(pair[b].hit_sensor));
    const double fraction = static_cast<double>(pair[b].hit_offset) / kPeriod;
    EXPECT_NEAR(frame.samples[0].angle, fraction * kTwoPi, 1e-9);
    // The hidden flash was the right sync of the slave's frame two slots before.
    EXPECT_EQ(frame.right_sync_is_real_as_it_gets, !(b == 1 && n + 2 == kHidden));
  }
  EXPECT_EQ(base_of_id.size(), 2u);
  // Every slot after the acquisition gave its frame, the hidden one too; the last two are not
  // due yet.
  const int64_t first = SyncNumber(pair[0], frames_.front().left_sync_time) >= 0
                            ? SyncNumber(pair[0], frames_.front().left_sync_time)
                            : SyncNumber(pair[1], frames_.front().left_sync_time);
  EXPECT_EQ(static_cast<int64_t>(frames_.size()), 80 - 2 - first);
}

TEST_F(TdmTest, ASlaveOffByMoreThanOneUnitPanicsAfterTheSlotsFrame) {
  // The slave's rotors are swapped: when its flash is missed, its sync of the master's axis lies
  // 19 units from the master's.
  const std::vector<TestBase> pair = TdmPair(1);
  constexpr int64_t kHidden = 40;
  Run(pair, 0, 80,
      [](int b, int64_t n, bool hit, Pulse*) { return hit || b == 0 || n != kHidden; });
  ASSERT_GE(messages_.size(), 2u);
  EXPECT_EQ(messages_[0], "tdm sync acquired\n");
  EXPECT_EQ(messages_[1], "Panic in TDM. basestation offset is invalid: 19.000000\n");
  // The slot's frame was still queued; the bases found afterwards have new ids.
  const auto panic_frame =
      std::find_if(frames_.begin(), frames_.end(), [&](const OpticalFrame& frame) {
        return frame.left_sync_time == Sec(pair[0].Sync(kHidden));
      });
  ASSERT_NE(panic_frame, frames_.end());
  EXPECT_LE(panic_frame->unique_base_id, 2);
  ASSERT_NE(panic_frame + 1, frames_.end());
  EXPECT_GE((panic_frame + 1)->unique_base_id, 3);
  EXPECT_EQ(std::count(messages_.begin(), messages_.end(), "tdm sync acquired\n"), 2);
}

TEST_F(TdmTest, SyncIsLostOnlyAfterMoreThanFiveSeconds) {
  TestBase base;
  Run({base}, 0, 40);
  // Let the last slots with syncs be matched.
  for (int i = 0; i < 5; ++i) tdm_->Advance(Sec(base.Sync(39) + 2 * kPeriod));
  Drain();
  const int64_t last_sync = base.Sync(39);
  EXPECT_EQ(SyncNumber(base, frames_.back().left_sync_time), 39);
  tdm_->Advance(Sec(last_sync + 5 * 48000000));
  Drain();
  EXPECT_EQ(messages_, std::vector<std::string>{"tdm sync acquired\n"});
  EXPECT_NE(tdm_->GetTime(), kNever);
  tdm_->Advance(Sec(last_sync + 5 * 48000000 + 1));
  Drain();
  EXPECT_EQ(messages_, (std::vector<std::string>{"tdm sync acquired\n", "tdm sync lost\n"}));
  EXPECT_EQ(tdm_->GetTime(), kNever);
}

TEST_F(TdmTest, UniqueIdsGoOnAcrossResetsAndWrapFrom255To0) {
  for (int i = 1; i <= 257; ++i) {
    TestBase base;
    base.first = kStart + i * int64_t{48000000};
    Run({base}, 0, 17);
    const std::string text = tdm_->GetStatsString(false);
    const std::string expected = ":0 u" + std::to_string(i % 256) + " ";
    ASSERT_NE(text.find(expected), std::string::npos) << i << "\n" << text;
    tdm_->Reset();
    EXPECT_EQ(tdm_->GetTime(), kNever);
  }
}

TEST_F(TdmTest, ThreeBasesFoundInOnePassResetWithEvent8) {
  TestBase a;
  TestBase b;
  b.first = kStart + 13000;
  b.sync_sensors = {3, 4};
  TestBase c;
  c.first = kStart + 26000;
  c.sync_sensors = {5, 6};
  Run({a, b, c}, 0, 20);
  ASSERT_GE(messages_.size(), 2u);
  EXPECT_EQ(messages_[0], "tdm sync acquired\n");
  EXPECT_EQ(messages_[1], "TDM supports max of 2 basestations.\n");
  ASSERT_GE(events_.size(), 1u);
  // The pass ran on the first pulse 0.125 s after the first one: slot 15's first flash.
  EXPECT_EQ(events_[0].time, Sec(a.Sync(15)));
  EXPECT_EQ(events_[0].code, 8);
  EXPECT_EQ(events_[0].data, 0);
  EXPECT_TRUE(frames_.empty());
}

TEST_F(TdmTest, RotorsDriftingApartAreJitteryThenReset) {
  TestBase base;
  constexpr int64_t kDriftFrom = 31;  // axis 1 syncs from here on come 1500 ticks later each time
  const auto drift = [](int64_t n) -> int64_t {
    return (n % 2 == 1 && n >= kDriftFrom) ? 1500 * ((n - kDriftFrom) / 2 + 1) : 0;
  };
  Run({base}, 0, 60, [&](int, int64_t n, bool, Pulse* pulse) {
    pulse->start += drift(n);
    return true;
  });
  ASSERT_GE(messages_.size(), 2u);
  EXPECT_EQ(messages_[1], "Rotors on basestation out of 180-degree phase lock.\n");
  int jittery = 0;
  for (const OpticalFrame& frame : frames_) {
    if (frame.unique_base_id != 1) continue;
    // From the last sync before the drift on, each axis-1 frame ends on a late right sync.
    const bool drifting = frame.axis == 1 && frame.left_sync_time >= Sec(base.Sync(kDriftFrom - 2));
    EXPECT_EQ(frame.high_frame_jitter, drifting) << frame.left_sync_time;
    if (drifting) {
      ++jittery;
      EXPECT_NEAR(frame.right_sync_time - frame.left_sync_time, Sec(kPeriod + 1500), 1e-12);
    }
  }
  EXPECT_GE(jittery, 3);
}

TEST_F(TdmTest, SyncWidthsBetweenCodesCountAsGuardBandMisses) {
  TestBase base;
  constexpr int64_t kOdd = 30;
  Run({base}, 0, 50, [](int, int64_t n, bool hit, Pulse* pulse) {
    if (!hit && n == kOdd) pulse->width = 3150;  // between codes 0 and 4
    return true;
  });
  EXPECT_EQ(Stats().sync_miss, 1);
  const std::string text = tdm_->GetStatsString(/*reset=*/true);
  EXPECT_EQ(text.rfind("TDM total=200 invalid_long=0 runt=0 sync_miss=1 "
                       "samples_in_sync_guard_band=1\n",
                       0),
            0u)
      << text;
  EXPECT_EQ(tdm_->GetStatsString(false).rfind(
                "TDM total=0 invalid_long=0 runt=0 sync_miss=0 samples_in_sync_guard_band=0\n", 0),
            0u);
  for (const OpticalFrame& frame : frames_) {
    EXPECT_NE(frame.left_sync_time, Sec(base.Sync(kOdd)));
  }
}

TEST_F(TdmTest, StatsTextShowsEveryAxisOfEveryBase) {
  TestBase base;
  Run({base}, 0, 60);
  // Widths equal their codes: the mean delta is zero up to rounding, printed +0 or -0.
  const auto without_sign_of_zero = [](std::string text) {
    for (size_t at = text.find("width_delta=-0\n"); at != std::string::npos;
         at = text.find("width_delta=-0\n")) {
      text[at + 12] = '+';
    }
    return text;
  };
  const std::string line =
      " u1 period=800000 ppm=0.0 sync_sensors=3.0 sample_sensors=1.0 multihit_sensors=0.00 "
      "width_delta=+0\n";
  EXPECT_EQ(without_sign_of_zero(tdm_->GetStatsString(/*reset=*/true)),
            "TDM total=240 invalid_long=0 runt=0 sync_miss=0 samples_in_sync_guard_band=0\n"
            "    00000000:0" +
                line + "    00000000:1" + line);
  EXPECT_EQ(tdm_->GetStatsString(false),
            "TDM total=0 invalid_long=0 runt=0 sync_miss=0 samples_in_sync_guard_band=0\n"
            "    00000000:0 u1 period=800000 ppm=0.0 sync_sensors=0.0 sample_sensors=0.0 "
            "multihit_sensors=0.00 width_delta=+0\n"
            "    00000000:1 u1 period=800000 ppm=0.0 sync_sensors=0.0 sample_sensors=0.0 "
            "multihit_sensors=0.00 width_delta=+0\n");
}

double ReadNumber(const std::string& text, const std::string& key, size_t from = 0) {
  const size_t at = text.find(key, from);
  if (at == std::string::npos) return -1e9;
  return std::strtod(text.c_str() + at + key.size(), nullptr);
}

TEST_F(TdmTest, PpmIsTheSpreadOfTheAcceptedIntervals) {
  TestBase base;
  base.hit_sensor = 10;
  // Axis 0 syncs alternate 400 ticks late and on time: intervals of P + 400 and P - 400.
  Run({base}, 0, 124, [](int, int64_t n, bool, Pulse* pulse) {
    if (n % 4 == 0) pulse->start += 400;
    return true;
  });
  const std::string text = tdm_->GetStatsString(false);
  const size_t axis1 = text.find(":1 u1");
  ASSERT_NE(axis1, std::string::npos);
  EXPECT_NEAR(ReadNumber(text, "ppm="), 500.0, 2.0) << text;  // 400 / 800000
  EXPECT_EQ(ReadNumber(text, "ppm=", axis1), 0.0) << text;
  EXPECT_EQ(text.find("nan"), std::string::npos);

  // Each accepted interval moves the axis period 0.03 of the way towards it.
  const OpticalFrame* previous = nullptr;
  int checked = 0;
  for (const OpticalFrame& frame : frames_) {
    if (frame.axis != 0) continue;
    if (previous != nullptr) {  // the first frame's interval is the one assumed at acquisition
      EXPECT_NEAR(std::fabs(frame.previous_period - Sec(kPeriod)), Sec(400), 1e-12);
      const double expected =
          previous->average_period + 0.03 * (frame.previous_period - previous->average_period);
      EXPECT_NEAR(frame.average_period, expected, 1e-15);
      ++checked;
    }
    previous = &frame;
  }
  EXPECT_GT(checked, 20);
}

TEST_F(TdmTest, GetTimeFollowsTheOldestFrameThenTheSlot) {
  TestBase base;
  constexpr int64_t kEmpty = 21;  // no hit in this sweep
  Run(
      {base}, 0, 24, [](int, int64_t n, bool hit, Pulse*) { return !hit || n != kEmpty; },
      /*drain=*/false);
  // Frames of slots 16 to 20 queued, with samples: the oldest frame's first sample decides.
  ASSERT_TRUE(tdm_->HasOutput());
  ASSERT_TRUE(tdm_->PopMessage(nullptr));
  OpticalFrame oldest;
  ASSERT_TRUE(tdm_->PopFrame(&oldest));
  const int64_t n = SyncNumber(base, oldest.left_sync_time);
  ASSERT_GE(n, 0);
  EXPECT_EQ(tdm_->GetTime(), Sec(base.Sync(n + 1) + kPeriod / 4 - kHitWidth / 2));
  while (tdm_->GetTime() != Sec(base.Sync(kEmpty)) + kP0 / 2) ASSERT_TRUE(tdm_->PopFrame(nullptr));
  ASSERT_TRUE(tdm_->PopFrame(&oldest));
  EXPECT_TRUE(oldest.samples.empty());
  EXPECT_EQ(SyncNumber(base, oldest.left_sync_time), kEmpty);
  // No frame queued: the slot to process next, half a period after the last selected sync.
  EXPECT_FALSE(tdm_->PopFrame(nullptr));
  EXPECT_NEAR(tdm_->GetTime(), Sec(base.Sync(kEmpty + 1)), 1e-12);
  EXPECT_FALSE(tdm_->HasOutput());
}

}  // namespace disambiguator_tdm_test
}  // namespace corvan
