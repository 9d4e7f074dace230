#pragma once

#include <cstdint>

namespace corvan {

// Count, sum and sum of squares of a measured quantity, for the strategies' statistics text.
struct RunningStatistics {
  void Add(double value);
  void Clear() { *this = RunningStatistics(); }
  double Mean() const;  // 0 with no values
  // Standard deviation in millionths of the mean; 0 when the mean is not positive. Rounding
  // can take the variance of equal values just below 0: it counts as 0.
  double PartsPerMillion() const;

  int32_t count = 0;
  double sum = 0.0;
  double sumOfSquares = 0.0;
};

}  // namespace corvan
