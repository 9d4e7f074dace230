#pragma once

#include <string>

#include <json/json.h>

#include "corvanlib/config/base_station_info.h"

namespace corvan {

// Base-station configuration files: the record's JSON form (base_config_json.h) in the styled
// layout, stamped with a "file_tracking" block. Messages go to standard output.

// Reads the file at the path into *out. An empty, missing, unreadable or malformed file, or
// one whose document has the wrong shape (not an object, a "baseCalibration" object), prints
//   ERROR:  Failed to read base configuration "<path>": <reason>
// (the reason is empty for an empty or missing file), resets *out and returns false.
// A well-formed document returns true even when it names no serial and *out is not valid.
bool ReadBaseConfigFile(const std::string& path, BaseStationInfo* out);

// Writes the record and a new "file_tracking" block to the path, whole or not at all (an
// existing file is replaced only by a complete one). A record that is not valid gives a file
// holding only the block. When the block cannot be made, returns false with its message only
// and writes nothing. A failed write prints
//   ERROR:  Could not write basestation calibration to file (<path>).
// and returns false.
bool WriteBaseConfigToFile(const std::string& path, const BaseStationInfo& record);
// The same with the caller's block, so that one capture stamps all its files alike.
bool WriteBaseConfigToFile(const std::string& path, const BaseStationInfo& record,
                           const Json::Value& file_tracking);

}  // namespace corvan
