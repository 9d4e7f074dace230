// A polynomial line file for "/polycal" and "/polytest": the lines of its "R1" and "R2"
// sections, each with the stretch found where it may be sampled, and then sampled as those
// commands do, 1.25 degrees apart. The sampling must move on at every step and end.
//
// Input: a byte that picks the plane's distance, then the file.
#include "fuzz/fuzz_support.h"
#include "fuzz/input_cursor.h"
#include "pxcalib/solvers/polynomial_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  static fuzz::ScratchFile file;
  static constexpr double kPlanes[] = {2.0, 0.5, 0.0, -1.5};
  fuzz::InputCursor input(data, size);
  const double plane_z = kPlanes[input.Byte() % 4];
  const std::vector<uint8_t> text = input.Rest();
  for (const PolynomialLine& line : ReadPolynomialFile(file.Write(text.data(), text.size()), plane_z)) {
    FUZZ_CHECK(line.axis == 0 || line.axis == 1);
    PolynomialLine::ToText(line);
    // The range lies within |x| <= 6, so the grid of a thousandth of it ends within a few
    // thousand steps.
    int samples = 0;
    for (double x = line.xMin; x <= line.xMax; ++samples) {
      const double next = PolynomialLine::NextSampleX(line, x, 1.25);
      FUZZ_CHECK(next > x);
      FUZZ_CHECK(samples < 5000);
      x = next;
    }
  }
  return 0;
}
