/*
 * Converts lens-distortion types to and from their names, and reads and writes DistortionParams as
 * JSON. The names come from one table indexed by enum value, including DISTORT__COUNT, so every
 * value from 0 to 18 has a name that reads back to itself. FromJson overwrites every member,
 * either with the key's value or with a default. ToJson writes only what differs from a cleared
 * record, so a read followed by a write drops default values.
 */
#include "corvanlib/config/distortion.h"

#include <strings.h>

#include <cmath>
#include <cstring>

#include "corvanlib/json/json_number.h"
#include "corvanlib/json/json_read.h"
#include "corvanlib/platform/assert_handler.h"

namespace corvan {
namespace {

// Entry i is the name of Distortion_Type i, so this table must follow the enum's order.
const char* const kNames[DISTORT__COUNT + 1] = {
    "DISTORT_NONE",
    "DISTORT_POLY2_TANGENT",
    "DISTORT_POLY3_TANGENT",
    "DISTORT_POLY2",
    "DISTORT_POLY3",
    "DISTORT_FOV1",
    "DISTORT_FOV2",
    "DISTORT_FOV3",
    "DISTORT_RPOLY2_1",
    "DISTORT_RPOLY2_2",
    "DISTORT_DPOLY3",
    "DISTORT_DPOLY3_SCALED",
    "DISTORT_DPOLY4_SCALED",
    "DISTORT_DPOLY4_PANELSCALE",
    "DISTORT_DPOLY4_QUADRATIC_TILT",
    "DISTORT_FTHETA",
    "DISTORT_R1_POLY_4",
    "DISTORT_EXTENDED_FTHETA",
    "DISTORT__COUNT",
};

// The assertion log has always named this table's report so.
constexpr char kReportSource[] = "distortion";
constexpr int kReportLine = 34;

constexpr double kDefaultR2Max = 16.0;
// The tolerance is 1e-5 rounded to float, then widened, so an r2max of 16.000001 counts as 16 and
// is not written.
constexpr double kR2MaxTolerance = static_cast<double>(1e-5f);  // single precision, as stored
constexpr int kCoeffCount = 16;

}  // namespace

Distortion_Type DistortionTypeFromString(const std::string& text) {
  for (int i = 0; i <= DISTORT__COUNT; ++i) {
    // The length test is needed because strcasecmp stops at a NUL, so a name followed by a NUL and
    // more text would otherwise match.
    if (text.size() == std::strlen(kNames[i]) && strcasecmp(text.c_str(), kNames[i]) == 0) {
      return static_cast<Distortion_Type>(i);
    }
  }
  return DISTORT_NONE;
}

std::string DistortionTypeToString(Distortion_Type type) {
  if (type >= 0 && type <= DISTORT__COUNT) return kNames[type];
  AssertHandler::Report(AssertHandler::Get(), kReportSource, kReportLine, false, 3,
                        "Missing String for %s (%d)", "Distortion_Type", static_cast<int>(type));
  return "Unknown";
}

void DistortionParams::Clear() { *this = DistortionParams(); }

bool DistortionParams::IsEmpty() const {
  if (type == DISTORT_NONE) return true;
  if (type != DISTORT_POLY2_TANGENT || center_x != 0.0 || center_y != 0.0) return false;
  for (double c : coeffs) {
    if (c != 0.0) return false;
  }
  return true;
}

void DistortionParams::FromJson(const Json::Value& object) {
  type = DistortionTypeFromString(ReadJsonString(object, "type", "DISTORT_NONE"));
  r2max = ReadJsonDouble(object, "r2max", kDefaultR2Max);
  center_x = ReadJsonDouble(object, "center_x", 0.0);
  center_y = ReadJsonDouble(object, "center_y", 0.0);
  const Json::Value& list = JsonMember(object, "coeffs");
  // Entries past 15 are ignored, and missing or non-numeric entries become 0, so no coefficient
  // from an earlier read survives.
  for (int i = 0; i < kCoeffCount; ++i) coeffs[i] = ReadJsonDouble(list, i, 0.0);
}

Json::Value DistortionParams::ToJson() const {
  Json::Value json;
  if (type != DISTORT_NONE) json["type"] = DistortionTypeToString(type);
  if (std::fabs(r2max - kDefaultR2Max) > kR2MaxTolerance) json["r2max"] = JsonNumber(r2max);
  if (center_x != 0.0 || center_y != 0.0) {
    json["center_x"] = JsonNumber(center_x);
    json["center_y"] = JsonNumber(center_y);
  }
  int last = kCoeffCount - 1;
  while (last >= 0 && coeffs[last] == 0.0) --last;
  if (last >= 0) {
    Json::Value list(Json::arrayValue);
    for (int i = 0; i <= last; ++i) list.append(JsonNumber(coeffs[i]));
    json["coeffs"] = list;
  }
  return json;
}

}  // namespace corvan
