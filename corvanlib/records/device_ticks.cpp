/*
 * Converts device seconds to ticks, rounded to the nearest 1/1024 tick.
 */
#include "corvanlib/records/device_ticks.h"

#include <cmath>

namespace corvan {

double SecondsToTicks(double seconds) {
  constexpr double kSteps = 1024.0;
  return std::nearbyint(seconds * static_cast<double>(kTicksPerSecond) * kSteps) / kSteps;
}

}  // namespace corvan
