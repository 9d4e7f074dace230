#pragma once

#include <functional>

namespace corvan {

// Searches step lengths in [0, 1] for a low cost by golden sections, given f0 = cost(0).
// Returns the better of the two final probes; *best_cost gets the lower of their costs and
// *evaluations the number of cost calls (2 to 32). When neither probe beats f0 the interval
// shrinks toward 0, so the step comes out short.
double GoldenSectionSearch(const std::function<double(double)>& cost, double f0, double* best_cost,
                           int* evaluations);

}  // namespace corvan
