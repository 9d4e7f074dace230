/*
 * Checks the polynomial-line text format, its writer, the range search and the sampling step.
 * Parsing cases run text through ParsePolynomialText and compare each line's axis, angle,
 * coefficients and the planeZ handed in, and ReadPolynomialFile is checked on disk. Range and
 * sampling tests build lines by hand with planeZ -1 and call FindPolynomialRange; xMin above xMax
 * marks a line with no usable range. AngleBetweenDegrees measures how far apart two points of a
 * line lie as seen from the origin, and both the range and the sampling checks rest on it.
 */
#include "pxcalib/solvers/polynomial_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testing/support/temporary_folder.h"

namespace corvan {
namespace polynomial_line_test {

// One line as the parser should give it: axis 0 comes from an R1 header and axis 1 from R2.
struct ExpectedLine {
  int axis;
  double angle;
  std::vector<double> coefficients;
};

struct ParseCase {
  const char* name;
  std::string text;
  std::vector<ExpectedLine> lines;
};

TEST(PolynomialFile, ParsesSectionsAndLines) {
  // These cases pin down the format. A header is exactly R1 or R2, so r1, or R1 with a trailing
  // blank, reads as a line. Text before the first header is dropped. Every other non-blank line
  // gives an angle, then coefficients up to the first token that is not a number: 1.5 2 x 3 gives
  // angle 1.5 and coefficients {2}, and a line without a leading number gives angle 0.
  const std::vector<ParseCase> cases = {
      {"empty", "", {}},
      {"headers only", "R1\nR2\n", {}},
      {"lines before a header are skipped", "0.5\t1\t2\nR1\n0.25\t1\t0\n", {{0, 0.25, {1, 0}}}},
      {"blank lines anywhere",
       "\nR1\n\n0.1 2 3\n\nR2\n\n0.2\t4\n",
       {{0, 0.1, {2, 3}}, {1, 0.2, {4}}}},
      {"R2 before R1 keeps file order", "R2\n1\t1\nR1\n2\t2\n", {{1, 1, {1}}, {0, 2, {2}}}},
      {"CRLF line ends", "R1\r\n0.5\t1\t-1\r\n", {{0, 0.5, {1, -1}}}},
      {"lower-case header is a line", "R1\nr1\n", {{0, 0, {}}}},
      {"header with a blank is a line", "R1\nR1 \n", {{0, 0, {}}}},
      {"lower-case header outside a section", "r1\nR1 \n", {}},
      {"coefficients stop at the first non-number", "R1\n1.5 2 x 3\n", {{0, 1.5, {2}}}},
      {"non-number first token", "R2\nabc 1 2\n", {{1, 0, {}}}},
      {"angle only", "R1\n-0.75\n", {{0, -0.75, {}}}},
      {"no final line end", "R1\n0.5\t1", {{0, 0.5, {1}}}},
      {"mixed tabs and blanks", "R1\n \t0.5 \t 1\t\t2  \n", {{0, 0.5, {1, 2}}}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every parsed line takes the planeZ passed here, which is checked as -1 below.
    const std::vector<PolynomialLine> lines = ParsePolynomialText(c.text, -1.0);
    ASSERT_EQ(lines.size(), c.lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].axis, c.lines[i].axis);
      EXPECT_DOUBLE_EQ(lines[i].angle, c.lines[i].angle);
      EXPECT_EQ(lines[i].coefficients, c.lines[i].coefficients);
      EXPECT_EQ(lines[i].planeZ, -1.0);
    }
  }
}

// Three lines come out, one per non-header line, the overflowing 1e400 among them, and none of
// them gets a range.
TEST(PolynomialFile, MalformedLinesGiveNoUsableRange) {
  const std::vector<PolynomialLine> lines =
      ParsePolynomialText("R1\nnot a number\n0.5\nR2\n0.5 1e400\n", -1.0);
  ASSERT_EQ(lines.size(), 3u);
  for (const PolynomialLine& line : lines) {
    SCOPED_TRACE(PolynomialLine::ToText(line));
    EXPECT_GT(line.xMin, line.xMax);
  }
}

TEST(PolynomialFile, ReadsFromDiskAndMissingFileIsEmpty) {
  // A path that cannot be opened reads as no lines, not as an error.
  EXPECT_TRUE(ReadPolynomialFile("/nonexistent/poly.txt", -1.0).empty());
  const TemporaryFolder folder("polynomial_line_test");
  ASSERT_TRUE(folder.ok());
  const std::string path =
      folder.Write("poly.txt", "R1\r\n0.5\t0\t1\t-1\r\n\r\nR2\r\n-0.5\t1\t0\r\n");
  const std::vector<PolynomialLine> lines = ReadPolynomialFile(path, -1.0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].axis, 0);
  EXPECT_EQ(lines[0].coefficients, (std::vector<double>{0, 1, -1}));
  EXPECT_EQ(lines[1].axis, 1);
  // Coefficients run from the highest power down, so {0, 1, -1} is y = x - 1 and gets the same
  // non-empty range as the linear case below.
  EXPECT_LE(lines[0].xMin, lines[0].xMax);
}

TEST(PolynomialLine, ToTextIsFixedWithFifteenDecimals) {
  PolynomialLine line;
  line.angle = 3.141592653589793 / 2;
  line.coefficients = {1, 0};
  EXPECT_EQ(PolynomialLine::ToText(line),
            "1.570796326794897\t1.000000000000000\t0.000000000000000");
  line.angle = 1.5707963267949;
  line.coefficients = {-0.125, 2.5, -1e-16};
  EXPECT_EQ(PolynomialLine::ToText(line),
            "1.570796326794900\t-0.125000000000000\t2.500000000000000\t-0.000000000000000");
  line.coefficients.clear();
  EXPECT_EQ(PolynomialLine::ToText(line), "1.570796326794900");
}

TEST(PolynomialLine, WrittenLinesReadBack) {
  PolynomialLine a;
  a.angle = 0.3;
  a.coefficients = {0.01, -0.2, 0.75};
  PolynomialLine b;
  b.angle = -1.1;
  b.coefficients = {0.5, 1.0};
  const std::string text =
      "R1\n" + PolynomialLine::ToText(a) + "\n\nR2\n" + PolynomialLine::ToText(b) + "\n";
  const std::vector<PolynomialLine> lines = ParsePolynomialText(text, -1.0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].axis, 0);
  EXPECT_EQ(lines[1].axis, 1);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(lines[0].coefficients[i], a.coefficients[i], 1e-15);
  EXPECT_NEAR(lines[1].angle, -1.1, 1e-15);
}

// Angle in degrees, seen from the origin, between the points (x1, P(x1), planeZ) and (x2, P(x2),
// planeZ). The cosine is capped at 1 so that rounding cannot push acos out of its domain when the
// two points coincide.
double AngleBetweenDegrees(const PolynomialLine& line, double x1, double x2) {
  const double y1 = line.Evaluate(x1), y2 = line.Evaluate(x2), z = line.planeZ;
  const double dot = x1 * x2 + y1 * y2 + z * z;
  const double n1 = std::sqrt(x1 * x1 + y1 * y1 + z * z), n2 = std::sqrt(x2 * x2 + y2 * y2 + z * z);
  return std::acos(std::min(1.0, dot / (n1 * n2))) * 180.0 / 3.141592653589793;
}

TEST(PolynomialRange, LinearLineGrowsFromItsCrossing) {
  PolynomialLine line;
  line.planeZ = -1.0;
  line.coefficients = {1.0, -1.0};  // y = x - 1
  FindPolynomialRange(line);
  // The crossing lies at most 0.001 below 1. Leftwards the range ends where the direction from
  // (1, 0, -1) reaches 60 degrees; rightwards at the square's edge x = 6 (only 51 degrees off).
  ASSERT_LT(line.xMin, line.xMax);
  EXPECT_LE(line.xMin, 1.0);
  EXPECT_LE(AngleBetweenDegrees(line, 1.0, line.xMin), 60.05);
  // One more step of 0.1 to the left would pass 60 degrees, so the range stops at the limit rather
  // than well inside it.
  EXPECT_GT(AngleBetweenDegrees(line, 1.0, line.xMin - 0.1), 59.95);
  EXPECT_LE(line.xMax, 6.0);
  EXPECT_GT(line.xMax, 5.9);
  EXPECT_LE(std::fabs(line.Evaluate(line.xMax)), 6.0);
}

TEST(PolynomialRange, EmptyWhereTheCrossingIsOutsideTheSquare) {
  const std::vector<std::vector<double>> cases = {
      {},              // P = 0: the search stops at once at -20
      {1.0, -8.0},     // crosses at x = 8
      {1.0, 0.0, 1.0}  // never crosses: lo walks to 20
  };
  for (const auto& coefficients : cases) {
    PolynomialLine line;
    line.planeZ = -1.0;
    line.coefficients = coefficients;
    FindPolynomialRange(line);
    SCOPED_TRACE(PolynomialLine::ToText(line));
    EXPECT_GT(line.xMin, line.xMax);
    // An empty range is these exact sentinels, not just any xMin above xMax.
    EXPECT_EQ(line.xMin, 10000.0);
    EXPECT_EQ(line.xMax, -10000.0);
  }
}

TEST(PolynomialRange, HugeCoefficientsEnd) {
  PolynomialLine line;
  line.planeZ = -1.0;
  line.coefficients = {1e300, 1e300, -1e300};
  // So steep that the bisection's ends meet before their values do; the search must still end,
  // and no point of such a line lies inside the square.
  FindPolynomialRange(line);
  EXPECT_GT(line.xMin, line.xMax);
}

TEST(PolynomialSampling, StepsByTheGivenAngleUntilPastTheRange) {
  PolynomialLine line;
  line.planeZ = -1.0;
  line.coefficients = {0.02, 0.5, -0.2};
  FindPolynomialRange(line);
  ASSERT_LT(line.xMin, line.xMax);
  // A thousandth of the range: no point this far short of the next sample may already lie more
  // than 1.25 degrees away.
  const double dx = (line.xMax - line.xMin) * 0.001;
  double x = line.xMin;
  int samples = 0;
  while (x <= line.xMax) {
    const double next = PolynomialLine::NextSampleX(line, x, 1.25);
    ASSERT_GT(next, x);
    if (next <= line.xMax) {
      EXPECT_GT(AngleBetweenDegrees(line, x, next), 1.25);
      EXPECT_LE(AngleBetweenDegrees(line, x, next - dx), 1.25 + 1e-9);
    }
    x = next;
    // Caps the walk at 1001 samples, so a step that fails to advance ends the test instead of
    // hanging it.
    ASSERT_LT(++samples, 1002);
  }
  EXPECT_GT(samples, 10);
}

// With xMin equal to xMax the first step must still pass xMax, or a sampling loop would never end.
TEST(PolynomialSampling, SinglePointRangeEnds) {
  PolynomialLine line;
  line.planeZ = -1.0;
  line.coefficients = {1.0, -1.0};
  line.xMin = line.xMax = 1.0;
  const double next = PolynomialLine::NextSampleX(line, 1.0, 1.25);
  EXPECT_GT(next, line.xMax);
}

}  // namespace polynomial_line_test
}  // namespace corvan
