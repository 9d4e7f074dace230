/*
 * Reads and writes one camera entry of a device configuration. FromJson resets first, then takes
 * the name, calibration method, intrinsics, pose and white balance. The pose comes from
 * "extrinsics" or else "head_from_camera", and a head_from_camera that reads as exactly the
 * identity is replaced by a pose built from yaw, roll and pitch at a fixed position. ToJson picks
 * the pose key and form by layout and leaves out an all-ones white balance and an empty
 * calibration method.
 */
#include "corvanlib/config/tracked_camera_config.h"

#include <cmath>

#include "corvanlib/config/pose_json.h"
#include "corvanlib/json/json_number.h"
#include "corvanlib/json/json_read.h"

namespace corvan {
namespace {

// Where cameras sat on the devices whose files give the pose as angles only.
constexpr Vec3f kAngleRulePosition = {0.03252238f, 0.0f, -0.05f};

// Exact float comparison: only a pose read as exactly (0, 0, 0, 1) with zero position counts.
bool IsIdentity(const FloatPose& pose) {
  return pose.q == std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f} &&
         pose.p == Vec3f{0.0f, 0.0f, 0.0f};
}

// qz(yaw) * qy(pitch) * qx(roll), in single precision.
FloatPose PoseFromAngles(float yaw, float roll, float pitch) {
  // Each factor uses half its angle. With yaw 0.5 alone, sr = sp = 0 and cr = cp = 1, so q = (0,
  // 0, sin 0.25, cos 0.25), a turn of 0.5 rad about z.
  const float sy = std::sin(yaw * 0.5f), cy = std::cos(yaw * 0.5f);
  const float sr = std::sin(roll * 0.5f), cr = std::cos(roll * 0.5f);
  const float sp = std::sin(pitch * 0.5f), cp = std::cos(pitch * 0.5f);
  FloatPose pose;
  pose.q = {sr * cy * cp - cr * sy * sp, cr * cy * sp + sr * sy * cp, cr * sy * cp - sr * cy * sp,
            cr * cy * cp + sr * sy * sp};
  // The angle rule always sets this fixed mounting position; the identity it replaces had zero
  // position anyway.
  pose.p = kAngleRulePosition;
  return pose;
}

}  // namespace

void TrackedCameraConfig::Reset() { *this = TrackedCameraConfig(); }

void TrackedCameraConfig::FromJson(const Json::Value& object) {
  // Resetting first makes keys absent from the object give defaults instead of the previous call's
  // values.
  Reset();
  name = ReadJsonString(object, "name", "");
  cal_method = ReadJsonString(object, "cal_method", "");
  intrinsics.FromJson(JsonMember(object, "intrinsics"));
  // When both keys are present "extrinsics" wins, and the angle rule applies only to
  // "head_from_camera".
  if (HasJsonMember(object, "extrinsics")) {
    PoseFromJsonAxes(&extrinsics, JsonMember(object, "extrinsics"));
  } else if (HasJsonMember(object, "head_from_camera")) {
    PoseFromJsonAxes(&extrinsics, JsonMember(object, "head_from_camera"));
    if (IsIdentity(extrinsics)) {
      extrinsics =
          PoseFromAngles(ReadJsonFloat(object, "yaw", 0.0f), ReadJsonFloat(object, "roll", 0.0f),
                         ReadJsonFloat(object, "pitch", 0.0f));
    }
  }
  if (HasJsonMember(object, "white_balance")) {
    const Json::Value& balance = JsonMember(object, "white_balance");
    // Elements missing from a shorter array read as 1.
    for (int i = 0; i < 4; ++i) white_balance[i] = ReadJsonFloat(balance, i, 1.0f);
  }
}

Json::Value TrackedCameraConfig::ToJson(int32_t layout) const {
  Json::Value json;
  json["name"] = name;
  json["intrinsics"] = intrinsics.ToJson();
  // Layout 0, 1 or any negative value writes the 7-float form; 2 and above write axes.
  if (layout <= 1) {
    json["head_from_camera"] = PoseToJson(extrinsics);
  } else {
    json["extrinsics"] = PoseToJsonAxes(extrinsics);
  }
  // Exact comparison, so only the default all-ones balance is left out.
  if (white_balance != std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}) {
    Json::Value balance(Json::arrayValue);
    for (float c : white_balance) balance.append(JsonNumber(c));
    json["white_balance"] = balance;
  }
  if (!cal_method.empty()) json["cal_method"] = cal_method;
  return json;
}

void TrackedCameraConfig::GetExtrinsics(FloatPose* pose) const {
  if (pose != nullptr) *pose = extrinsics;
}

}  // namespace corvan
