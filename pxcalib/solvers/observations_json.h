#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/json.h>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/config/device_config.h"
#include "pxcalib/solvers/pose_observation.h"

namespace corvan {

// The observations file: the part of a device's observation store that is saved, so that
// every solve can be run again from the file alone. Two forms:
//   multi-base   {"per_base": [per-base...], "primary_basestation": serial,
//                 "tracked_device_config": {...}}
//     written when expectedBaseCount >= 2 or no primary is set; "per_base" in ascending serial
//     order and absent without base stations, "primary_basestation" absent when 0.
//   single-base  the primary's per-base object itself, with "tracked_device_config" beside;
//     written when expectedBaseCount < 2 and a primary is set. Without a record of the primary
//     the document holds "tracked_device_config" alone.
// Per-base object: {"base_config": record or null, "observations": [observation...] or null}.
// Observation: {"hitstrings": ["<id> <angle0> <angle1>"...] or null, "pose": 7 numbers
// (quaternion x, y, z, w, translation), "time": seconds}. Hit angles carry six decimals
// ("%d %lf %lf"); every other number is written with 17 significant digits. A
// "file_tracking" member, which the file writer adds, is ignored by the reader.

// One base station's saved part.
struct BaseObservations {
  BaseStationInfo baseInfo;
  std::vector<PoseObservation> observations;
};

// What a file holds. A document read from a file gets expectedBaseCount from its form: the
// number of "per_base" elements, or 1.
struct ObservationsDocument {
  DeviceConfig deviceConfig;
  int32_t expectedBaseCount = 1;
  uint32_t primaryBaseSerial = 0;  // 0: none
  std::map<uint32_t, BaseObservations> bases;
};

// A hit text that does not hold a sensor id from 0 to 31 followed by two finite angles.
class HitStringError : public std::runtime_error {
 public:
  explicit HitStringError(const std::string& text);
};

// Writers: *out becomes the object.
void PoseObservationToJson(const PoseObservation& observation, Json::Value* out);
void BaseObservationsToJson(const BaseObservations& record, Json::Value* out);
void ObservationsToJson(const ObservationsDocument& document, Json::Value* out);

// Readers. A member of the wrong type reads as absent: "time" as 0, a pose element as 0,
// "primary_basestation" as the serial of the last "per_base" element; text or a number in
// place of "observations" or "hitstrings" is an empty list, and a "per_base" that is no array
// makes the root a single-base document. They raise JsonShapeError where the document's shape
// is wrong (an object for "observations" or "hitstrings", a "pose" that is neither array nor
// null, an element or root that is no object) and HitStringError for a malformed hit; the
// output may then be partly filled.
void PoseObservationFromJson(PoseObservation* out, const Json::Value& value);
void BaseObservationsFromJson(BaseObservations* out, const Json::Value& value);
void ObservationsFromJson(ObservationsDocument* out, const Json::Value& root);

}  // namespace corvan
