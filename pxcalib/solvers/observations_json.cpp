/*
 * Converts observations documents to and from JSON. The writers build each level's object into the
 * caller's value and format every hit as "<id> <angle0> <angle1>" text. The readers walk the same
 * levels downward, take wrong-typed members as absent, and throw JsonShapeError or HitStringError
 * for the caller to catch. ObservationsToJson picks its form from expectedBaseCount and the
 * primary. ObservationsFromJson tells the forms apart by whether "per_base" is an array.
 */
#include "pxcalib/solvers/observations_json.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "corvanlib/json/json.h"
#include "pxcalib/solvers/base_config_json.h"
#include "pxcalib/solvers/pose_double_json.h"

namespace corvan {
namespace {

constexpr long kLowestSensorId = 0;
constexpr long kHighestSensorId = 31;

std::string FormatHit(const SensorAngles& hit) {
  const char* format = "%d %lf %lf";
  // The first pass only measures: snprintf with no buffer returns the length the text needs, not
  // counting the terminator.
  const int length = std::snprintf(nullptr, 0, format, hit.sensorId, hit.angle[0], hit.angle[1]);
  std::string text(static_cast<size_t>(length), '\0');
  // The size passed is one more, so the terminator lands in the string's own end slot. For
  // example, sensor 3 with angles 0.1234564 and -0.5 gives "3 0.123456 -0.500000".
  std::snprintf(&text[0], text.size() + 1, format, hit.sensorId, hit.angle[0], hit.angle[1]);
  return text;
}

// "%d %lf %lf" and nothing else but blanks; the whole text must be used, so that an
// embedded zero or trailing words are refused.
bool ParseHit(const std::string& text, SensorAngles* hit) {
  const char* at = text.c_str();
  char* end = nullptr;
  // strtol reports overflow only through errno, so errno is cleared first. "99999999999999999999"
  // sets it and is refused.
  errno = 0;
  const long id = std::strtol(at, &end, 10);
  if (end == at || errno != 0 || id < kLowestSensorId || id > kHighestSensorId) return false;
  hit->sensorId = static_cast<int32_t>(id);
  for (double& angle : hit->angle) {
    at = end;
    angle = std::strtod(at, &end);
    // strtod accepts "nan" and "inf", so isfinite is what refuses them.
    if (end == at || !std::isfinite(angle)) return false;
  }
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
  // Comparing with the string's real end refuses trailing words, and also anything after an
  // embedded zero, which c_str alone would stop at.
  return end == text.c_str() + text.size();
}

// The elements of a member that should be an array: text, numbers and null count as an empty
// list, as they always have; an object has the wrong shape.
const Json::Value* ListMember(const Json::Value& object, const char* key) {
  const Json::Value& member = JsonMember(object, key);
  if (member.isObject()) {
    throw JsonShapeError(std::string("\"") + key + "\" is an object, not an array");
  }
  // Null, text and numbers give nullptr, so the caller skips its loop and the list stays empty.
  return member.isArray() ? &member : nullptr;
}

}  // namespace

HitStringError::HitStringError(const std::string& text)
    : std::runtime_error("hit \"" + text +
                         "\" is not a sensor id from 0 to 31 followed by two angles") {}

void PoseObservationToJson(const PoseObservation& observation, Json::Value* out) {
  *out = Json::Value(Json::objectValue);
  Json_WritePoseDouble(observation.GetPose(), &(*out)["pose"]);
  (*out)["time"] = JsonNumber(observation.time);
  Json::Value& hits = (*out)["hitstrings"];  // stays null without hits
  for (const SensorAngles& hit : observation.hits) hits.append(FormatHit(hit));
}

void BaseObservationsToJson(const BaseObservations& record, Json::Value* out) {
  *out = Json::Value(Json::objectValue);
  BaseStationInfoToJson(record.baseInfo, &(*out)["base_config"]);
  Json::Value& observations = (*out)["observations"];  // stays null without observations
  for (const PoseObservation& observation : record.observations) {
    PoseObservationToJson(observation, &observations.append(Json::Value()));
  }
}

void ObservationsToJson(const ObservationsDocument& document, Json::Value* out) {
  *out = Json::Value(Json::objectValue);
  const uint32_t primary = document.primaryBaseSerial;
  // In the single-base form only the primary's record is written at the root, so any other base's
  // record is dropped. A primary with no record leaves just the device configuration.
  if (document.expectedBaseCount < 2 && primary != 0) {
    const auto found = document.bases.find(primary);
    if (found != document.bases.end()) BaseObservationsToJson(found->second, out);
  } else {
    if (primary != 0) (*out)["primary_basestation"] = JsonNumber(primary);
    for (const auto& [serial, record] : document.bases) {
      // The map is ordered by serial, so "per_base" comes out in ascending serial order. With no
      // bases the member is never created.
      BaseObservationsToJson(record, &(*out)["per_base"].append(Json::Value()));
    }
  }
  (*out)["tracked_device_config"] = document.deviceConfig.ToJson();
}

void PoseObservationFromJson(PoseObservation* out, const Json::Value& value) {
  DoublePose pose;
  Json_ReadPoseDouble(JsonMember(value, "pose"), &pose);
  out->SetPose(pose);
  out->time = ReadJsonDouble(value, "time", 0.0);
  out->hits.clear();
  if (const Json::Value* hits = ListMember(value, "hitstrings")) {
    for (const Json::Value& element : *hits) {
      // The text is taken before the type check so the error can quote it. Number and null
      // elements are refused by isString.
      const std::string text = JsonAsString(element, std::string());
      SensorAngles hit;
      if (!element.isString() || !ParseHit(text, &hit)) throw HitStringError(text);
      out->hits.push_back(hit);
    }
  }
}

void BaseObservationsFromJson(BaseObservations* out, const Json::Value& value) {
  BaseStationInfoFromJson(&out->baseInfo, JsonMember(value, "base_config"));
  out->observations.clear();
  if (const Json::Value* observations = ListMember(value, "observations")) {
    for (const Json::Value& element : *observations) {
      PoseObservation observation;
      PoseObservationFromJson(&observation, element);
      out->observations.push_back(std::move(observation));
    }
  }
}

void ObservationsFromJson(ObservationsDocument* out, const Json::Value& root) {
  out->deviceConfig.FromJson(JsonMember(root, "tracked_device_config"));
  out->bases.clear();
  const Json::Value& per_base = JsonMember(root, "per_base");
  if (per_base.isArray()) {
    uint32_t last_serial = 0;
    for (const Json::Value& element : per_base) {
      BaseObservations record;
      BaseObservationsFromJson(&record, element);
      // Only the last element's serial is kept. It becomes the primary when "primary_basestation"
      // is absent or not an unsigned number.
      last_serial = record.baseInfo.serialNumber;
      out->bases[last_serial] = std::move(record);  // a later serial replaces an earlier one
    }
    // This counts elements, not distinct serials: two elements with serial 9 give 2 expected bases
    // but one record.
    out->expectedBaseCount = static_cast<int32_t>(per_base.size());
    out->primaryBaseSerial = ReadJsonUInt(root, "primary_basestation", last_serial);
  } else {
    BaseObservations record;
    // When "per_base" is not an array, the root itself is read as the only base's record. A root
    // holding only "tracked_device_config" still yields one record, and the tests show its serial
    // and the primary as 0.
    BaseObservationsFromJson(&record, root);
    const uint32_t serial = record.baseInfo.serialNumber;
    out->bases[serial] = std::move(record);
    out->expectedBaseCount = 1;
    out->primaryBaseSerial = serial;
  }
}

}  // namespace corvan
