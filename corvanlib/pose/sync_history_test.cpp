#include "corvanlib/pose/sync_history.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "corvanlib/platform/math_constants.h"

namespace corvan {
namespace sync_history_test {

constexpr double kPeriod = 1.0 / 60;

OpticalSample Hit(int32_t id, int32_t axis, double time, double width, double angle = 0.0) {
  OpticalSample s;
  s.id = id;
  s.axis = axis;
  s.time = time;
  s.width = width;
  s.angle = angle;
  s.flags = 7;
  return s;
}

OpticalFrame Frame(int32_t axis, double left, double right, std::vector<OpticalSample> samples = {},
                   double ideal_period = kPeriod) {
  OpticalFrame f;
  f.axis = axis;
  f.left_sync_time = left;
  f.right_sync_time = right;
  f.ideal_period = ideal_period;
  f.average_period = ideal_period;
  f.samples = std::move(samples);
  return f;
}

// How many frames a fresh history holds after taking `frames` in order.
size_t HeldAfter(const std::vector<OpticalFrame>& frames) {
  SyncHistory history;
  for (const OpticalFrame& f : frames) history.AddFrame(f);
  return history.size();
}

TEST(SyncHistoryAddFrame, PrunesFramesThatEndedBeforeTheLimit) {
  const double left = 10.0;
  const double limit = left - 2.95 * kPeriod;
  const double just_below = std::nextafter(limit, 0.0);
  // A frame ending exactly at the limit stays; one ending just before it goes.
  EXPECT_EQ(HeldAfter({Frame(0, limit - kPeriod, limit), Frame(1, left, left + kPeriod)}), 2u);
  EXPECT_EQ(HeldAfter({Frame(0, limit - kPeriod, just_below), Frame(1, left, left + kPeriod)}), 1u);
  // On an empty history the frame is appended, however far from anything.
  EXPECT_EQ(HeldAfter({Frame(0, 1e9, 1e9 + 1)}), 1u);
}

TEST(SyncHistoryAddFrame, ReadsTheOldestPeriodOnceBeforeDropping) {
  // The limit is 8.9 - 2.95 * 1.0 = 5.95: the first frame goes, the second (ending at 6)
  // stays, although its own short period would have put the limit at 8.87.
  EXPECT_EQ(HeldAfter({Frame(0, 4, 5, {}, 1.0), Frame(1, 5, 6, {}, 0.01), Frame(0, 8.9, 9)}), 2u);
}

TEST(SyncHistoryEstimateQueryTime, FindsATimeBothAxesCanServe) {
  struct Case {
    const char* name;
    double axis1_offset;  // after each axis-0 sync; negative: every frame has axis 0
    double expected_from_newest;
  };
  const Case kCases[] = {
      {"one axis only", -1, 0.0},
      {"axes half a period apart", 1.0 / 120, -1.0 / 120},
      {"axes a tenth of a period apart", 1.0 / 600, 0.0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SyncHistory history;
    double newest_left = 0;
    for (int n = 0; n < 3; ++n) {
      const double t = 1.0 + n * kPeriod;
      history.AddFrame(Frame(0, t, t + kPeriod / 2));
      newest_left = t;
      if (c.axis1_offset >= 0) {
        history.AddFrame(Frame(1, t + c.axis1_offset, t + c.axis1_offset + kPeriod / 2));
        newest_left = t + c.axis1_offset;
      }
    }
    EXPECT_NEAR(history.EstimateQueryTime(), newest_left + c.expected_from_newest, 1e-12);
  }
}

// Four frames around t = 1, a quarter second apart; `samples` go into the frame that opens at
// 1.0, whose sync window (1.0, 1.5) holds them.
SyncHistory HistoryAroundOne(std::vector<OpticalSample> samples) {
  SyncHistory history;
  history.AddFrame(Frame(0, 0.5, 0.75, {}, 1.0));
  history.AddFrame(Frame(1, 0.75, 1.0, {}, 1.0));
  history.AddFrame(Frame(0, 1.0, 1.5, std::move(samples), 1.0));
  history.AddFrame(Frame(1, 1.5, 1.75, {}, 1.0));
  return history;
}

TEST(SyncHistorySelectHits, SortsHitsByWhereTheyEndAgainstTheQueryTime) {
  // Times chosen to be exact in binary, so "ends exactly at t" is exact.
  const SyncHistory history = HistoryAroundOne({
      Hit(0, 0, 0.75, 0.25),  // ends at t: before
      Hit(1, 0, 1.0, 0.0),    // zero width at t: neither
      Hit(2, 0, 0.5, 0.75),   // starts before, ends after: after
  });
  SyncHistory::HitTable table;
  history.SelectHits(1.0, &table);
  EXPECT_NE(table[0][0].before, nullptr);
  EXPECT_EQ(table[0][0].after, nullptr);
  EXPECT_EQ(table[0][1].before, nullptr);
  EXPECT_EQ(table[0][1].after, nullptr);
  EXPECT_EQ(table[0][2].before, nullptr);
  ASSERT_NE(table[0][2].after, nullptr);
  EXPECT_EQ(table[0][2].after->time, 0.5);
}

TEST(SyncHistorySelectHits, TwoHitsInsideOneFrameInvalidateTheCell) {
  struct Case {
    const char* name;
    double first, second;  // both inside the frame's window (1.0, 1.5)
  };
  const Case kCases[] = {
      {"both before", 1.1, 1.2},
      {"both after", 1.3, 1.4},
      {"either side", 1.1, 1.4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const SyncHistory history =
        HistoryAroundOne({Hit(5, 1, c.first, 1e-5), Hit(5, 1, c.second, 1e-5)});
    SyncHistory::HitTable table;
    history.SelectHits(1.25, &table);
    EXPECT_TRUE(table[1][5].invalid);
    EXPECT_FALSE(table[1][5].complete());
  }
}

TEST(SyncHistorySelectHits, PassesOverHitsFarFromTheQueryTime) {
  // With an ideal period of 1/60 s only hits within 1/30 s of the query count.
  SyncHistory history;
  history.AddFrame(Frame(0, 0.9, 0.97, {Hit(3, 0, 0.96, 1e-5)}));
  history.AddFrame(Frame(0, 1.0, 1.05, {Hit(3, 0, 1.01, 1e-5)}));
  SyncHistory::HitTable table;
  history.SelectHits(1.0, &table);
  EXPECT_EQ(table[0][3].before, nullptr);
  ASSERT_NE(table[0][3].after, nullptr);
  EXPECT_EQ(table[0][3].after->time, 1.01);
}

// Before hit at 1.000 (width 20 us, angle 1.0) in one frame, after hit at 1.010 (width 40 us,
// angle 1.2) in the next.
SyncHistory InterpolationHistory(int32_t axis) {
  SyncHistory history;
  history.AddFrame(Frame(0, 0.975, 0.98, {}, 0.01));
  history.AddFrame(Frame(1, 0.985, 0.99, {}, 0.01));
  history.AddFrame(Frame(axis, 0.995, 1.0001, {Hit(4, axis, 1.000, 0.00002, 1.0)}, 0.01));
  history.AddFrame(Frame(axis, 1.005, 1.0101, {Hit(4, axis, 1.010, 0.00004, 1.2)}, 0.01));
  return history;
}

TEST(SyncHistoryInterpolateSamples, CentresTheSampleOnTheQueryTime) {
  const SyncHistory history = InterpolationHistory(1);
  SyncHistory::HitTable table;
  history.SelectHits(1.005, &table);
  const std::vector<OpticalSample> samples = history.InterpolateSamples(1.005, table);
  ASSERT_EQ(samples.size(), 1u);
  const OpticalSample& s = samples[0];
  EXPECT_EQ(s.id, 4);
  EXPECT_EQ(s.axis, 1);
  EXPECT_DOUBLE_EQ(s.width, 0.00003);
  EXPECT_DOUBLE_EQ(s.time, 1.004985);
  EXPECT_NEAR(s.angle, 1.0 + (1.005 - 1.00001) / (1.01002 - 1.00001) * 0.2, 1e-12);
  EXPECT_EQ(s.flags, 0u);
  EXPECT_EQ(s.flags2, 0u);

  EXPECT_EQ(history.GetSamplesAt(1.005).size(), 1u);
  EXPECT_EQ(history.GetSamplesAt(-5.0).size(), 0u);  // other negative times are used as given
}

// A short hit nested in a longer one of another sweep can share its centre: there is no line
// through the two, and both measured that one instant, so the sample takes their mean angle.
TEST(SyncHistoryInterpolateSamples, HitsWithOneCentreGiveTheirMeanAngle) {
  const OpticalSample before = Hit(3, 0, 0.5, 0.25, 1.0);  // centre 0.625, ends 0.75
  const OpticalSample after = Hit(3, 0, 0.375, 0.5, 1.5);  // centre 0.625, ends 0.875
  SyncHistory::HitTable table;
  table[0][3].before = &before;
  table[0][3].after = &after;
  const SyncHistory history;
  for (double time : {0.8, 0.625}) {
    SCOPED_TRACE(time);
    const std::vector<OpticalSample> samples = history.InterpolateSamples(time, table);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].angle, 1.25);
    EXPECT_EQ(samples[0].width, 0.375);
  }
}

TEST(SyncHistoryQueries, NeedFourFrames) {
  SyncHistory history;
  history.AddFrame(Frame(0, 0.975, 0.99, {}, 0.01));
  history.AddFrame(Frame(0, 0.995, 1.0001, {Hit(4, 0, 1.000, 0.00002, 1.0)}, 0.01));
  history.AddFrame(Frame(0, 1.005, 1.0101, {Hit(4, 0, 1.010, 0.00004, 1.2)}, 0.01));
  std::vector<OpticalSample> early = {Hit(9, 0, 9, 9)};
  std::vector<OpticalSample> late = early;
  EXPECT_FALSE(history.GetSamples(1.005, &early, &late));
  EXPECT_EQ(early.size(), 1u);
  EXPECT_EQ(early[0].id, 9);
  EXPECT_EQ(late.size(), 1u);
  EXPECT_TRUE(history.GetSamplesAt(1.005).empty());

  history.AddFrame(Frame(0, 1.015, 1.02, {}, 0.01));
  ASSERT_EQ(history.size(), 4u);
  EXPECT_TRUE(history.GetSamples(1.005, &early, &late));
  EXPECT_EQ(history.GetSamplesAt(1.005).size(), 1u);
}

TEST(SyncHistoryGetSamples, GivesSetsAtTheBoundingHitTimes) {
  const SyncHistory history = InterpolationHistory(0);
  std::vector<OpticalSample> early, late;
  ASSERT_TRUE(history.GetSamples(1.005, &early, &late));
  ASSERT_EQ(early.size(), 1u);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_DOUBLE_EQ(early[0].time + early[0].width / 2, 1.000);
  EXPECT_DOUBLE_EQ(late[0].time + late[0].width / 2, 1.010);
}

// The console's query on the sweep layouts a device meets, from frames synthesised out of a known
// truth: each sensor's sweep angle drifts linearly in time (a slowly turning device), so the
// interpolated angles must land on the truth at the sets' times.
TEST(SyncHistoryGetSamples, EveryAxisOneFrameGivesBothAxesOfEverySensor) {
  struct Sweep {
    int32_t axis;
    double left;                 // left sync, as a fraction of a period into the cycle
    double first_hit, last_hit;  // where the hits lie, as fractions of a period after the sync
  };
  struct Layout {
    const char* name;
    double cycle;  // periods between a base's repeats
    std::vector<Sweep> sweeps;
  };
  const Layout kLayouts[] = {
      {"two rotors, alone", 1, {{0, 0, 0.2, 0.3}, {1, 0.5, 0.2, 0.3}}},
      // A master and a slave take turns: each base sweeps every other period.
      {"two rotors, taking turns", 2, {{0, 0, 0.2, 0.3}, {1, 0.5, 0.2, 0.3}}},
      // One rotor sweeps both axes after one sync; its frames share the left sync.
      {"one rotor", 1, {{0, 0, 0.2, 0.4}, {1, 0, 0.6, 0.8}}},
  };
  constexpr int kSensors = 6;
  constexpr double kDrift = 0.3;  // rad/s
  const double width = 5e-6;
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    // The truth: sensor id's angle on an axis at time t (its hit's centre).
    const auto truth = [&](int id, int axis, double t) {
      const Sweep& sweep = layout.sweeps[axis];
      const double spot = sweep.first_hit + (sweep.last_hit - sweep.first_hit) * id / kSensors;
      return kTwoPi * spot + kDrift * (t - 1.0);
    };
    SyncHistory history;
    int queried = 0;
    for (int cycle = 0; cycle < 8; ++cycle) {
      for (const Sweep& sweep : layout.sweeps) {
        const double left = 1.0 + (cycle * layout.cycle + sweep.left) * kPeriod;
        std::vector<OpticalSample> hits;
        for (int id = 0; id < kSensors; ++id) {
          // The centre where the sweep line, moving 2 pi a period, meets the drifting angle.
          const double spot = truth(id, sweep.axis, 1.0) - kDrift * (1.0 - left);
          const double centre = left + spot / (kTwoPi / kPeriod - kDrift);
          hits.push_back(
              Hit(id, sweep.axis, centre - width / 2, width, truth(id, sweep.axis, centre)));
        }
        history.AddFrame(Frame(sweep.axis, left, left + kPeriod, hits));
        if (sweep.axis != 1 || history.size() < 4) continue;
        std::vector<OpticalSample> early, late;
        ASSERT_TRUE(history.GetSamples(-1, &early, &late)) << cycle;
        for (const std::vector<OpticalSample>* set : {&early, &late}) {
          ASSERT_EQ(set->size(), 2u * kSensors) << cycle;
          for (size_t i = 0; i < set->size(); ++i) {
            const OpticalSample& s = (*set)[i];
            EXPECT_EQ(s.id, static_cast<int32_t>(i / 2));
            EXPECT_EQ(s.axis, static_cast<int32_t>(i % 2));
            EXPECT_NEAR(s.angle, truth(s.id, s.axis, s.time + s.width / 2), 1e-9) << cycle;
          }
        }
        ++queried;
      }
    }
    EXPECT_GE(queried, 6);
  }
}

// Sensor 2 has both axes bounded around t = 1; sensor 1 only axis 0.
SyncHistory TwoAxisHistory() {
  SyncHistory history;
  history.AddFrame(
      Frame(0, 0.98, 0.985, {Hit(1, 0, 0.99, 2e-5, 1.0), Hit(2, 0, 0.99, 2e-5, 2.0)}, 0.02));
  history.AddFrame(Frame(1, 0.99, 0.995, {Hit(2, 1, 0.995, 2e-5, 3.0)}, 0.02));
  history.AddFrame(
      Frame(0, 1.0, 1.005, {Hit(1, 0, 1.01, 2e-5, 1.1), Hit(2, 0, 1.01, 2e-5, 2.1)}, 0.02));
  history.AddFrame(Frame(1, 1.01, 1.015, {Hit(2, 1, 1.015, 2e-5, 3.1)}, 0.02));
  return history;
}

TEST(SyncHistoryRequireValidCells, DropsSensorsWithoutBothAxes) {
  SyncHistory history = TwoAxisHistory();
  std::vector<OpticalSample> all = history.GetSamplesAt(1.0);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, 1);
  EXPECT_EQ(all[1].id, 2);
  EXPECT_EQ(all[1].axis, 0);
  EXPECT_EQ(all[2].id, 2);
  EXPECT_EQ(all[2].axis, 1);

  history.SetRequireValidCells(true);
  const std::vector<OpticalSample> paired = history.GetSamplesAt(1.0);
  ASSERT_EQ(paired.size(), 2u);
  EXPECT_EQ(paired[0].id, 2);
  EXPECT_EQ(paired[1].id, 2);

  // The console's query counts only sensor 2's cells: its latest before hit is at 0.995.
  std::vector<OpticalSample> early, late;
  ASSERT_TRUE(history.GetSamples(1.0, &early, &late));
  EXPECT_DOUBLE_EQ(early[0].time + early[0].width / 2, 0.995);
  EXPECT_DOUBLE_EQ(late[0].time + late[0].width / 2, 1.01);
}

TEST(SyncHistoryQueries, MinusOneAsksForTheEstimate) {
  const SyncHistory history = TwoAxisHistory();
  const double estimate = history.EstimateQueryTime();
  const std::vector<OpticalSample> at_estimate = history.GetSamplesAt(estimate);
  const std::vector<OpticalSample> asked = history.GetSamplesAt(-1);
  ASSERT_EQ(asked.size(), at_estimate.size());
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].time, at_estimate[0].time);
  EXPECT_EQ(history.GetSamplesAt(std::numeric_limits<double>::quiet_NaN()).size(),
            at_estimate.size());
}

TEST(SyncHistorySelectHits, PassesOverSamplesOutsideTheTable) {
  const SyncHistory history =
      HistoryAroundOne({Hit(32, 0, 0.9, 1e-5), Hit(-1, 0, 0.9, 1e-5), Hit(3, 2, 0.9, 1e-5)});
  SyncHistory::HitTable table;
  history.SelectHits(1.0, &table);
  for (const auto& axis : table) {
    for (const SyncHistory::HitCell& cell : axis) {
      EXPECT_EQ(cell.before, nullptr);
      EXPECT_EQ(cell.after, nullptr);
    }
  }
}

}  // namespace sync_history_test
}  // namespace corvan
