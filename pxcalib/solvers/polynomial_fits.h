#pragma once

// The base station's model against laser-line polynomials (polynomial_line.h): lines fitted
// from the model ("/polyfit"), and the model tested against a file of lines ("/polytest").

#include <string>
#include <vector>

#include "pxcalib/solvers/basestation_plane_model.h"
#include "pxcalib/solvers/polynomial_line.h"

namespace corvan {

// The least-squares polynomial y = P(x) of the given degree through the first min(|xs|, |ys|)
// samples, as a line of `axis` at `angle` on the plane z = planeZ whose range is that of xs.
// The solve reveals the rank, so samples that cannot tell the coefficients apart (all at one
// x, say) give the smallest finite ones that fit rather than huge or not-a-number ones.
// False, *out untouched, without a sample or with a negative degree.
bool FitPolynomial(int axis, double angle, double planeZ, const std::vector<double>& xs,
                   const std::vector<double>& ys, int degree, PolynomialLine* out);

// Writes to standard error "R1", the quadratic lines of axis 0 at 50 to 190 degrees, an empty
// line, "R2" and those of axis 1 at 170 to 310 degrees (every 10 degrees): the text that
// ReadPolynomialFile reads. An angle whose line has no sample within 35 degrees of elevation
// is left out, with a warning on standard output (a two-rotor base sweeps each axis only up to
// 180 degrees, so its "R2" section stays empty).
void WritePolynomialFits(const BasestationPlaneModel& model);

// For samples every 1.25 degrees along every axis-0 line of the file, the model's angle minus
// the line's, the mean of them all removed: one CSV row per sample on standard output,
// "<atan2(z, x)>,<atan2(sqrt(x² + z²), y)>,<difference>", without a header. False after
// "ERROR:  Did not load any polynomials.\n" when the file yields no line, or after a message
// when the base does not hold 14 calibration values. outputDir is not used.
bool RunPolynomialTest(const BasestationPlaneModel& model, const std::string& polynomialFile,
                       const std::string& outputDir);

}  // namespace corvan
