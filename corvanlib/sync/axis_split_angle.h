#pragma once

#include "corvanlib/records/optical_frame.h"

namespace corvan {

// A single-rotor base sweeps both axes within one period, so a sensor that sees both sweeps
// appears twice in a frame, first in axis 0. The split angle is the median of the midpoints
// between each sensor's consecutive sightings over [first, last), samples in time order.
// False, with `*angle` untouched, when no sensor is seen twice. Samples whose sensor number is
// outside 0 to 31 are skipped. An angle of exactly 0 counts as not yet seen.
bool AxisSplitAngle(double* angle, const OpticalSample* first, const OpticalSample* last);

}  // namespace corvan
