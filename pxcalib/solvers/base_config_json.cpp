/*
 * Converts a base station record to and from its JSON form and fills the default record. Reading
 * resets the record, settles the serial first, stops on serial 0, then reads the ids and the
 * calibration list and normalises it. Writing emits null for an invalid record.
 */
#include "pxcalib/solvers/base_config_json.h"

#include <cstdint>

#include "corvanlib/json/json.h"

namespace corvan {

bool BaseStationInfoFromJson(BaseStationInfo* record, const Json::Value& value) {
  record->Reset();
  // Presence alone counts, whatever the member's type; a later "serialNumber" overrides it, so
  // {"baseName": "x", "serialNumber": 0} ends invalid.
  if (HasJsonMember(value, "baseName")) record->serialNumber = 1;
  if (HasJsonMember(value, "serialNumber")) {
    record->serialNumber = ReadJsonUInt(value, "serialNumber", 0);
  }
  // Returns before any other member is read, so an invalid record keeps Reset's values and an
  // empty calibration.
  if (record->serialNumber == 0) return false;

  // Kept modulo 256, as the 8-bit fields always were: a "modelId" of 300 reads as 44.
  record->modelId = static_cast<uint8_t>(ReadJsonUInt(value, "modelId", 0));
  record->bdxVersion = static_cast<uint8_t>(ReadJsonUInt(value, "bdxVersion", 4));
  const Json::Value& values = JsonMember(value, "baseCalibration");
  if (values.isObject()) {
    throw JsonShapeError("\"baseCalibration\" is an object, not an array of numbers");
  }
  // Any kind other than object or array adds no value and leaves the list empty for normalisation.
  if (values.isArray()) {
    for (Json::ArrayIndex i = 0; i < values.size(); ++i) {
      record->baseCalibration.push_back(JsonAsDouble(values[i], 0.0));
    }
  }
  record->valid = true;
  record->NormalizeCalibration();  // a refused list stays as read
  return true;
}

const Json::Value& BaseStationInfoToJson(const BaseStationInfo& record, Json::Value* value) {
  *value = Json::Value();
  if (!record.valid) return *value;
  (*value)["serialNumber"] = JsonNumber(record.serialNumber);
  (*value)["modelId"] = JsonNumber(static_cast<uint32_t>(record.modelId));
  (*value)["bdxVersion"] = JsonNumber(static_cast<uint32_t>(record.bdxVersion));
  Json::Value& values = (*value)["baseCalibration"];
  // An empty list appends nothing, so the member stays null rather than an empty array.
  for (double v : record.baseCalibration) values.append(JsonNumber(v));
  return *value;
}

void BaseStationInfoInitDefault(BaseStationInfo* record) {
  record->Reset();
  record->serialNumber = 1;
  record->baseCalibration.assign(BaseStationInfo::kValueCount, 0.0);
  record->valid = true;
}

}  // namespace corvan
