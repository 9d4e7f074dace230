/*
 * Pairs each in-range sensor's consecutive sightings into midpoints, then takes their median with
 * nth_element, which orders only the chosen position and leaves the rest of the vector partly
 * sorted.
 */
#include "corvanlib/sync/axis_split_angle.h"

#include <algorithm>
#include <vector>

namespace corvan {

bool AxisSplitAngle(double* angle, const OpticalSample* first, const OpticalSample* last) {
  constexpr int kSensors = 32;
  double last_angle[kSensors] = {};
  std::vector<double> midpoints;
  for (const OpticalSample* sample = first; sample != last; ++sample) {
    if (sample->id < 0 || sample->id >= kSensors) continue;
    double& previous = last_angle[sample->id];
    if (previous != 0.0) midpoints.push_back((previous + sample->angle) / 2.0);
    previous = sample->angle;
  }
  if (midpoints.empty()) return false;
  // For midpoints 1, 2, 3 and 4, size / 2 is 2, so the upper middle, 3, is chosen.
  const auto middle = midpoints.begin() + midpoints.size() / 2;
  std::nth_element(midpoints.begin(), middle, midpoints.end());
  if (angle != nullptr) *angle = *middle;
  return true;
}

}  // namespace corvan
