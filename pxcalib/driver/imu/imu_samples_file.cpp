/*
 * Reads and writes the IMU observations file as JSON. ReadImuSamplesFile loads the text, parses it
 * inside GuardJsonRead, requires an object root and lets ReadSamples walk "imu_samples", with
 * ReadVector3 filling each triple; any failure prints why and returns false. WriteImuSamplesFile
 * builds the root object, widens each record's triples through DoublesJson and writes the styled
 * text with Path_WriteTextFile.
 */
#include "pxcalib/driver/imu/imu_samples_file.h"

#include <cstdio>
#include <string>
#include <utility>

#include "corvanlib/config/pose_json.h"
#include "corvanlib/json/json.h"
#include "corvanlib/platform/file_io.h"
#include "pxcalib/solvers/file_tracking.h"

namespace corvan {
namespace {

// The file keeps the floats widened to double.
Json::Value DoublesJson(const float (&values)[3]) {
  // Widening a float to double is exact, so 0.1f is stored as the double 0.100000001490116..., not
  // as 0.1.
  return Vec3dToJson({values[0], values[1], values[2]});
}

// A present "acc" or "gyro" must be an array; a missing one reads as zeros.
bool ReadVector3(const Json::Value& sample, const char* key, float (&values)[3]) {
  const Json::Value* array = FindJsonMember(sample, key);
  // Only a non-null value that is not an array is refused, so that the caller can name the member
  // in its message; null falls through like a missing member.
  if (array != nullptr && !array->isArray() && !array->isNull()) return false;
  // Each axis falls back to 0.0f, which is how a missing or null member gives zeros.
  for (int k = 0; k < 3; ++k) values[k] = ReadJsonFloat(JsonMember(sample, key), k, 0.0f);
  return true;
}

// Why the document cannot be used; empty when it can. A null list or vector reads as absent.
std::string ReadSamples(const Json::Value& root, std::vector<ImuSampleRecord>* samples) {
  // Cleared first so the list holds only this document's samples; an error return leaves the
  // samples read so far, which the caller then clears.
  samples->clear();
  const Json::Value& list = JsonMember(root, "imu_samples");
  // A missing member comes back as null, whose size is 0, so no sample is read.
  if (!list.isArray() && !list.isNull()) return "\"imu_samples\" is not an array";
  samples->reserve(list.size());
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    const Json::Value& entry = list[i];
    if (!entry.isObject() && !entry.isNull()) {
      return "sample " + std::to_string(i) + " is not an object";
    }
    ImuSampleRecord sample;
    sample.time = ReadJsonFloat(entry, "time", 0.0f);
    sample.flags = ReadJsonUInt(entry, "flags", 0);
    if (!ReadVector3(entry, "acc", sample.accel)) {
      return "\"acc\" of sample " + std::to_string(i) + " is not an array";
    }
    if (!ReadVector3(entry, "gyro", sample.gyro)) {
      return "\"gyro\" of sample " + std::to_string(i) + " is not an array";
    }
    samples->push_back(sample);
  }
  return std::string();
}

}  // namespace

bool ReadImuSamplesFile(const std::string& path, std::vector<ImuSampleRecord>* samples,
                        Json::Value* root) {
  const std::string text = Path_ReadTextFile(path);
  if (text.empty()) {
    std::printf("Specified json file %s is empty or does not exist.\n", path.c_str());
    return false;
  }
  Json::Value document;
  std::string errors;
  bool parsed = false;
  if (!GuardJsonRead([&] { parsed = ParseJsonText(text, &document, &errors); })) {
    std::printf("Unknown json exception during parsing of %s\n", path.c_str());
    return false;
  }
  if (!parsed) {
    std::printf("Specified json file %s cannot be parsed: %s\n", path.c_str(), errors.c_str());
    return false;
  }
  // Every later look-up needs an object; a list or a number as the document is refused here.
  if (!document.isObject()) {
    std::printf("Specified json file %s cannot be parsed: the document is not an object\n",
                path.c_str());
    return false;
  }
  if (samples != nullptr) {
    std::string why;
    if (!GuardJsonRead([&] { why = ReadSamples(document, samples); }, &why) || !why.empty()) {
      // Cleared so that a failed read never hands back part of the list.
      samples->clear();
      std::printf("Specified json file %s cannot be parsed: %s\n", path.c_str(), why.c_str());
      return false;
    }
  }
  // Reached only after every check has passed, so on failure *root is left as it was.
  if (root != nullptr) *root = document;
  return true;
}

bool WriteImuSamplesFile(const std::string& path, const std::vector<ImuSampleRecord>& samples,
                         const std::string& serial) {
  Json::Value root(Json::objectValue);
  root["device_serial_number"] = serial;
  Json::Value tracking;
  if (MakeFileTrackingBlock(&tracking)) root["file_tracking"] = tracking;
  Json::Value& list = root["imu_samples"];
  // Set to an array so that an empty sample list is written as [] rather than null.
  list = Json::Value(Json::arrayValue);
  for (const ImuSampleRecord& sample : samples) {
    Json::Value entry(Json::objectValue);
    entry["acc"] = DoublesJson(sample.accel);
    entry["flags"] = JsonNumber(sample.flags);
    entry["gyro"] = DoublesJson(sample.gyro);
    entry["time"] = JsonNumber(sample.time);
    list.append(std::move(entry));
  }
  return Path_WriteTextFile(path, WriteJsonStyled(root).c_str());
}

}  // namespace corvan
