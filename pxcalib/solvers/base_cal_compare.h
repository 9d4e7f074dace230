#pragma once

#include "corvanlib/config/base_station_info.h"

namespace corvan {

// The rigid motion that best carries calibration A's frame onto B's.
struct BaseCalAlignment {
  double rotation[3] = {0, 0, 0};     // angle-axis, radians
  double translation[3] = {0, 0, 0};  // metres, added after the rotation
};

// Aligns calibration B with A over a fixed cloud of 10000 points in front of the base, prints
// the solve's report, and sets *rms to the remaining RMS sweep-angle difference (radians).
// False, with *rms and *alignment untouched, when the solve does not converge or a record does
// not hold exactly 14 calibration values. alignment may be null.
bool RunBaseCalCompare(const BaseStationInfo& baseA, const BaseStationInfo& baseB, double* rms,
                       BaseCalAlignment* alignment = nullptr);

}  // namespace corvan
