#pragma once

#include <json/json.h>

#include "corvanlib/config/base_station_info.h"

namespace corvan {

// The JSON form of a base station's configuration, as base-station files and observation
// files hold it:
//   "serialNumber"     unsigned 32-bit serial; a record is valid exactly when it is not 0
//   "modelId"          integer, kept as its low 8 bits
//   "bdxVersion"       integer, kept as its low 8 bits (default 4)
//   "baseCalibration"  array of numbers, 7 per axis once normalised (null: no value)
//   "baseName"         read only: its presence alone stands for serial 1 when no
//                      "serialNumber" follows; the text is not kept
// A member of the wrong type reads as if it were absent: a "serialNumber" given as text, as a
// negative number or above 4294967295 reads as 0.

// Resets the record and fills it from the value; returns the record's valid flag. The
// calibration is normalised; a list that normalisation refuses stays as read, and the record
// stays valid. Raises JsonShapeError when the value is neither an object nor null, or
// "baseCalibration" is an object; *record may then be partly filled.
bool BaseStationInfoFromJson(BaseStationInfo* record, const Json::Value& value);

// The record's form: null for a record that is not valid; otherwise the four members, with
// "baseCalibration" null when the record holds no value. Returns *value.
const Json::Value& BaseStationInfoToJson(const BaseStationInfo& record, Json::Value* value);

// The stand-in used when the user names no base-station file: valid, serial 1, 14 zeros.
void BaseStationInfoInitDefault(BaseStationInfo* record);

}  // namespace corvan
