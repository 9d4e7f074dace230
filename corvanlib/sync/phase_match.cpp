#include "corvanlib/sync/phase_match.h"

#include <cmath>

#include "corvanlib/records/device_ticks.h"

namespace corvan {

double NearestPhase(double a, double b, double period) {
  double nearest = a + std::trunc((b - a) / period) * period;
  if (b < a) nearest -= period;
  if (nearest < b - period / 2) nearest += period;
  return nearest;
}

bool PhaseMatch(bool* exact, double a, double b, double period, double tolerance) {
  // Compared in ticks, so that a tolerance of whole ticks holds exactly at its bound.
  const double tolerance_ticks = SecondsToTicks(tolerance);
  const bool same = SecondsToTicks(std::fabs(a - b)) < tolerance_ticks;
  if (exact != nullptr) *exact = same;
  if (same) return true;
  return SecondsToTicks(std::fabs(NearestPhase(b, a, period) - a)) < tolerance_ticks;
}

}  // namespace corvan
