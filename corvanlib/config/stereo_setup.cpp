/*
 * Reads and writes StereoSetup as a JSON object, and converts Eye to and from its names through
 * one table. FromJson takes every member with a default and brings an out-of-range
 * hidden_area_mesh back to 1. ToJson leaves out members that equal what FromJson reads when they
 * are missing, but always writes both eyes.
 */
#include "corvanlib/config/stereo_setup.h"

#include <strings.h>

#include <cstring>

#include "corvanlib/json/json_number.h"
#include "corvanlib/json/json_read.h"
#include "corvanlib/platform/assert_handler.h"

namespace corvan {
namespace {

// One name paired with its eye.
struct EyeName {
  const char* name;
  Eye eye;
};

// Searched in this order: the first row of a value gives its name.
const EyeName kEyeNames[] = {
    {"eEYE_LEFT", eEYE_LEFT},   {"eEYE_L", eEYE_LEFT},  {"eEYE_FIRST", eEYE_LEFT},
    {"eEYE_RIGHT", eEYE_RIGHT}, {"eEYE_R", eEYE_RIGHT}, {"eNUM_EYES", eNUM_EYES},
};

// The assertion log has always named this table's report so.
constexpr char kReportSource[] = "stereo_setup";
constexpr int kReportLine = 23;

constexpr int32_t kHiddenAreaMeshMax = 5;
constexpr int32_t kHiddenAreaMeshFallback = 1;

Eye ReadEye(const Json::Value& object, const char* key) {
  const Json::Value* found = FindJsonMember(object, key);
  // A missing member gives the left eye; a string with no matching name also gives the left eye,
  // through EyeFromString.
  if (found == nullptr) return eEYE_LEFT;
  if (!found->isString()) throw JsonShapeError(std::string("\"") + key + "\" is not a string");
  return EyeFromString(JsonAsString(*found, ""));
}

std::array<float, 2> ReadShift(const Json::Value& object, const char* key) {
  const Json::Value& shift = JsonMember(object, key);
  // Elements 0 and 1 of the member, each 0 when absent.
  return {ReadJsonFloat(shift, 0, 0.0f), ReadJsonFloat(shift, 1, 0.0f)};
}

Json::Value ShiftToJson(const std::array<float, 2>& shift) {
  Json::Value array(Json::arrayValue);
  array.append(JsonNumber(shift[0]));
  array.append(JsonNumber(shift[1]));
  return array;
}

}  // namespace

Eye EyeFromString(const std::string& text) {
  for (const EyeName& row : kEyeNames) {
    // The size check rejects a string holding a NUL after a matching name, which strcasecmp on
    // c_str() alone would accept. Case is ignored, so "eeye_r" gives the right eye.
    if (text.size() == std::strlen(row.name) && strcasecmp(text.c_str(), row.name) == 0) {
      return row.eye;
    }
  }
  // Unknown text gives the left eye.
  return eEYE_LEFT;
}

std::string EyeToString(Eye eye) {
  for (const EyeName& row : kEyeNames) {
    // The first row for an eye wins, so the left eye is written as "eEYE_LEFT", never "eEYE_L" or
    // "eEYE_FIRST".
    if (row.eye == eye) return row.name;
  }
  // An eye with no row is reported through the assert handler and written as "Unknown", which
  // EyeFromString reads back as the left eye.
  AssertHandler::Report(AssertHandler::Get(), kReportSource, kReportLine, false, 3,
                        "Missing String for %s (%d)", "Eye", static_cast<int>(eye));
  return "Unknown";
}

// Assigning a fresh value restores every field's default.
void StereoSetup::Reset() { *this = StereoSetup(); }

void StereoSetup::FromJson(const Json::Value& object) {
  eye_target_width_in_pixels = ReadJsonInt(object, "eye_target_width_in_pixels", 0);
  eye_target_height_in_pixels = ReadJsonInt(object, "eye_target_height_in_pixels", 0);
  num_windows = ReadJsonInt(object, "num_windows", 0);
  first_eye = ReadEye(object, "first_eye");
  last_eye = ReadEye(object, "last_eye");
  subpixel_shift_red_in_pixels = ReadShift(object, "subpixel_shift_red_in_pixels");
  subpixel_shift_blue_in_pixels = ReadShift(object, "subpixel_shift_blue_in_pixels");
  hidden_area_mesh = ReadJsonInt(object, "hidden_area_mesh", 0);
  // Values 0 to 5 are kept; 7 or -1, for example, become 1.
  if (hidden_area_mesh < 0 || hidden_area_mesh > kHiddenAreaMeshMax) {
    hidden_area_mesh = kHiddenAreaMeshFallback;
  }
  render_target_scale = ReadJsonFloat(object, "render_target_scale", 1.4f);
}

// All three counts must be positive, so a member missing from the JSON, read as 0, fails.
bool StereoSetup::IsValid() const {
  return eye_target_width_in_pixels > 0 && eye_target_height_in_pixels > 0 && num_windows > 0;
}

Json::Value StereoSetup::ToJson() const {
  Json::Value json;
  // Zero is what FromJson reads for a missing member, so leaving it out reads back the same.
  if (eye_target_width_in_pixels != 0) {
    json["eye_target_width_in_pixels"] = JsonNumber(eye_target_width_in_pixels);
  }
  if (eye_target_height_in_pixels != 0) {
    json["eye_target_height_in_pixels"] = JsonNumber(eye_target_height_in_pixels);
  }
  if (num_windows != 0) json["num_windows"] = JsonNumber(num_windows);
  json["first_eye"] = EyeToString(first_eye);
  json["last_eye"] = EyeToString(last_eye);
  const auto& red = subpixel_shift_red_in_pixels;
  // A shift of (0,0) is omitted; any other shift writes both components.
  if (red[0] * red[0] + red[1] * red[1] > 0.0f) {
    json["subpixel_shift_red_in_pixels"] = ShiftToJson(red);
  }
  const auto& blue = subpixel_shift_blue_in_pixels;
  if (blue[0] * blue[0] + blue[1] * blue[1] > 0.0f) {
    json["subpixel_shift_blue_in_pixels"] = ShiftToJson(blue);
  }
  if (hidden_area_mesh != 0) json["hidden_area_mesh"] = JsonNumber(hidden_area_mesh);
  // 1.4f is FromJson's default, so it is omitted.
  if (render_target_scale != 1.4f) json["render_target_scale"] = JsonNumber(render_target_scale);
  return json;
}

}  // namespace corvan
