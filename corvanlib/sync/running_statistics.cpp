/*
 * Accumulates count, sum and sum of squares, and derives the mean and the spread from them, the
 * variance as the mean square minus the squared mean, clamped at zero.
 */
#include "corvanlib/sync/running_statistics.h"

#include <algorithm>
#include <cmath>

namespace corvan {

void RunningStatistics::Add(double value) {
  ++count;
  sum += value;
  sumOfSquares += value * value;
}

double RunningStatistics::Mean() const { return count != 0 ? sum / count : 0.0; }

double RunningStatistics::PartsPerMillion() const {
  const double mean = Mean();
  // Written as a negation so that a NaN mean also returns 0.
  if (!(mean > 0.0)) return 0.0;
  const double variance = std::max(0.0, (sumOfSquares - sum * sum / count) / count);
  return std::sqrt(variance) * 1e6 / mean;
}

}  // namespace corvan
