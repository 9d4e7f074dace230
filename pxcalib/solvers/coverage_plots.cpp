/*
 * Writes two coverage plots of a base station's plane model. The first is a CSV of Newton-solved
 * azimuths, one row per degree of elevation. The second is an SVG of sweep-angle contour lines on
 * the plane. Each builds its whole text in a C-locale stream, then WritePlot writes it through one
 * streamed callback and prints the system error on failure. Every SVG path comes from WriteLine,
 * which samples a point function every kPathStep across [-extent, extent).
 */
#include "pxcalib/solvers/coverage_plots.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>

#include "corvanlib/platform/file_io.h"
#include "corvanlib/records/model_kind.h"
#include "pxcalib/solvers/inverse_model.h"

namespace corvan {

namespace {

constexpr double kSixtyDegrees = 1.0471975511965976;
constexpr double kOneDegree = 0.017453292519943295;
constexpr double kTan35Degrees = 0.7002075382097097;
constexpr double kTanHalfDegree = 0.00872686779075879;
constexpr double kFirstContour = 1.0471975511965979;  // 60 degrees
constexpr double kContourStep = 0.08726646259971647;  // 5 degrees
constexpr double kContourEnd = 2.181661564992912;     // 125 degrees
constexpr double kRightAngle = 1.5707963267948966;
constexpr double kPathStep = 0.01;  // metres

constexpr char kPathStart[] =
    "<path fill=\"none\" style=\"stroke:#000000;stroke-opacity:1;stroke-width:0.003;\" d=\"\n";
constexpr char kPathEnd[] = "\" />\n";

// Plain C-locale text, six significant digits.
struct PlotText {
  // The classic locale keeps '.' as the decimal point whatever the global locale is, so the files
  // match the byte-for-byte tests.
  PlotText() { out.imbue(std::locale::classic()); }
  std::ostringstream out;
};

bool WritePlot(const std::string& path, const std::ostringstream& text) {
  const std::string content = text.str();
  int error_number = 0;
  const auto write = [&content](FILE* file) {
    return std::fwrite(content.data(), 1, content.size(), file) == content.size();
  };
  // On failure error_number holds the system error, and strerror turns it into text such as "No
  // such file or directory".
  if (Path_WriteStreamedFile(path, write, &error_number)) return true;
  std::printf("ERROR:  Could not write plot file ( %s ): %s.\n", path.c_str(),
              std::strerror(error_number));
  return false;
}

// One path of points (first, second) for every t from -W while t < W.
template <typename Point>
void WriteLine(std::ostringstream& out, double extent, Point point) {
  out << kPathStart;
  bool first = true;
  for (double t = -extent; t < extent; t += kPathStep) {
    double a, b;
    point(t, &a, &b);
    out << (first ? "M" : "L") << ' ' << a << ' ' << b << ' ';
    first = false;
  }
  out << kPathEnd;
}

}  // namespace

bool WriteFovCsv(const BasestationPlaneModel& model, const std::string& path, double target) {
  PlotText text;
  std::ostringstream& out = text.out;
  out << "Elevation,Position\n";
  // The residual is set once; each row changes only its elevation, and each Newton solve starts
  // from azimuth 0.0.
  FovAzimuthResidual residual;
  residual.kind = ModelKindFromModelId(model.base.modelId);
  residual.base = &model.base;
  residual.target = target;
  residual.distance = std::fabs(model.planeZ);
  // Summed, not counted: the rounding carries the last step just past +60 degrees.
  for (double e = -kSixtyDegrees; e <= kSixtyDegrees; e += kOneDegree) {
    residual.elevation = e;
    out << e << ',' << SolveByNewton(residual, 0.0, kNewtonSteps) << '\n';
  }
  return WritePlot(path, out);
}

bool WriteContourSvg(const BasestationPlaneModel& model, const std::string& path) {
  // With |planeZ| = 1 this gives extent 0.700208 and r 0.00872687, the viewBox numbers the test
  // checks.
  const double extent = std::fabs(model.planeZ) * kTan35Degrees;
  const double r = std::fabs(model.planeZ) * kTanHalfDegree;
  PlotText text;
  std::ostringstream& out = text.out;
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"612\" height=\"792\" viewBox=\""
      << -extent << ' ' << -extent << ' ' << 2 * extent << ' ' << 2 * extent
      << "\" preserveAspectRatio=\"true\">\n";
  // Axis 1's lines come first, then axis 0's. The test expects 14 contours per axis from this
  // summed c, each of 141 points.
  for (double c = kFirstContour; c < kContourEnd; c += kContourStep) {
    WriteLine(out, extent, [&](double t, double* a, double* b) {
      *a = t;
      *b = -model.InverseAxis1(c, t);
    });
  }
  for (double c = kFirstContour; c < kContourEnd; c += kContourStep) {
    WriteLine(out, extent, [&](double f, double* a, double* b) {
      *a = model.InverseAxis0(c, f);
      *b = -f;
    });
  }
  // This is where both axes sweep at 90 degrees; an uncalibrated base gives 0 for both, so the
  // mark's centre is written as (0, -0).
  const double x0 = model.InverseAxis0(kRightAngle, 0.0);
  const double y0 = model.InverseAxis1(kRightAngle, 0.0);
  // Two half arcs around (x0, -y0); the second repeats no command letter.
  out << kPathStart << "M " << x0 + r << ' ' << -y0 << ' ' << "a " << r << ' ' << r << " 0 1 1 "
      << -2 * r << " 0 " << r << ' ' << r << " 0 1 1 " << 2 * r << " 0 "
      << " z" << kPathEnd;
  // One svg line, two lines per path (28 contours plus the mark) and this closing line make 60
  // lines.
  out << "</svg>\n";
  return WritePlot(path, out);
}

}  // namespace corvan
