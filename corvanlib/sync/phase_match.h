#pragma once

namespace corvan {

// Phase arithmetic on a periodic grid of sync times. Times, periods and tolerances are seconds.

// The member of a + k * period (k an integer) nearest b, within [b - period/2, b + period/2).
double NearestPhase(double a, double b, double period);

// True when a lies within `tolerance` of b + k * period for some integer k. `exact` (may be
// null) tells whether a lay within `tolerance` of b itself.
bool PhaseMatch(bool* exact, double a, double b, double period, double tolerance);

}  // namespace corvan
