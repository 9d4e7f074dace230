#include "pxcalib/solvers/polynomial_fits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <locale>
#include <sstream>

#include <Eigen/Dense>

#include "corvanlib/records/model_kind.h"
#include "pxcalib/solvers/calibration_check.h"
#include "pxcalib/solvers/sweep_angle_model.h"

namespace corvan {

namespace {

// k * 10 degrees, as decimal constants of 15 significant digits.
constexpr double kAxis0Angles[] = {
    0.872664625997165, 1.0471975511966,  1.22173047639603, 1.39626340159546, 1.5707963267949,
    1.74532925199433,  1.91986217719376, 2.0943951023932,  2.26892802759263, 2.44346095279206,
    2.61799387799149,  2.79252680319093, 2.96705972839036, 3.14159265358979, 3.31612557878923};
constexpr double kAxis1Angles[] = {
    2.96705972839036, 3.14159265358979, 3.31612557878923, 3.49065850398866, 3.66519142918809,
    3.83972435438753, 4.01425727958696, 4.18879020478639, 4.36332312998582, 4.53785605518526,
    4.71238898038469, 4.88692190558412, 5.06145483078356, 5.23598775598299, 5.41052068118242};

constexpr int kFitDegree = 2;
constexpr double kHalfWidth = 8.660254037844384;  // times |planeZ|: tan 83.4 degrees
constexpr double kLowerEndTolerance = 0.01;       // metres
constexpr int kMostHalvings = 64;                 // the interval is below 1e-18 m by then
constexpr double kSampleStep = 0.01;              // metres
constexpr double kElevationLimit = 0.6045997880780727;
constexpr double kTestStepDegrees = 1.25;
// Pivots below this part of the largest count as zero: far above rounding (1e-16), far below
// the spread of any real line's samples.
constexpr double kRankThreshold = 1e-12;

// Samples one line of the model on the plane and fits it; see FitAxis0Line.
bool FitLine(const BasestationPlaneModel& model, int axis, double angle, int degree) {
  auto inverse = [&](double given) {
    return axis == 0 ? model.InverseAxis0(angle, given) : model.InverseAxis1(angle, given);
  };
  const double a = std::fabs(model.planeZ) * kHalfWidth;
  // The lowest given coordinate where the solve still succeeds, by bisection from -a. Where
  // it never succeeds the search ends after its halvings with no lower end.
  double lo = -a;
  double hi = 0.0;
  double lower_end = std::nan("");
  for (int halving = 0; halving < kMostHalvings; ++halving) {
    const double v = (lo + hi) * 0.5;
    if (std::isnan(inverse(v))) {
      lo = v;
      continue;
    }
    hi = v;
    lower_end = v;
    if (v - lo < kLowerEndTolerance) break;
  }
  // The file's lines are y = P(x). A two-rotor base's axis 1 solves y for a given x; every
  // other line x for a given y.
  const bool y_solved = ModelKindFromModelId(model.base.modelId) == 1 && axis == 1;
  std::vector<double> xs, ys;
  if (!std::isnan(lower_end)) {
    const int most = static_cast<int>((a - lower_end) / kSampleStep) + 2;
    double v = lower_end;
    for (int i = 0; i < most && v < a; ++i, v += kSampleStep) {
      const double r = inverse(v);
      if (std::isnan(r)) break;
      const double x = y_solved ? v : r;
      const double y = y_solved ? r : v;
      if (std::fabs(std::atan2(y, std::sqrt(model.planeZ * model.planeZ + x * x))) <
          kElevationLimit) {
        xs.push_back(x);
        ys.push_back(y);
      }
    }
  }
  PolynomialLine line;
  if (!FitPolynomial(axis, angle, model.planeZ, xs, ys, degree, &line)) {
    std::printf("WARNING:  No sample of the axis %d line at %.15f rad; the line is left out.\n",
                axis, angle);
    return false;
  }
  std::fputs((PolynomialLine::ToText(line) + "\n").c_str(), stderr);
  std::fflush(stderr);
  return true;
}

}  // namespace

bool BasestationPlaneModel::FitAxis0Line(double angle, int degree) const {
  return FitLine(*this, 0, angle, degree);
}

bool BasestationPlaneModel::FitAxis1Line(double angle, int degree) const {
  return FitLine(*this, 1, angle, degree);
}

bool FitPolynomial(int axis, double angle, double planeZ, const std::vector<double>& xs,
                   const std::vector<double>& ys, int degree, PolynomialLine* out) {
  const size_t n = std::min(xs.size(), ys.size());
  if (n == 0 || degree < 0) return false;
  const int m = degree + 1;
  Eigen::MatrixXd powers(static_cast<Eigen::Index>(n), m);
  Eigen::VectorXd values(static_cast<Eigen::Index>(n));
  for (size_t i = 0; i < n; ++i) {
    const auto row = static_cast<Eigen::Index>(i);
    for (int p = 0; p < m; ++p) {
      powers(row, p) = p == 2 ? xs[i] * xs[i] : std::pow(xs[i], p);
    }
    values(row) = ys[i];
  }
  // Rank-revealing: powers of xs that differ only by rounding (the samples of a line straight
  // up the plane, say) cannot be told apart, and plain QR would divide by their difference.
  Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd> solver;
  solver.setThreshold(kRankThreshold);
  solver.compute(powers);
  const Eigen::VectorXd c = solver.solve(values);
  PolynomialLine line;
  line.axis = axis;
  line.angle = angle;
  line.planeZ = planeZ;
  line.xMin = *std::min_element(xs.begin(), xs.end());
  line.xMax = *std::max_element(xs.begin(), xs.end());
  for (int p = m - 1; p >= 0; --p) line.coefficients.push_back(c(p));
  *out = line;
  return true;
}

void WritePolynomialFits(const BasestationPlaneModel& model) {
  std::fputs("R1\n", stderr);
  for (double angle : kAxis0Angles) model.FitAxis0Line(angle, kFitDegree);
  std::fputs("\nR2\n", stderr);
  for (double angle : kAxis1Angles) model.FitAxis1Line(angle, kFitDegree);
  std::fflush(stderr);
}

bool RunPolynomialTest(const BasestationPlaneModel& model, const std::string& polynomialFile,
                       const std::string&) {
  const std::vector<PolynomialLine> lines = ReadPolynomialFile(polynomialFile, -1.0);
  if (lines.empty()) {
    std::printf("ERROR:  Did not load any polynomials.\n");
    return false;
  }
  if (!CheckCalibrationValues(model.base)) return false;
  const int kind = ModelKindFromModelId(model.base.modelId);
  const double* calibration = model.base.baseCalibration.data();

  struct Sample {
    double x, y, z, difference;
  };
  std::vector<Sample> samples;
  double sum = 0.0;
  for (const PolynomialLine& line : lines) {
    if (line.axis == 1) continue;
    // NextSampleX moves on by at least a thousandth of the range: at most 1001 samples.
    for (double x = line.xMin; x <= line.xMax;
         x = PolynomialLine::NextSampleX(line, x, kTestStepDegrees)) {
      const double point[3] = {x, line.Evaluate(x), line.planeZ};
      double angles[2];
      if (!ProjectToSweepAngles(kind, point, calibration, SweepCurveCoefficients.data(), angles)) {
        continue;
      }
      const double difference = WrapAngle(angles[line.axis] - line.angle);
      samples.push_back({point[0], point[1], point[2], difference});
      sum += difference;
    }
  }
  const double mean = sum / static_cast<double>(samples.size());
  std::ostringstream out;
  out.imbue(std::locale::classic());
  for (const Sample& s : samples) {
    out << std::atan2(s.z, s.x) << ',' << std::atan2(std::sqrt(s.x * s.x + s.z * s.z), s.y) << ','
        << s.difference - mean << '\n';
  }
  std::fputs(out.str().c_str(), stdout);
  return true;
}

}  // namespace corvan
