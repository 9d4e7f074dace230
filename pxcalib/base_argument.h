#pragma once

#include <string>

#include "corvanlib/config/base_station_info.h"

namespace corvan {

// The base station named on the command line of the plots and the polynomial and point
// calibrations. A name of exactly 8 characters without an extension is a serial in hexadecimal
// ("1234abcd"): the base gets 14 zero calibration values. Anything else names a base
// configuration file. False, with the reader's message and ours printed, when the file cannot
// be read.
bool LoadBaseArgument(const std::string& argument, BaseStationInfo* base);

}  // namespace corvan
