#pragma once

#include "corvanlib/config/base_station_info.h"

namespace corvan {

// True when the record holds the 14 calibration values that the sweep-angle model reads.
// Otherwise prints
//   ERROR:  Basestation <serial, 8 hex digits> holds <n> calibration values; 14 are needed.
// to standard output and returns false: records come from files and devices, and a short one
// must never be read past its end.
bool CheckCalibrationValues(const BaseStationInfo& base);

}  // namespace corvan
