/*
 * Turns "R1"/"R2" text into polynomial lines, evaluates them, finds each line's usable x range and
 * steps samples along it by angle. ParseLines hands every parsed line to FindPolynomialRange,
 * which sets the xMin and xMax that NextSampleX later walks between; Evaluate, DirectionOf and Dot
 * serve both.
 */
#include "pxcalib/solvers/polynomial_line.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

namespace corvan {

namespace {

struct Direction {
  double x, y, z;
};

Direction DirectionOf(double x, double y, double z) {
  const double length = std::sqrt(x * x + y * y + z * z);
  // A zero or undefined length leaves the vector as it is.
  if (!(length > 0.0)) return {x, y, z};
  return {x / length, y / length, z / length};
}

double Dot(const Direction& a, const Direction& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Lines before the first "R1" or "R2" are skipped. A line whose first token is not a number gets
// angle 0 and no coefficients, because the failed stream stops the coefficient loop too.
std::vector<PolynomialLine> ParseLines(std::istream& in, double planeZ) {
  std::vector<PolynomialLine> lines;
  int section = -1;
  std::string text;
  while (std::getline(in, text)) {
    // Stripping the carriage return lets files with CRLF line ends still match "R1" and "R2".
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text == "R1") {
      section = 0;
      continue;
    }
    if (text == "R2") {
      section = 1;
      continue;
    }
    if (text.empty() || section < 0) continue;
    std::istringstream numbers(text);
    PolynomialLine line;
    line.axis = section;
    line.planeZ = planeZ;
    if (!(numbers >> line.angle)) line.angle = 0.0;
    double coefficient = 0.0;
    while (numbers && numbers >> coefficient) line.coefficients.push_back(coefficient);
    FindPolynomialRange(line);
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

double PolynomialLine::Evaluate(double x) const {
  double y = 0.0;
  // With the highest power first, {1, 1, 1} at x = 2 gives ((0·2+1)·2+1)·2+1 = 7.
  for (double c : coefficients) y = y * x + c;
  return y;
}

std::vector<PolynomialLine> ReadPolynomialFile(const std::string& path, double planeZ) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return ParseLines(in, planeZ);
}

std::vector<PolynomialLine> ParsePolynomialText(const std::string& text, double planeZ) {
  std::istringstream in(text);
  return ParseLines(in, planeZ);
}

void FindPolynomialRange(PolynomialLine& line) {
  line.xMin = 10000.0;
  line.xMax = -10000.0;
  double lo = -20.0;
  double hi = 20.0;
  double plo = line.Evaluate(lo);
  double phi = line.Evaluate(hi);
  // Bounded: the interval halves each pass, so after a few thousand passes it can shrink no
  // more; a NaN polynomial would otherwise never end the loop.
  for (int pass = 0; std::fabs(plo - phi) > 0.001 && pass < 4096; ++pass) {
    const double mid = (lo + hi) / 2.0;
    const double pm = line.Evaluate(mid);
    if ((pm < 0.0) == (plo < 0.0)) {
      lo = mid;
      plo = pm;
    } else {
      hi = mid;
      phi = pm;
    }
  }
  // The usable stretch grows from the crossing in steps of 0.1 on both sides. It stops when
  // neither side is accepted. If x0 itself lies outside the ±6 box, nothing is accepted and xMin >
  // xMax stays.
  const double x0 = lo;
  const Direction u0 = DirectionOf(x0, line.Evaluate(x0), line.planeZ);
  double s = 0.0;
  for (;;) {
    bool accepted = false;
    for (double x : {x0 + s, x0 - s}) {
      const double y = line.Evaluate(x);
      const Direction u = DirectionOf(x, y, line.planeZ);
      if (Dot(u, u0) >= 0.5000000000000001 && x >= -6.0 && x <= 6.0 && y >= -6.0 && y <= 6.0) {
        line.xMax = std::max(line.xMax, x);
        line.xMin = std::min(line.xMin, x);
        accepted = true;
      }
    }
    if (!accepted) break;
    s += 0.1;
    if (s > 100.0) break;
  }
}

double PolynomialLine::NextSampleX(const PolynomialLine& line, double x, double stepDegrees) {
  // For a 1.25 degree step, c ≈ 0.99976; any dot product below c means the direction has turned by
  // more than the step.
  const double c = std::cos(stepDegrees * 0.017453292519943295);
  // For the range [-2, 2], dx is 0.004.
  const double dx = (line.xMax - line.xMin) * 0.001;
  if (!(dx > 0.0)) {
    // A single-point (or empty) range: one sample, then past the end.
    return std::nextafter(std::max(x, line.xMax), HUGE_VAL);
  }
  const Direction u0 = DirectionOf(x, line.Evaluate(x), line.planeZ);
  x += dx;
  while (x <= line.xMax) {
    const Direction u = DirectionOf(x, line.Evaluate(x), line.planeZ);
    if (Dot(u, u0) < c) return x;
    x += dx;
  }
  return x;
}

std::string PolynomialLine::ToText(const PolynomialLine& line) {
  std::ostringstream out;
  out.flags(std::ios::fixed);
  out.precision(15);
  out << line.angle;
  for (double c : line.coefficients) out << '\t' << c;
  return out.str();
}

}  // namespace corvan
