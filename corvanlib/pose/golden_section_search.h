#pragma once

#include <algorithm>
#include <cmath>

namespace corvan {

// Searches step lengths in [0, 1] for a low cost by golden sections, given f0 = cost(0).
// Returns the better of the two final probes; *best_cost gets the lower of their costs and
// *evaluations the number of cost calls (2 to 32). When neither probe beats f0 the interval
// shrinks toward 0, so the step comes out short. `cost` is any callable double(double); a
// template, so that the search costs no call through a type-erased wrapper.
template <typename Cost>
double GoldenSectionSearch(const Cost& cost, double f0, double* best_cost, int* evaluations) {
  constexpr double g = 0.6180339887498949;
  constexpr double kTolerance = 0.01;
  constexpr int kMaxIterations = 30;
  double a = 0.0;
  double b = 1.0;
  double x1 = 0.3819660112501051;
  double x2 = 0.6180339887498949;
  double f1 = cost(x1);
  double f2 = cost(x2);
  int count = 2;
  for (int i = 0; i < kMaxIterations; ++i) {
    if ((std::fabs(x1) + std::fabs(x2)) * kTolerance >= std::fabs(b - a)) break;
    if (f0 > std::min(f1, f2) && f1 >= f2) {
      a = x1;
      x1 = x2;
      f1 = f2;
      x2 = a + g * (b - a);
      f2 = cost(x2);
    } else {
      b = x2;
      x2 = x1;
      f2 = f1;
      x1 = b + g * (a - b);
      f1 = cost(x1);
    }
    ++count;
  }
  *best_cost = std::min(f1, f2);
  *evaluations = count;
  return f2 > f1 ? x1 : x2;
}

}  // namespace corvan
