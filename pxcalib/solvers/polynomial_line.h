#pragma once

#include <string>
#include <vector>

namespace corvan {

// A laser line of a base station frozen at one sweep angle, drawn on the plane z = planeZ of the
// base's frame as y = P(x). Points of the line are (x, P(x), planeZ).
struct PolynomialLine {
  int axis = 0;         // 0 for a line of an "R1" section, 1 for "R2"
  double angle = 0.0;   // sweep angle, radians
  double planeZ = 0.0;  // metres
  double xMin = 10000.0;
  double xMax = -10000.0;            // xMin > xMax: no usable stretch
  std::vector<double> coefficients;  // highest power first

  // Horner's rule over the coefficients in stored order; 0 with none.
  double Evaluate(double x) const;

  // The first x after `x`, on a grid of a thousandth of the usable range, whose direction from
  // the base differs from x's by more than stepDegrees; the first grid x beyond xMax otherwise.
  // A range of a single point (xMax == xMin) returns just past xMax so that a sampling loop ends.
  static double NextSampleX(const PolynomialLine& line, double x, double stepDegrees);

  // The line's angle and coefficients, tab-separated, 15 decimals each, no line end.
  static std::string ToText(const PolynomialLine& line);
};

// Lines of "R1" and "R2" sections in file order, each with its range found. Empty when the
// file cannot be opened or holds no line.
std::vector<PolynomialLine> ReadPolynomialFile(const std::string& path, double planeZ);

// The same reading over text already in memory.
std::vector<PolynomialLine> ParsePolynomialText(const std::string& text, double planeZ);

// Sets xMin and xMax to the stretch around the line's crossing of y = 0 that stays within 60
// degrees of the crossing's direction and inside |x| <= 6, |y| <= 6.
void FindPolynomialRange(PolynomialLine& line);

}  // namespace corvan
