#include "pxcalib/driver/imu/imu_calibration_solve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "testing/imu/synthetic_imu_stream.h"
#include "testing/support/message_capture.h"

namespace corvan {
namespace imu_calibration_solve_test {

constexpr double kG = kStandardGravity;

// A still window of the given length whose mean acceleration points along `direction` with the
// given length (default: gravity).
ImuStableWindow Window(uint64_t start, uint64_t length, std::array<double, 3> direction,
                       double accel = kG) {
  const double norm = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                                direction[2] * direction[2]);
  ImuStableWindow w;
  w.start = start;
  w.end = start + length;
  for (int k = 0; k < 3; ++k) w.stats.accMean[k] = static_cast<float>(accel * direction[k] / norm);
  return w;
}

// Directions in the x-y plane at the given angle from +x.
std::array<double, 3> AtDegrees(double degrees) {
  const double r = degrees * M_PI / 180.0;
  return {std::cos(r), std::sin(r), 0.0};
}

std::vector<uint64_t> Starts(const std::vector<ImuStableWindow>& windows) {
  std::vector<uint64_t> starts;
  for (const ImuStableWindow& w : windows) starts.push_back(w.start);
  return starts;
}

TEST(SelectOrthogonalImuWindows, TakesTheSixAxisDirectionsInAnyOrder) {
  std::vector<ImuStableWindow> windows = {
      Window(0, 100, {0, 0, 1}),    Window(100, 100, {0, 0, -1}), Window(200, 100, {1, 0, 0}),
      Window(300, 100, {-1, 0, 0}), Window(400, 100, {0, 1, 0}),  Window(500, 100, {0, -1, 0})};
  std::mt19937 rng(5);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::shuffle(windows.begin(), windows.end(), rng);
    std::vector<uint64_t> selected = Starts(SelectOrthogonalImuWindows(windows));
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, (std::vector<uint64_t>{0, 100, 200, 300, 400, 500}));
  }
}

TEST(SelectOrthogonalImuWindows, PairsAreNearlyOrthogonalOrNearlyOpposite) {
  struct Case {
    double degrees;
    size_t selected;
  };
  const Case kCases[] = {
      {80.0, 2},  {100.0, 2}, {60.0, 1}, {120.0, 1}, {150.0, 2},
      {180.0, 2}, {0.0, 1},   {30.0, 1}, {135.0, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.degrees);
    const std::vector<ImuStableWindow> windows = {Window(0, 100, AtDegrees(0)),
                                                  Window(100, 100, AtDegrees(c.degrees))};
    const std::vector<ImuStableWindow> selected = SelectOrthogonalImuWindows(windows);
    ASSERT_EQ(selected.size(), c.selected);
    EXPECT_EQ(selected[0].start, 0u);
  }
}

TEST(SelectOrthogonalImuWindows, ShortAccelerationsTakeNoPart) {
  // The short window is the longest: it would be tried first.
  const std::vector<ImuStableWindow> windows = {
      Window(0, 100, {0, 0, 1}),   Window(100, 400, {0, 0, -1}), Window(200, 900, {0, -1, 0}, 4.9),
      Window(300, 300, {1, 0, 0}), Window(400, 200, {-1, 0, 0}), Window(500, 100, {0, 1, 0})};
  EXPECT_EQ(Starts(SelectOrthogonalImuWindows(windows)),
            (std::vector<uint64_t>{100, 300, 400, 0, 500}));
  EXPECT_TRUE(SelectOrthogonalImuWindows({Window(0, 100, {0, 0, 1}, 4.9)}).empty());
  EXPECT_TRUE(SelectOrthogonalImuWindows({}).empty());
}

// The middle windows are tried longest first; the recording's first and last come last.
TEST(SelectOrthogonalImuWindows, FirstAndLastWindowsAreTriedLast) {
  const std::vector<ImuStableWindow> windows = {
      Window(0, 1000, {0, 0, 1}), Window(1000, 100, {1, 0, 0}), Window(2000, 300, {-1, 0, 0}),
      Window(3000, 200, {0, 1, 0}), Window(4000, 500, {0, 0, -1})};
  EXPECT_EQ(Starts(SelectOrthogonalImuWindows(windows)),
            (std::vector<uint64_t>{2000, 3000, 1000, 0, 4000}));
}

// A seed that fits nothing gives way to the next one, which finds all six.
TEST(SelectOrthogonalImuWindows, AnotherSeedMayFindSix) {
  const std::vector<ImuStableWindow> windows = {
      Window(0, 50, {0, 0, 1}),      Window(100, 900, {1, 1, 1}),  Window(1000, 800, {1, 0, 0}),
      Window(2000, 700, {-1, 0, 0}), Window(3000, 600, {0, 1, 0}), Window(4000, 500, {0, -1, 0}),
      Window(5000, 50, {0, 0, -1})};
  EXPECT_EQ(Starts(SelectOrthogonalImuWindows(windows)),
            (std::vector<uint64_t>{1000, 2000, 3000, 4000, 0, 5000}));
}

TEST(ImuCalibrationCost, IsTheRmsLengthErrorOfTheCalibratedSamples) {
  ImuCostContext fit;
  fit.observations = {{kG + 0.5, 0.0, 0.0}, {0.5, 2.0 * kG, 0.0}};
  fit.count = 2;
  const double raw_second = std::sqrt(0.25 + 4.0 * kG * kG) - kG;
  const double scaled_second = std::sqrt(0.25 + kG * kG) - kG;
  struct Case {
    const char* name;
    double parameters[6];
    double cost;
  };
  const Case kCases[] = {
      {"exact", {1.0, 0.5, 1.0, 0.5, 0.0, 0.0}, 0.0},
      {"no calibration",
       {1.0, 1.0, 1.0, 0.0, 0.0, 0.0},
       std::sqrt((0.25 + raw_second * raw_second) / 2.0)},
      {"scale without bias",
       {1.0, 0.5, 1.0, 0.0, 0.0, 0.0},
       std::sqrt((0.25 + scaled_second * scaled_second) / 2.0)},
      // The bias comes off before the scale: the first sample becomes exactly (g, 0, 0), the
      // second (g / 2, 2 g, 0).
      {"bias before scale",
       {0.5, 1.0, 1.0, 0.5 - kG, 0.0, 0.0},
       std::sqrt(std::pow(kG * (std::sqrt(4.25) - 1.0), 2) / 2.0)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(ImuCalibrationCost(c.parameters, &fit), c.cost, 1e-12);
  }
}

// Six poses, each axis up and down, between turns, with a known bias and scale and noise.
class ImuSolveTest : public ::testing::Test {
 protected:
  static constexpr double kRate = 500.0;  // Hz

  static ImuErrors Truth() {
    return {{0.12, -0.08, 0.2}, {1.02, 0.97, 1.01}, {0.01, -0.02, 0.005}};
  }

  // Still stretches of different lengths, some slightly tilted, as a person lays a device down.
  static void AddSixPoses(SyntheticImuStream* stream) {
    const std::array<double, 3> kUp[] = {{0, 0, 1},     {0.05, 0, -1}, {1, 0.03, 0},
                                         {-1, 0, 0.04}, {0, 1, 0},     {0.02, -1, 0}};
    const double kSeconds[] = {3.0, 2.5, 2.0, 2.0, 1.8, 1.5};
    for (int i = 0; i < 6; ++i) {
      stream->Moving(0.6);
      stream->Still(kSeconds[i], kUp[i]);
    }
    stream->Moving(0.6);
  }

  MessageCapture messages_;
};

TEST_F(ImuSolveTest, RecoversTheKnownBiasesAndScales) {
  SyntheticImuStream stream(Truth(), kRate, 21);
  AddSixPoses(&stream);
  ImuCalibration calibration;
  ImuSolveInfo info;
  ASSERT_TRUE(SolveImuCalibration(stream.samples(), &calibration, &info));

  // 0.02 m/s² and 0.003 rad/s of noise over some 700 samples per pose leave about 1 mm/s² in
  // the bias, 5e-5 in the scale and 1e-4 rad/s in the gyro bias; the limits allow 3 to 10 times
  // that.
  const ImuErrors truth = Truth();
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(calibration.acc_bias[k], truth.acc_bias[k], 0.005);
    EXPECT_NEAR(calibration.acc_scale[k], truth.acc_scale[k], 5e-4);
    EXPECT_NEAR(calibration.gyro_bias[k], truth.gyro_bias[k], 3e-4);
    EXPECT_EQ(calibration.gyro_scale[k], 1.0f);
  }
  // What is left is the noise along gravity.
  EXPECT_GT(info.accFitError, 0.01);
  EXPECT_LT(info.accFitError, 0.03);
  EXPECT_EQ(info.stableWindows.size(), 6u);
  ASSERT_EQ(info.orthoWindows.size(), 6u);
  EXPECT_EQ(messages_.Take(),
            "Solving " +
                std::to_string(6 * (info.orthoWindows[0].end - info.orthoWindows[0].start)) +
                " samples...\n");
}

// The selected windows are cut to the shortest one's length around their centres, and their
// statistics are those of the cut range.
TEST_F(ImuSolveTest, TrimsTheSixWindowsToTheShortestAroundTheirCentres) {
  SyntheticImuStream stream(Truth(), kRate, 22);
  AddSixPoses(&stream);
  ImuSolveInfo info;
  ASSERT_TRUE(SolveImuCalibration(stream.samples(), nullptr, &info));
  ASSERT_EQ(info.orthoWindows.size(), 6u);

  uint64_t shortest = UINT64_MAX;
  for (const ImuStableWindow& w : info.stableWindows)
    shortest = std::min(shortest, w.end - w.start);
  for (size_t i = 0; i < info.orthoWindows.size(); ++i) {
    SCOPED_TRACE(i);
    const ImuStableWindow& cut = info.orthoWindows[i];
    EXPECT_EQ(cut.end - cut.start, shortest);
    const auto whole = std::find_if(
        info.stableWindows.begin(), info.stableWindows.end(),
        [&](const ImuStableWindow& w) { return w.start <= cut.start && cut.end <= w.end; });
    ASSERT_NE(whole, info.stableWindows.end());
    EXPECT_EQ(cut.start - whole->start, (whole->end - whole->start - shortest) / 2);
    ImuWindowStats stats;
    ComputeImuWindowStats(&stream.samples()[cut.start], stream.samples().data() + cut.end, &stats);
    EXPECT_EQ(cut.stats.accMean[0], stats.accMean[0]);
    EXPECT_EQ(cut.stats.accVar[2], stats.accVar[2]);
    if (i > 0) {
      const ImuStableWindow& before = info.orthoWindows[i - 1];
      EXPECT_EQ(before.end - before.start, cut.end - cut.start);
    }
  }
  // Longest first: the first window was the 3 s pose.
  EXPECT_GT(info.orthoWindows[0].start, stream.spans()[1].start);
  EXPECT_LT(info.orthoWindows[0].end, stream.spans()[1].end);
}

// The gyro bias is the mean over every still window, also those the selection leaves out:
// here a seventh pose repeats the first with a different gyro reading.
TEST_F(ImuSolveTest, GyroBiasAveragesEveryStillWindow) {
  SyntheticImuStream stream(Truth(), kRate, 23);
  AddSixPoses(&stream);
  stream.Still(2.0, {0, 0, 1}, 0.02, 0.003, {0.03, 0.0, -0.02});
  stream.Moving(0.6);
  ImuCalibration calibration;
  ImuSolveInfo info;
  ASSERT_TRUE(SolveImuCalibration(stream.samples(), &calibration, &info));
  ASSERT_EQ(info.stableWindows.size(), 7u);

  // Each window weighted by its length, with the rate its stretch was made with.
  double expected[3] = {0, 0, 0};
  double total = 0;
  for (const ImuStableWindow& w : info.stableWindows) {
    const auto span = std::find_if(
        stream.spans().begin(), stream.spans().end(),
        [&](const SyntheticImuStream::Span& s) { return s.start <= w.start && w.end <= s.end; });
    ASSERT_NE(span, stream.spans().end());
    const double length = static_cast<double>(w.end - w.start);
    for (int k = 0; k < 3; ++k) expected[k] += length * span->gyro_mean[k];
    total += length;
  }
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(calibration.gyro_bias[k], expected[k] / total, 1e-4);
  }
  // Without the seventh window the x bias would be the truth's 0.01.
  EXPECT_GT(calibration.gyro_bias[0], 0.012);
}

TEST_F(ImuSolveTest, PerfectSamplesGiveTheStartValuesBack) {
  SyntheticImuStream stream({}, kRate, 24);
  const std::array<double, 3> kUp[] = {{0, 0, 1},  {0, 0, -1}, {1, 0, 0},
                                       {-1, 0, 0}, {0, 1, 0},  {0, -1, 0}};
  for (const auto& up : kUp) {
    stream.Moving(0.6);
    stream.Still(1.0, up, 0.0, 0.0);
  }
  stream.Moving(0.6);
  ImuCalibration calibration;
  ImuSolveInfo info;
  ASSERT_TRUE(SolveImuCalibration(stream.samples(), &calibration, &info));
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(calibration.acc_scale[k], 1.0f, 1e-6);
    EXPECT_NEAR(calibration.acc_bias[k], 0.0f, 1e-5);
    EXPECT_EQ(calibration.gyro_bias[k], 0.0f);
  }
  EXPECT_LT(info.accFitError, 1e-6);
}

TEST_F(ImuSolveTest, NoSamplesIsAnError) {
  ImuCalibration calibration;
  calibration.acc_bias = {1.0f, 2.0f, 3.0f};
  ImuSolveInfo info;
  info.accFitError = 7.0;
  EXPECT_FALSE(SolveImuCalibration({}, &calibration, &info));
  EXPECT_EQ(messages_.Take(), "Error: no IMU samples found in the input file\n");
  EXPECT_EQ(calibration.acc_bias, (Vec3f{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(info.accFitError, 7.0);
}

std::string WindowLines(const std::vector<ImuStableWindow>& windows) {
  std::string lines;
  char line[200];
  for (const ImuStableWindow& w : windows) {
    std::snprintf(line, sizeof(line), "    start=%d end=%d length=%d approx_accel=%f,%f,%f\n",
                  static_cast<int>(w.start), static_cast<int>(w.end),
                  static_cast<int>(w.end - w.start), w.stats.accMean[0], w.stats.accMean[1],
                  w.stats.accMean[2]);
    lines += line;
  }
  return lines;
}

TEST_F(ImuSolveTest, FiveOrientationsAreNotEnough) {
  SyntheticImuStream stream(Truth(), kRate, 25);
  const std::array<double, 3> kUp[] = {{0, 0, 1},  {0, 0, -1}, {1, 0, 0},
                                       {-1, 0, 0}, {0, 1, 0},  {0, 0, 1}};
  for (const auto& up : kUp) {
    stream.Moving(0.6);
    stream.Still(1.0, up);
  }
  stream.Moving(0.6);
  ImuCalibration calibration;
  EXPECT_FALSE(SolveImuCalibration(stream.samples(), &calibration, nullptr));

  const std::vector<ImuStableWindow> stable = FindStableImuWindows(stream.samples());
  const std::vector<ImuStableWindow> selected = SelectOrthogonalImuWindows(stable);
  ASSERT_EQ(stable.size(), 6u);
  ASSERT_EQ(selected.size(), 5u);
  EXPECT_EQ(messages_.Take(),
            "Error: Cannot solve for imu cal with fewer than 6 stable orthogonal windows.\n"
            "6 raw stable windows identified:\n" +
                WindowLines(stable) + "5 orthogonal windows selected:\n" + WindowLines(selected));
  // Nothing was written, not even the gyro bias.
  EXPECT_EQ(calibration.gyro_bias, (Vec3f{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(calibration.acc_scale, (Vec3f{1.0f, 1.0f, 1.0f}));
}

}  // namespace imu_calibration_solve_test
}  // namespace corvan
