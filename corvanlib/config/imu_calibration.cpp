/*
 * Reads and writes an IMU calibration record as a JSON object. FromJson starts from the defaults
 * and overwrites only the members present; ToJson leaves out members at their defaults unless
 * forced.
 */
#include "corvanlib/config/imu_calibration.h"

#include "corvanlib/config/pose_json.h"
#include "corvanlib/json/json_read.h"

namespace corvan {
namespace {

constexpr Vec3f kZero = {0.0f, 0.0f, 0.0f};
constexpr Vec3f kOne = {1.0f, 1.0f, 1.0f};

}  // namespace

void ImuCalibration::Reset() { *this = ImuCalibration(); }

bool ImuCalibration::FromJson(const Json::Value& object) {
  Reset();
  if (HasJsonMember(object, "gyro_bias"))
    Vec3fFromJson(&gyro_bias, JsonMember(object, "gyro_bias"));
  const bool has_gyro_scale = HasJsonMember(object, "gyro_scale");
  if (has_gyro_scale) Vec3fFromJson(&gyro_scale, JsonMember(object, "gyro_scale"));
  if (HasJsonMember(object, "acc_bias")) Vec3fFromJson(&acc_bias, JsonMember(object, "acc_bias"));
  if (HasJsonMember(object, "acc_scale")) {
    Vec3fFromJson(&acc_scale, JsonMember(object, "acc_scale"));
  }
  // Only a gyro_scale read from the object is checked here. A zero acc_scale, or a zero gyro_scale
  // set in code, is kept.
  if (has_gyro_scale && gyro_scale == kZero) gyro_scale = kOne;
  return true;
}

Json::Value ImuCalibration::ToJson(bool force) const {
  Json::Value json;
  if (force || gyro_bias != kZero) json["gyro_bias"] = Vec3fToJson(gyro_bias);
  // Zero scales are left out just like defaults, so a scale written from (0, 0, 0) reads back as
  // (1, 1, 1).
  if (force || (gyro_scale != kOne && gyro_scale != kZero)) {
    json["gyro_scale"] = Vec3fToJson(gyro_scale);
  }
  if (force || acc_bias != kZero) json["acc_bias"] = Vec3fToJson(acc_bias);
  if (force || (acc_scale != kOne && acc_scale != kZero)) {
    json["acc_scale"] = Vec3fToJson(acc_scale);
  }
  return json;
}

}  // namespace corvan
