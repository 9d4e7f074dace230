/*
 * Tests the per-base sweep-angle accumulators from the bottom up: zeroing and range checks of Add,
 * the minimum-sigma choice of ComputeMinSensorPpm with its quarter-of-the-most-hits threshold, the
 * text of FormatBaseStats, and PrintPeriodStats against a sync-detect source whose disambiguator
 * only returns a fixed statistics line. Records start from Zeroed and are filled through
 * AddSpread, so every sensor's population sigma is known exactly and the printed sigma, var and
 * ppm values can be written out by hand. Printed captures everything PrintPeriodStats writes
 * through a memory stream, with a fresh lock per call.
 */
#include "photonarch_console/basestation_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "corvanlib/sources/sync_detect_source.h"
#include "corvanlib/sync/disambiguation_mode.h"

namespace corvan {
namespace basestation_stats_test {

// Relative error the accumulated sums leave in a sigma of samples spread ±s about their mean.
constexpr double kSigmaTolerance = 1e-9;

// The struct declares no member initializers, so a local record holds indeterminate values until
// InitBasestationStats runs; every test starts from this zeroed copy.
BasestationStats_s Zeroed() {
  BasestationStats_s record;
  InitBasestationStats(&record);
  return record;
}

// `pairs` pairs of samples at mean ± sigma: their population sigma is exactly `sigma`.
void AddSpread(BasestationStats_s* record, int axis, int id, double mean, double sigma, int pairs) {
  // Each pair is symmetric about the mean, so the mean is exact and every deviation is ±sigma: one
  // pair at 0.5 ± 0.001 gives hits 2, sum 1.0 and a population sigma of 0.001.
  for (int i = 0; i < pairs; ++i) {
    record->Add(axis, id, mean + sigma);
    record->Add(axis, id, mean - sigma);
  }
}

TEST(BasestationStats, InitZeroesEveryCellAndAddCountsOnlyValidCells) {
  BasestationStats_s record;
  // Filling with nonzero bytes first means a cell Init skipped would show up as non-zero instead
  // of passing by chance on memory that was already zero.
  std::memset(&record, 0x5A, sizeof(record));
  InitBasestationStats(&record);
  for (const auto& axis : record.cells) {
    for (const SensorAngleStats& cell : axis) {
      EXPECT_EQ(cell.hits, 0u);
      EXPECT_EQ(cell.sum, 0.0);
      EXPECT_EQ(cell.sumSq, 0.0);
    }
  }
  // Axis 1, sensor 31 is the last valid cell, so this checks the upper edge of both ranges.
  EXPECT_TRUE(record.Add(1, 31, 0.5));
  EXPECT_TRUE(record.Add(1, 31, -0.25));
  EXPECT_EQ(record.cells[1][31].hits, 2u);
  EXPECT_DOUBLE_EQ(record.cells[1][31].sum, 0.25);
  // Worked: sum 0.5 + (-0.25) = 0.25 and sumSq 0.25 + 0.0625 = 0.3125.
  EXPECT_DOUBLE_EQ(record.cells[1][31].sumSq, 0.3125);
  // Sensor ids and axes outside the record are not counted anywhere.
  for (const auto& [axis, id] :
       std::vector<std::pair<int, int>>{{0, 32}, {0, -1}, {2, 0}, {-1, 0}}) {
    // Each pair is just outside one range: id 32 and axis 2 are one past kSensors and kAxes, -1 is
    // below zero.
    EXPECT_FALSE(record.Add(axis, id, 1.0));
  }
  // Summing hits over every cell shows the rejected Adds touched no cell at all, not just not the
  // named one.
  uint32_t total = 0;
  for (const auto& axis : record.cells) {
    for (const SensorAngleStats& cell : axis) total += cell.hits;
  }
  EXPECT_EQ(total, 2u);
}

TEST(ComputeMinSensorPpm, SmallestSigmaAmongWellHitSensors) {
  struct Case {
    const char* name;
    std::function<void(BasestationStats_s*)> fill;
    int axis;
    double sigma;
  };
  // Expected sigmas of 0.0 are compared exactly below; the others within a relative tolerance.
  const Case kCases[] = {
      {"no samples", [](BasestationStats_s*) {}, 0, 0.0},
      {"hits only on the other axis",
       [](BasestationStats_s* r) { AddSpread(r, 0, 4, 0.3, 0.002, 10); }, 1, 0.0},
      {"one sensor", [](BasestationStats_s* r) { AddSpread(r, 1, 9, -0.2, 0.004, 50); }, 1, 0.004},
      {"smallest of several",
       [](BasestationStats_s* r) {
         AddSpread(r, 0, 0, 0.1, 0.003, 40);
         AddSpread(r, 0, 5, 0.2, 0.0015, 40);
         AddSpread(r, 0, 31, 0.3, 0.002, 40);
       },
       0, 0.0015},
      // Hits 8, 2 and 1: the threshold is 2, so the single hit (sigma 0) does not count.
      {"sparse sensor ignored",
       [](BasestationStats_s* r) {
         // Sensor 1 has 8 hits, so the threshold is 8 / 4 = 2: sensor 2 (2 hits, sigma 0.005)
         // takes part, sensor 3 does not, and the minimum is 0.003.
         AddSpread(r, 0, 1, 0.1, 0.003, 4);
         AddSpread(r, 0, 2, 0.2, 0.005, 1);
         r->Add(0, 3, 0.4);
       },
       0, 0.003},
      // Fewer than 4 hits at most: the threshold is 0 and every unhit sensor counts, with 0.
      {"threshold 0", [](BasestationStats_s* r) { AddSpread(r, 0, 1, 0.1, 0.003, 1); }, 0, 0.0},
      {"a single sample", [](BasestationStats_s* r) { r->Add(1, 7, 1.25); }, 1, 0.0},
      // Equal angles whose sums round to a variance just below 0: sigma 0, not skipped.
      {"rounding below zero",
       [](BasestationStats_s* r) {
         // Sensor 6 brings 12 hits, so the threshold is 3 and sensor 2's three hits meet it; its
         // clamped sigma of 0 is then the minimum.
         for (int i = 0; i < 3; ++i) r->Add(0, 2, 0.1);  // (sumSq - sum²/n) / n < 0
         AddSpread(r, 0, 6, 0.5, 0.001, 6);
       },
       0, 0.0},
      {"axis out of range", [](BasestationStats_s* r) { AddSpread(r, 0, 1, 0.1, 0.003, 9); }, 2,
       0.0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BasestationStats_s record = Zeroed();
    c.fill(&record);
    const double sigma = ComputeMinSensorPpm(record, c.axis);
    if (c.sigma == 0.0) {
      EXPECT_EQ(sigma, 0.0);
    } else {
      // A relative bound lets the same tolerance serve sigmas from 0.0015 to 0.004.
      EXPECT_NEAR(sigma, c.sigma, c.sigma * kSigmaTolerance);
    }
  }
}

TEST(ComputeMinSensorPpm, SumsThatRoundBelowZeroGiveZero) {
  // Three equal angles of 0.1 leave (sumSq - sum²/3) / 3 at about -1.2e-18.
  BasestationStats_s record = Zeroed();
  for (int i = 0; i < 3; ++i) record.Add(0, 0, 0.1);
  const SensorAngleStats& cell = record.cells[0][0];
  // Guards the premise: should the sums stop rounding below zero, the test would no longer
  // exercise the clamp, so it stops here instead.
  ASSERT_LT((cell.sumSq - cell.sum * cell.sum / cell.hits) / cell.hits, 0.0);
  EXPECT_EQ(ComputeMinSensorPpm(record, 0), 0.0);
}

TEST(FormatBaseStats, PrintsEveryBaseAndAxisWithItsHitSensors) {
  BaseStatsMap stats;
  // The higher serial is inserted first, so the expected text proves output follows ascending
  // serial order and not insertion order.
  auto second = std::make_shared<BasestationStats_s>(Zeroed());
  AddSpread(second.get(), 1, 0, -0.25, 0.0005, 3);
  stats[0xF00D0002u] = second;
  auto first = std::make_shared<BasestationStats_s>(Zeroed());
  AddSpread(first.get(), 0, 3, 0.5, 0.001, 1);         // 2 hits
  // With at most 4 hits the threshold is 1, so sensors 3, 17 and 20 all take part and sensor 20's
  // sigma of 0 makes axis 0's minimum 0.00.
  AddSpread(first.get(), 0, 17, 1.0, 0.002, 2);        // 4 hits: the threshold is 1
  for (int i = 0; i < 3; ++i) first->Add(0, 20, 0.1);  // variance rounds below 0
  stats[0x1234ABCDu] = first;

  // ppm is sigma times kPpmPerRadian: 0.001 gives 159.15, 0.002 gives 318.31 and 0.0005 gives
  // 79.58; an axis without hits prints only its header at 0.00.
  EXPECT_EQ(FormatBaseStats(stats),
            "base:1234ABCD axis:0 min_sensor_ppm: 0.00\n"
            " id 3: hits 2 angle 0.50000 sigma 0.001 var 1e-06 ppm 159.15\n"
            " id 17: hits 4 angle 1.00000 sigma 0.002 var 4e-06 ppm 318.31\n"
            " id 20: hits 3 angle 0.10000 sigma 0 var 0 ppm 0.00\n"
            "base:1234ABCD axis:1 min_sensor_ppm: 0.00\n"
            "base:F00D0002 axis:0 min_sensor_ppm: 0.00\n"
            "base:F00D0002 axis:1 min_sensor_ppm: 79.58\n"
            " id 0: hits 6 angle -0.25000 sigma 0.0005 var 2.5e-07 ppm 79.58\n");
}

TEST(FormatBaseStats, MinimumIgnoresSparseSensors) {
  BaseStatsMap stats;
  auto record = std::make_shared<BasestationStats_s>(Zeroed());
  AddSpread(record.get(), 0, 1, 0.1, 0.003, 4);  // 8 hits
  AddSpread(record.get(), 0, 2, 0.2, 0.005, 1);  // 2 hits
  record->Add(0, 3, 0.4);                        // 1 hit, below the threshold of 2
  stats[1u] = record;
  const std::string text = FormatBaseStats(stats);
  // 0.003 × 159154.94 = 477.46; sensor 3, below the threshold, is still listed below but does not
  // set the minimum.
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "base:00000001 axis:0 min_sensor_ppm: 477.46\n");
  EXPECT_NE(text.find(" id 3: hits 1 angle 0.40000 sigma 0 var 0 ppm 0.00\n"), std::string::npos);
}

TEST(FormatBaseStats, EmptyMapPrintsNothing) { EXPECT_EQ(FormatBaseStats(BaseStatsMap()), ""); }

// A disambiguator that only answers for its statistics text.
class StatsTextDisambiguator : public IDisambiguator {
 public:
  // The vector belongs to the source, so the log outlives each disambiguator the source creates
  // and frees.
  explicit StatsTextDisambiguator(std::vector<bool>* resets) : resets(resets) {}
  void SetSensorType(uint32_t) override {}
  uint32_t GetSensorType() override { return 0; }
  void SetOptions(const DisambiguationOptions&) override {}
  void GetStats(DisambiguatorStats*, bool) override {}
  // Logs every call's reset flag, so the test can check both how many times PrintPeriodStats asked
  // and that it never asked for a reset.
  std::string GetStatsString(bool reset) override {
    resets->push_back(reset);
    return "TDM total=12 invalid_long=0 runt=1 sync_miss=2 samples_in_sync_guard_band=0\n";
  }
  int32_t GetMode() override { return 0; }
  uint32_t ProcessSensorHit(uint32_t, double, double) override { return 0; }
  uint32_t ProcessChannelSync(uint32_t, uint32_t, uint32_t, double) override { return 0; }
  uint32_t ProcessChannelHit(uint32_t, uint32_t, double) override { return 0; }
  uint32_t Advance(double) override { return 0; }
  bool HasOutput() override { return false; }
  void Reset() override {}
  const BaseStationInfo* GetBaseConfig() override { return nullptr; }
  bool PopMessage(std::string*) override { return false; }
  bool PopEvent(SourceEventRecord*) override { return false; }
  bool PopFrame(OpticalFrame*) override { return false; }
  bool PopBdx(BaseStationInfo*, BaseDynamicState*) override { return false; }
  double GetTime() override { return std::numeric_limits<double>::max(); }

  std::vector<bool>* resets;
};

// A sync-detect source whose strategy is a StatsTextDisambiguator.
class StatsTextSource : public CSwSyncDetectSource {
 public:
  StatsTextSource()
      : CSwSyncDetectSource("SDS-NONE", kDisambiguationTdm, DisambiguationOptions()) {}
  // Stop runs while resets still exists, since the disambiguator it frees points into it.
  ~StatsTextSource() override { Stop(); }
  std::vector<bool> resets;  // kept here: the source frees its strategy on Stop

 protected:
  // Ignores the mode, options and third argument; each call hands the source a fresh instance that
  // writes into the same resets vector.
  IDisambiguator* NewDisambiguator(int32_t, const DisambiguationOptions&, uint32_t) override {
    return new StatsTextDisambiguator(&resets);
  }
};

// Everything PrintPeriodStats writes.
std::string Printed(IPhotonarchSource* source, const BaseStatsMap& stats) {
  char* buffer = nullptr;
  size_t size = 0;
  // POSIX memory stream: buffer and size are only valid to read after the stream is flushed or
  // closed.
  FILE* out = open_memstream(&buffer, &size);
  CCriticalSection lock;
  PrintPeriodStats(&lock, source, stats, out);
  // Closing before building the string is what makes buffer and size final.
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

TEST(PrintPeriodStats, DisambiguatorTextThenBasesWithoutResetting) {
  BaseStatsMap stats;
  auto record = std::make_shared<BasestationStats_s>(Zeroed());
  record->Add(1, 4, 0.75);
  stats[0xAu] = record;
  const std::string bases =
      "base:0000000A axis:0 min_sensor_ppm: 0.00\n"
      "base:0000000A axis:1 min_sensor_ppm: 0.00\n"
      " id 4: hits 1 angle 0.75000 sigma 0 var 0 ppm 0.00\n";

  StatsTextSource source;
  // Before Start the source has no disambiguator, so only the base lines are printed and nothing
  // is logged in resets.
  EXPECT_EQ(Printed(&source, stats), bases);  // not started: no strategy yet
  source.Start();
  EXPECT_EQ(
      Printed(&source, stats),
      "TDM total=12 invalid_long=0 runt=1 sync_miss=2 samples_in_sync_guard_band=0\n" + bases);
  // A single false entry: the unstarted print made no call and the started one asked once, without
  // a reset.
  EXPECT_EQ(source.resets, std::vector<bool>{false});
  // Printing leaves the statistics as they were.
  EXPECT_EQ(record->cells[1][4].hits, 1u);
  // Without a source there is nothing to print.
  EXPECT_EQ(Printed(nullptr, stats), "");
}

}  // namespace basestation_stats_test
}  // namespace corvan
