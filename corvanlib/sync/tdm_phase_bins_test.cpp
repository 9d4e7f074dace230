#include "corvanlib/sync/tdm_phase_bins.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvan {
namespace tdm_phase_bins_test {

constexpr double kP0 = 1.0 / 60.0;

TEST(TdmWrap, LandsWithinHalfAModulusOfTheTarget) {
  struct Case {
    double v, m, t, expected;
  };
  const Case kCases[] = {
      {0.9, 1.0, 0.1, -0.1},
      {0.3, 1.0, 0.1, 0.3},
      {0.1, 1.0, 0.9, 1.1},
      {2.3, 1.0, 0.0, 0.3},
      {-2.6, 1.0, 0.0, 0.4},
      {-2.3, 1.0, 0.0, -0.3},
      {2.5, 1.0, 0.0, -0.5},  // the lower bound belongs to the range
      {10.0 + 0.004, 0.5, 3.0, 3.004},
      {5.0, 2.0, 5.0, 5.0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.v << " mod " << c.m << " near " << c.t);
    EXPECT_NEAR(Wrap(c.v, c.m, c.t), c.expected, 1e-12);
  }
}

TEST(TdmPhaseBins, SyncsJoinTheFirstBinWithinANinetiethOfAPeriod) {
  std::vector<PhaseBin> bins;
  const double t0 = 2.0 * kP0 * 60;  // phase 0 (up to rounding)
  UpdatePhaseBins(&bins, t0 + 0.2 * kP0, kP0);
  ASSERT_EQ(bins.size(), 1u);
  EXPECT_NEAR(bins[0].Mean(), 0.2, 1e-9);
  EXPECT_EQ(bins[0].lastTime, t0 + 0.2 * kP0);

  // A period later, just inside 1/90: joins. Outside: a bin of its own.
  UpdatePhaseBins(&bins, t0 + 1.21 * kP0, kP0);
  UpdatePhaseBins(&bins, t0 + 2.205 * kP0 + kP0 / 90 + 1e-6, kP0);
  ASSERT_EQ(bins.size(), 2u);
  EXPECT_EQ(bins[0].count, 2);
  EXPECT_NEAR(bins[0].Mean(), 0.205, 1e-9);
  EXPECT_EQ(bins[0].lastTime, t0 + 1.21 * kP0);  // a new burst, a period after the first
  EXPECT_EQ(bins[1].count, 1);

  // Within a quarter period of the burst start: the earlier time wins; the later is ignored.
  UpdatePhaseBins(&bins, t0 + 1.2 * kP0, kP0);
  EXPECT_EQ(bins[0].lastTime, t0 + 1.2 * kP0);
  UpdatePhaseBins(&bins, t0 + 1.205 * kP0, kP0);
  EXPECT_EQ(bins[0].lastTime, t0 + 1.2 * kP0);
  EXPECT_EQ(bins[0].count, 4);
}

TEST(TdmPhaseBins, APhaseNearTheWrapJoinsAcrossIt) {
  std::vector<PhaseBin> bins;
  const double t0 = 3.0;  // 180 periods: phase 0 up to rounding
  UpdatePhaseBins(&bins, t0 + 0.998 * kP0, kP0);
  UpdatePhaseBins(&bins, t0 + 1.002 * kP0, kP0);
  ASSERT_EQ(bins.size(), 1u);
  EXPECT_EQ(bins[0].count, 2);
  EXPECT_NEAR(bins[0].Mean(), 1.0, 1e-6);
}

PhaseBin Bin(double mean, int count, double lastTime) {
  PhaseBin bin;
  bin.sum = mean * count;
  bin.count = count;
  bin.lastTime = lastTime;
  return bin;
}

TEST(TdmCandidates, TheLaterBinOfEachHalfPeriodPairIsACandidate) {
  const std::vector<PhaseBin> bins = {
      Bin(0.10, 20, 5.000),  // pairs with the next: earlier, so not a candidate itself
      Bin(0.60, 18, 5.008),  // candidate with count 18
      Bin(0.30, 40, 5.010),  // no partner half a period away
      Bin(0.851, 9, 5.020),  // pairs with 0.35 + 0.5 within 1/360
      Bin(0.35, 12, 5.012),
  };
  const std::vector<TdmCandidate> candidates = BuildCandidates(bins);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_NEAR(candidates[0].mean, 0.60, 1e-12);
  EXPECT_EQ(candidates[0].count, 18);
  EXPECT_EQ(candidates[0].lastTime, 5.008);
  EXPECT_NEAR(candidates[1].mean, 0.851, 1e-12);
  EXPECT_EQ(candidates[1].count, 9);
}

TEST(TdmCandidates, SmallCountsAreDropped) {
  struct Case {
    const char* name;
    int weak_count;
    bool kept;
  };
  // The strong pair has count 60: a candidate needs 5 and a tenth of 60.
  const Case kCases[] = {
      {"four", 4, false}, {"five, below a tenth", 5, false}, {"exactly a tenth", 6, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<PhaseBin> bins = {Bin(0.1, 60, 1.0), Bin(0.6, 60, 1.1),
                                        Bin(0.3, c.weak_count, 1.0), Bin(0.8, 50, 1.2)};
    const std::vector<TdmCandidate> candidates = BuildCandidates(bins);
    ASSERT_EQ(candidates.size(), c.kept ? 2u : 1u);
    EXPECT_EQ(candidates[0].count, 60);
  }
  EXPECT_TRUE(BuildCandidates({Bin(0.1, 4, 1.0), Bin(0.6, 4, 1.1)}).empty());
}

}  // namespace tdm_phase_bins_test
}  // namespace corvan
