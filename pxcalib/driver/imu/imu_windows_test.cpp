/*
 * Unit tests for the still-window code. Sample, AddPiece and Piece build quiet samples, whole 0.1
 * s pieces and ready-made piece statistics, so each case varies only accel x or gyro x. The cases
 * check hand-computed means and variances, the clamp, the still limits at the float and double
 * boundary, short and moving ranges, the sort order, run grouping, and FindStableImuWindows on
 * built and synthetic recordings.
 */
#include "pxcalib/driver/imu/imu_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "testing/imu/synthetic_imu_stream.h"

namespace corvan {
namespace imu_windows_test {

// Samples with the given time and accel x; everything else constant and quiet.
ImuSampleRecord Sample(double time, float accel_x, float gyro_x = 0.0f) {
  ImuSampleRecord s;
  s.time = time;
  s.accel[0] = accel_x;
  s.accel[2] = 9.8f;
  s.gyro[0] = gyro_x;
  return s;
}

// A piece of its own: 12 samples 1/128 s apart, starting 1/8 s after the previous piece, with
// accel x alternating mean ± swing.
void AddPiece(std::vector<ImuSampleRecord>* samples, float mean, float swing) {
  // size / 12 is the piece index, so the third call starts at 1.25 s. Twelve samples span 11/128
  // s, about 0.086 s, and the next piece begins 0.125 s after this one's start, so each call makes
  // exactly one piece.
  const double t0 = 1.0 + static_cast<double>(samples->size() / 12) / 8.0;
  for (int i = 0; i < 12; ++i) {
    // Alternating plus and minus swing gives a variance of 12 times swing squared over 11, e.g.
    // about 0.0109 for a swing of 0.1.
    samples->push_back(Sample(t0 + i / 128.0, i % 2 == 0 ? mean + swing : mean - swing));
  }
}

ImuStableWindow Piece(uint64_t start, uint64_t end, float acc_x, float var) {
  ImuStableWindow w;
  w.start = start;
  w.end = end;
  w.stats.accMean[0] = acc_x;
  w.stats.accMean[2] = 9.8f;
  // All three accel variances take var; the gyro statistics stay 0.
  for (float& v : w.stats.accVar) v = var;
  return w;
}

TEST(ComputeMeanAndVariance, MatchesHandComputedValues) {
  const float kValues[] = {1.0f, 10.0f, 2.0f, 20.0f, 3.0f, 30.0f, 4.0f, 40.0f};
  struct Case {
    const char* name;
    int first;
    int count;
    int stride;
    float mean;
    float variance;
  };
  // Worked values: 1 and 10 give mean 5.5 and variance 40.5; stride 2 picks 1, 2, 3, 4 (mean 2.5,
  // squared deviations summing to 5, over 3) or, one float later, 10, 20, 30, 40 (mean 25,
  // variance 500/3).
  const Case kCases[] = {
      {"none", 0, 0, 1, 0.0f, 0.0f},
      {"one", 0, 1, 1, 1.0f, 0.0f},
      {"two", 0, 2, 1, 5.5f, 40.5f},
      {"every other", 0, 4, 2, 2.5f, 5.0f / 3.0f},
      {"every other from the second", 1, 4, 2, 25.0f, 500.0f / 3.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Preset to -1 so that the "none" case shows the variance is written as 0, not left alone.
    float variance = -1.0f;
    EXPECT_FLOAT_EQ(ComputeMeanAndVariance(kValues + c.first, c.count, &variance, c.stride),
                    c.mean);
    EXPECT_FLOAT_EQ(variance, c.variance);
    // The same call without a variance pointer must give the same mean.
    EXPECT_FLOAT_EQ(ComputeMeanAndVariance(kValues + c.first, c.count, nullptr, c.stride), c.mean);
  }
}

TEST(ComputeMeanAndVariance, RoundingNeverMakesTheVarianceNegative) {
  // Seven equal values whose single-precision mean is off by a rounding step: without the
  // clamp the formula gives about -7e-20.
  const std::vector<float> values(7, 9.454981803894043f);
  float variance = -1.0f;
  ComputeMeanAndVariance(values.data(), 7, &variance, 1);
  // Exact comparison: the clamp yields 0, not a tiny value.
  EXPECT_EQ(variance, 0.0f);
}

// Four samples whose computed variance on one axis is exactly the given float. The float
// nearest 0.1 (and 0.001) lies above the double limit, so that range is not still.
TEST(ComputeImuWindowStats, StillLimitsAreTheDoubleConstants) {
  struct Case {
    const char* name;
    bool gyro;
    float values[4];
    float variance;
    bool still;
  };
  const Case kCases[] = {
      {"accel at 0.1f",
       false,
       {9.395912170410156f, 8.903375625610352f, 8.639250755310059f, 9.0614595413208f},
       0.1f,
       false},
      {"accel just below 0.1",
       false,
       {8.580769538879395f, 9.086516380310059f, 9.34158706665039f, 8.99111270904541f},
       0.099999994f,
       true},
      {"gyro at 0.001f",
       true,
       {0.047584645450115204f, 0.011222494766116142f, -0.0298107098788023f, 0.011003547348082066f},
       0.001f,
       false},
      {"gyro just below 0.001",
       true,
       {0.006573078688234091f, 0.04155248403549194f, -0.03232205659151077f, 0.024196481332182884f},
       0.00099999993f,
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<ImuSampleRecord> samples;
    for (int i = 0; i < 4; ++i) {
      // Gyro cases hold accel x at 9.0 so its variance is 0, and accel cases leave the gyro at 0,
      // so only the axis under test decides.
      samples.push_back(c.gyro ? Sample(1.0 + i * 0.01, 9.0f, c.values[i])
                               : Sample(1.0 + i * 0.01, c.values[i]));
    }
    ImuWindowStats stats;
    EXPECT_EQ(ComputeImuWindowStats(samples.data(), samples.data() + 4, &stats), c.still);
    // Checks that the values really give the intended variance; an ASSERT ends the case, since its
    // verdict means nothing otherwise.
    ASSERT_EQ(c.gyro ? stats.gyroVar[0] : stats.accVar[0], c.variance);  // the construction
  }
}

TEST(ComputeImuWindowStats, FewerThanTwoSamplesAreNotStill) {
  const ImuSampleRecord one = Sample(1.0, 9.8f);
  ImuWindowStats stats;
  stats.accMean[0] = 123.0f;
  EXPECT_FALSE(ComputeImuWindowStats(&one, &one, &stats));
  EXPECT_FALSE(ComputeImuWindowStats(&one, &one + 1, &stats));
  EXPECT_EQ(stats.accMean[0], 123.0f);  // not written
}

TEST(ComputeImuWindowStats, StatisticsAreWrittenForMovingRangesToo) {
  // Accel x of 0 and 4: mean 2, deviations of 2 each way, variance 8 over one degree of freedom,
  // far above 0.1, so not still.
  const ImuSampleRecord samples[] = {Sample(1.0, 0.0f), Sample(1.01, 4.0f)};
  ImuWindowStats stats;
  EXPECT_FALSE(ComputeImuWindowStats(samples, samples + 2, &stats));
  EXPECT_EQ(stats.accMean[0], 2.0f);
  EXPECT_EQ(stats.accVar[0], 8.0f);
  EXPECT_EQ(stats.accMean[2], 9.8f);
}

TEST(IsLongerImuWindow, SortsLongestFirst) {
  std::vector<ImuStableWindow> windows = {Piece(0, 50, 0, 0), Piece(100, 300, 0, 0),
                                          Piece(400, 520, 0, 0)};
  std::sort(windows.begin(), windows.end(), IsLongerImuWindow);
  // Lengths 50, 200 and 120 come out as 200, 120, 50.
  EXPECT_EQ(windows[0].end - windows[0].start, 200u);
  EXPECT_EQ(windows[1].end - windows[1].start, 120u);
  EXPECT_EQ(windows[2].end - windows[2].start, 50u);
}

TEST(AppendWindowFromRun, GrowsFromTheMiddleAndKeepsTimeOrder) {
  struct Case {
    const char* name;
    std::vector<ImuStableWindow> run;
    // Per window: start, end and the accel x of the piece whose statistics it carries.
    std::vector<std::array<float, 3>> windows;
  };
  // Traces with variance 1: in "one orientation" the middle mean 0.5 differs by 0.25 squared from
  // both neighbours and takes them; in "back and forth" the middle 5 matches neither 0, so each
  // piece is its own window, in time order.
  const Case kCases[] = {
      {"one orientation",
       {Piece(0, 10, 0, 1), Piece(10, 20, 0.5f, 1), Piece(20, 30, 1, 1)},
       {{0, 30, 0.5f}}},
      {"earlier pieces come first",
       {Piece(0, 10, 0, 1), Piece(10, 20, 0, 1), Piece(20, 30, 5, 1), Piece(30, 40, 5, 1),
        Piece(40, 50, 5, 1)},
       {{0, 20, 0}, {20, 50, 5}}},
      {"back and forth",
       {Piece(0, 10, 0, 1), Piece(10, 20, 5, 1), Piece(20, 30, 0, 1)},
       {{0, 10, 0}, {10, 20, 5}, {20, 30, 0}}},
      // Within the first piece's variance, but not within the middle one's.
      {"the smaller variance counts",
       {Piece(0, 10, 0, 1), Piece(10, 20, 0.5f, 0.01f)},
       {{0, 10, 0}, {10, 20, 0.5f}}},
      {"empty run", {}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<ImuStableWindow> windows = {Piece(900, 901, 7, 0)};  // appended to, not replaced
    AppendWindowFromRun(c.run.data(), c.run.data() + c.run.size(), &windows);
    // One more than expected, for the window that was already there.
    ASSERT_EQ(windows.size(), c.windows.size() + 1);
    EXPECT_EQ(windows[0].start, 900u);
    for (size_t i = 0; i < c.windows.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(windows[i + 1].start, c.windows[i][0]);
      EXPECT_EQ(windows[i + 1].end, c.windows[i][1]);
      EXPECT_EQ(windows[i + 1].stats.accMean[0], c.windows[i][2]);
    }
  }
}

TEST(FindStableImuWindows, NothingToFindInTinyRecordings) {
  EXPECT_TRUE(FindStableImuWindows({}).empty());
  // One sample makes a one-sample piece, which is never still.
  EXPECT_TRUE(FindStableImuWindows({Sample(1.0, 9.8f)}).empty());
}

// A piece holds every sample up to exactly 0.1 s after its first. The times are small so that
// their difference can be exactly the double 0.1.
TEST(FindStableImuWindows, ASampleExactlyATenthLaterBelongsToThePiece) {
  const double t0 = 0.0625;
  const double t2 = t0 + 0.1;
  ASSERT_EQ(t2 - t0, 0.1);
  // The next double after t2, so t3 - t0 is just over 0.1 and t3 starts a second piece.
  const double t3 = std::nextafter(t2, 1.0);
  const std::vector<ImuSampleRecord> samples = {Sample(t0, 9.8f),        Sample(t0 + 0.05, 9.8f),
                                                Sample(t2, 9.8f),        Sample(t3, 0.0f),
                                                Sample(t3 + 0.05, 0.0f), Sample(t3 + 0.09, 0.0f)};
  const std::vector<ImuStableWindow> windows = FindStableImuWindows(samples);
  // Both pieces are still, but their accel x means, 9.8 and 0, differ with zero variance, so the
  // run of two splits into two windows.
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].start, 0u);
  EXPECT_EQ(windows[0].end, 3u);
  EXPECT_EQ(windows[1].start, 3u);
  EXPECT_EQ(windows[1].end, 6u);
}

TEST(FindStableImuWindows, MatchingPiecesFormOneWindowWithTheMiddleStatistics) {
  std::vector<ImuSampleRecord> samples;
  // Means 9.80, 9.85 and 9.87 with variance about 0.0109: the middle piece differs from its
  // neighbours by 0.0025 and 0.0004 squared, so all three join one window.
  AddPiece(&samples, 9.80f, 0.1f);
  AddPiece(&samples, 9.85f, 0.1f);
  AddPiece(&samples, 9.87f, 0.1f);
  const std::vector<ImuStableWindow> windows = FindStableImuWindows(samples);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].start, 0u);
  EXPECT_EQ(windows[0].end, 36u);
  ImuWindowStats middle;
  ASSERT_TRUE(ComputeImuWindowStats(&samples[12], &samples[24], &middle));
  EXPECT_EQ(windows[0].stats.accMean[0], middle.accMean[0]);
  EXPECT_EQ(windows[0].stats.accVar[0], middle.accVar[0]);
}

TEST(FindStableImuWindows, AMovingPieceSeparatesTheSameOrientation) {
  std::vector<ImuSampleRecord> samples;
  AddPiece(&samples, 9.8f, 0.01f);
  AddPiece(&samples, 9.8f, 0.01f);
  AddPiece(&samples, 9.8f, 2.0f);  // variance about 4: moving
  AddPiece(&samples, 9.8f, 0.01f);
  const std::vector<ImuStableWindow> windows = FindStableImuWindows(samples);
  // The moving piece ends the run, so the two pieces before it form one window and the piece after
  // it another.
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].start, 0u);
  EXPECT_EQ(windows[0].end, 24u);
  EXPECT_EQ(windows[1].start, 36u);
  EXPECT_EQ(windows[1].end, 48u);
}

// Noisy still stretches between turns, at 1 kHz: each still stretch gives one window inside
// it that misses at most the two pieces that straddle its ends.
TEST(FindStableImuWindows, FindsEveryStillStretchOfANoisyRecording) {
  SyntheticImuStream stream({{0.1, -0.05, 0.2}, {1.01, 0.99, 1.0}, {0.01, 0.0, -0.01}}, 1000.0, 11);
  stream.Moving(0.7);
  stream.Still(1.5, {0, 0, 1});
  stream.Moving(0.45);
  stream.Still(0.8, {1, 0, 0.1});
  stream.Moving(0.33);
  stream.Still(2.0, {0, -1, 0}, 0.05, 0.01);
  stream.Moving(0.5);
  const std::vector<ImuStableWindow> windows = FindStableImuWindows(stream.samples());

  std::vector<SyntheticImuStream::Span> still;
  for (const auto& span : stream.spans()) {
    if (!span.moving) still.push_back(span);
  }
  // One window per still span, matched by index since both lists are in time order.
  ASSERT_EQ(windows.size(), still.size());
  // At 1 kHz a piece holds at most 101 samples, those within 0.1 s of its first.
  const uint64_t kTwoPieces = 2 * 101;
  for (size_t i = 0; i < windows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(windows[i].start, still[i].start);
    EXPECT_LE(windows[i].end, still[i].end);
    EXPECT_LE(windows[i].start - still[i].start, kTwoPieces);
    EXPECT_LE(still[i].end - windows[i].end, kTwoPieces);
  }
}

}  // namespace imu_windows_test
}  // namespace corvan
