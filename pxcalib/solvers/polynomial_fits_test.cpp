#include "pxcalib/solvers/polynomial_fits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/config/room_records.h"
#include "testing/support/scratch_working_folder.h"
#include "testing/room/sweep_model.h"

namespace corvan {
namespace polynomial_fits_test {

constexpr double kPi = 3.141592653589793;
constexpr uint8_t kModelIds[] = {0, 7, 10, 11, 13};

BaseStationInfo TrueRecord(uint8_t modelId) {
  return room_records::RecordOf(room::KnownBaseCalibration(0x0BA5E002u, modelId));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

TEST(FitPolynomial, FitsOrRefuses) {
  PolynomialLine line;
  ASSERT_TRUE(FitPolynomial(0, 1.5, -1.0, {0, 1, 2}, {1, 3, 7}, 2, &line));
  ASSERT_EQ(line.coefficients.size(), 3u);
  for (double c : line.coefficients) EXPECT_NEAR(c, 1.0, 1e-12);  // y = x² + x + 1
  EXPECT_EQ(line.xMin, 0.0);
  EXPECT_EQ(line.xMax, 2.0);
  EXPECT_EQ(line.axis, 0);
  EXPECT_EQ(line.angle, 1.5);
  EXPECT_EQ(line.planeZ, -1.0);

  // Samples at one x cannot tell the three coefficients apart: the smallest finite ones that
  // fit, not huge or not-a-number ones.
  ASSERT_TRUE(FitPolynomial(1, 2.0, -1.0, {0.5, 0.5, 0.5}, {1.0, 2.0, 3.0}, 2, &line));
  for (double c : line.coefficients) {
    EXPECT_TRUE(std::isfinite(c));
    EXPECT_LT(std::fabs(c), 10.0);
  }
  EXPECT_NEAR(line.Evaluate(0.5), 2.0, 1e-12);

  // Nothing to fit.
  line.angle = 9.0;
  EXPECT_FALSE(FitPolynomial(0, 1.0, -1.0, {}, {}, 2, &line));
  EXPECT_FALSE(FitPolynomial(0, 1.0, -1.0, {1.0}, {}, 2, &line));
  EXPECT_EQ(line.angle, 9.0);
}

// Every kind: the file's layout, and for the single-rotor kinds every fitted line lies where
// the room's own model puts that sweep angle on the plane, within the quadratic's fitting
// error. An uncalibrated two-rotor base draws exactly vertical axis-0 lines, the fit's
// rank-deficient case. A two-rotor base's axis-0 lines are all but vertical, which y = P(x) cannot
// follow (finite coefficients are all the fit can promise), and it sweeps each axis over half a
// turn only: its lines at 180 degrees and beyond have no sample.
TEST(WritePolynomialFits, LinesLieWhereTheRoomSweeps) {
  struct Case {
    uint8_t modelId;
    size_t axis0Lines, axis1Lines;
    bool zeroCalibration;
  };
  const Case cases[] = {{0, 13, 1, false},   {0, 14, 1, true},    {7, 15, 15, false},
                        {10, 15, 15, false}, {11, 15, 15, false}, {13, 15, 15, false}};
  for (const Case& c : cases) {
    BaseStationInfo base = TrueRecord(c.modelId);
    if (c.zeroCalibration) base.baseCalibration.assign(14, 0.0);
    const int kind = room::RoomModelKind(c.modelId);
    SCOPED_TRACE(testing::Message() << "kind " << kind << (c.zeroCalibration ? ", zero" : ""));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    WritePolynomialFits(BasestationPlaneModel(base));
    const std::string text = testing::internal::GetCapturedStderr();
    const std::string warnings = testing::internal::GetCapturedStdout();

    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 3 + c.axis0Lines + c.axis1Lines) << text;
    EXPECT_EQ(lines[0], "R1");
    EXPECT_EQ(lines[1 + c.axis0Lines], "");
    EXPECT_EQ(lines[2 + c.axis0Lines], "R2");
    EXPECT_EQ(Lines(warnings).size(), 30 - c.axis0Lines - c.axis1Lines) << warnings;
    if (kind == 1 && !c.zeroCalibration) {
      EXPECT_EQ(Lines(warnings)[0],
                "WARNING:  No sample of the axis 0 line at 3.141592653589790 rad; the line is "
                "left out.");
    }
    // "<angle>\t<x²>\t<x>\t<1>", every number with 15 decimals.
    const std::string& first = lines[1];
    EXPECT_EQ(first.substr(0, 18), "0.872664625997165\t");
    int tabs = 0;
    for (char ch : first) tabs += ch == '\t';
    EXPECT_EQ(tabs, 3) << first;
    EXPECT_EQ(first.size() - first.rfind('.') - 1, 15u) << first;

    const std::vector<PolynomialLine> read = ParsePolynomialText(text, -1.0);
    ASSERT_EQ(read.size(), c.axis0Lines + c.axis1Lines);
    double worst = 0.0;
    int samples = 0;
    for (size_t k = 0; k < read.size(); ++k) {
      const PolynomialLine& line = read[k];
      EXPECT_EQ(line.axis, k < c.axis0Lines ? 0 : 1);
      const double degrees = k < c.axis0Lines ? 50 + 10 * k : 170 + 10 * (k - c.axis0Lines);
      EXPECT_NEAR(line.angle, degrees * kPi / 180, 1e-14);
      ASSERT_EQ(line.coefficients.size(), 3u);
      for (double coefficient : line.coefficients) {
        EXPECT_TRUE(std::isfinite(coefficient));
        // Samples that differ only by rounding give the smallest coefficients that fit.
        if (c.zeroCalibration && k < c.axis0Lines) {
          EXPECT_LT(std::fabs(coefficient), 1.0) << k;
        }
      }
      if (kind == 1) continue;
      ASSERT_LE(line.xMin, line.xMax) << k;
      for (int i = 0; i <= 20; ++i) {
        const double x = line.xMin + (line.xMax - line.xMin) * i / 20;
        const double y = line.Evaluate(x);
        // The fitted stretch: 35 degrees of elevation either way.
        if (std::fabs(std::atan2(y, std::sqrt(1 + x * x))) > 0.6) continue;
        std::array<double, 2> angles;
        const std::vector<double>& truth = base.baseCalibration;
        room::BaseCalibrationValues values;
        std::copy(truth.begin(), truth.end(), values.begin());
        if (!room::ModelSweepAngles(kind, {x, y, -1.0}, values, &angles)) continue;
        worst = std::max(worst, std::fabs(angles[line.axis] - line.angle));
        ++samples;
      }
    }
    if (kind == 1) continue;
    EXPECT_GT(samples, 200);
    // A quadratic follows the conic a tilted plane draws to about 0.1 mrad over 35 degrees.
    EXPECT_LT(worst, 2e-4);
  }
}

class PolynomialTestTest : public testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // The lines of the base's own model, as "/polyfit" writes them.
  static std::string FitsOf(const BaseStationInfo& base) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    WritePolynomialFits(BasestationPlaneModel(base));
    testing::internal::GetCapturedStdout();
    return testing::internal::GetCapturedStderr();
  }

  ScratchWorkingFolder scratch_{"polytest"};
  const std::string folder_ = scratch_.path();
};

// The model against its own fitted lines: only the fits' own error is left, every row three
// numbers, and the differences (their mean removed) add up to nothing.
TEST_F(PolynomialTestTest, ModelAgainstItsOwnLines) {
  for (uint8_t modelId : {7, 10, 11, 13}) {
    SCOPED_TRACE(testing::Message() << "model id " << int(modelId));
    const BaseStationInfo base = TrueRecord(modelId);
    const std::string path = Write("lines.txt", FitsOf(base));
    testing::internal::CaptureStdout();
    const bool ok = RunPolynomialTest(BasestationPlaneModel(base), path, "");
    const std::string csv = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << csv;
    const std::vector<std::string> rows = Lines(csv);
    ASSERT_GT(rows.size(), 300u);
    double sum = 0.0;
    int fitted = 0;
    for (const std::string& row : rows) {
      double azimuth, from_y, difference;
      char end;
      ASSERT_EQ(std::sscanf(row.c_str(), "%lf,%lf,%lf%c", &azimuth, &from_y, &difference, &end), 3)
          << row;
      // In front of the base (z = -1): azimuths below 0. Within the fitted stretch (35 degrees
      // of elevation) only the fits' error is left; beyond it the quadratic is extrapolated.
      EXPECT_LT(azimuth, 0.0);
      EXPECT_TRUE(std::isfinite(difference));
      if (std::fabs(from_y - kPi / 2) < 0.6) {
        EXPECT_LT(std::fabs(difference), 2e-4);
        ++fitted;
      }
      sum += difference;
    }
    EXPECT_GT(fitted, 300);
    // Six significant digits of values near 1e-4 round each by up to 5e-11.
    EXPECT_LT(std::fabs(sum), 1e-10 * static_cast<double>(rows.size()));
  }
}

TEST_F(PolynomialTestTest, FilesWithoutAxisZeroLinesOrNone) {
  const BaseStationInfo base = TrueRecord(7);
  const std::string fits = FitsOf(base);
  struct Case {
    const char* name;
    std::string path;
    bool ok;
    std::string output;
  };
  BaseStationInfo short_base = base;
  short_base.baseCalibration.resize(7);
  const Case cases[] = {
      {"only R2", Write("r2.txt", fits.substr(fits.find("R2"))), true, ""},
      {"missing", folder_ + "/missing.txt", false, "ERROR:  Did not load any polynomials.\n"},
      {"no line", Write("empty.txt", "R1\n\n"), false, "ERROR:  Did not load any polynomials.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunPolynomialTest(BasestationPlaneModel(base), c.path, ""), c.ok);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
  }
  testing::internal::CaptureStdout();
  EXPECT_FALSE(RunPolynomialTest(BasestationPlaneModel(short_base), cases[0].path, ""));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR:  Basestation 0BA5E002 holds 7 calibration values; 14 are needed.\n");
}

// A record the model cannot evaluate: every lower-end search and sampling loop ends, and
// every line is left out.
TEST(WritePolynomialFits, ShortRecordEndsWithoutLines) {
  BaseStationInfo base = TrueRecord(7);
  base.baseCalibration.resize(7);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  WritePolynomialFits(BasestationPlaneModel(base));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "R1\n\nR2\n");
  EXPECT_EQ(Lines(testing::internal::GetCapturedStdout()).size(), 30u);
}

}  // namespace polynomial_fits_test
}  // namespace corvan
