/*
 * Reads and writes base-station configuration files as JSON text through the platform file
 * helpers. It converts with the record's JSON form and stamps each write with a file_tracking
 * block. The two-argument writer makes a fresh block and hands off to the three-argument one.
 */
#include "pxcalib/solvers/base_config_file.h"

#include <cstdio>
#include <utility>

#include "corvanlib/json/json.h"
#include "corvanlib/platform/file_io.h"
#include "pxcalib/solvers/base_config_json.h"
#include "pxcalib/solvers/file_tracking.h"

namespace corvan {

bool ReadBaseConfigFile(const std::string& path, BaseStationInfo* out) {
  const std::string text = Path_ReadTextFile(path);
  std::string errors;
  Json::Value root;
  BaseStationInfo record;
  // Short-circuits in order: empty text skips parsing and leaves errors empty, and the record is
  // filled in a local so that a failed conversion never reaches *out.
  if (!text.empty() && ParseJsonText(text, &root, &errors) &&
      GuardJsonRead([&] { BaseStationInfoFromJson(&record, root); }, &errors)) {
    *out = std::move(record);
    return true;
  }
  std::printf("ERROR:  Failed to read base configuration \"%s\": %s\n", path.c_str(),
              errors.c_str());
  out->Reset();
  return false;
}

bool WriteBaseConfigToFile(const std::string& path, const BaseStationInfo& record) {
  Json::Value file_tracking;
  if (!MakeFileTrackingBlock(&file_tracking)) return false;
  return WriteBaseConfigToFile(path, record, file_tracking);
}

bool WriteBaseConfigToFile(const std::string& path, const BaseStationInfo& record,
                           const Json::Value& file_tracking) {
  Json::Value root;
  BaseStationInfoToJson(record, &root);
  root["file_tracking"] = file_tracking;
  if (!Path_WriteTextFile(path, WriteJsonStyled(root).c_str())) {
    std::printf("ERROR:  Could not write basestation calibration to file (%s).\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace corvan
