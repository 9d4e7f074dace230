#include "corvanlib/config/pose_json.h"

#include <cmath>

#include <cstdint>

#include "corvanlib/json/json_number.h"
#include "corvanlib/json/json_read.h"

namespace corvan {
namespace {

// Index first + offset; one beyond the 32-bit range is missing (-1), as one past the end is.
int ElementIndex(int32_t first, int offset) {
  return first > INT32_MAX - offset ? -1 : first + offset;
}

template <typename Vec>
Json::Value VecToJson(const Vec& vec, Json::Value* target, Json::ArrayIndex first) {
  Json::Value fresh(Json::arrayValue);
  Json::Value& array = target != nullptr ? *target : fresh;
  for (Json::ArrayIndex i = 0; i < 3; ++i) array[first + i] = JsonNumber(vec[i]);
  return array;
}

}  // namespace

void PoseFromJson(FloatPose* pose, const Json::Value& array) {
  for (int i = 0; i < 4; ++i) pose->q[i] = ReadJsonFloat(array, i, 0.0f);
  for (int i = 0; i < 3; ++i) pose->p[i] = ReadJsonFloat(array, 4 + i, 0.0f);
}

void QuatFromJson(std::array<float, 4>* quat, const Json::Value& array) {
  for (int i = 0; i < 4; ++i) (*quat)[i] = ReadJsonFloat(array, i, 0.0f);
}

void Vec3fFromJson(Vec3f* vec, const Json::Value& array, int32_t first) {
  for (int i = 0; i < 3; ++i) (*vec)[i] = ReadJsonFloat(array, ElementIndex(first, i), 0.0f);
}

void Vec3dFromJson(Vec3d* vec, const Json::Value& array, int32_t first) {
  for (int i = 0; i < 3; ++i) (*vec)[i] = ReadJsonDouble(array, ElementIndex(first, i), 0.0);
}

Json::Value PoseToJson(const FloatPose& pose) {
  Json::Value array(Json::arrayValue);
  for (float c : pose.q) array.append(JsonNumber(c));
  for (float c : pose.p) array.append(JsonNumber(c));
  return array;
}

Json::Value Vec3fToJson(const Vec3f& vec, Json::Value* target, Json::ArrayIndex first) {
  return VecToJson(vec, target, first);
}

Json::Value Vec3dToJson(const Vec3d& vec, Json::Value* target, Json::ArrayIndex first) {
  return VecToJson(vec, target, first);
}

FloatPose PoseFromJsonAxisObject(const Json::Value& object) {
  Vec3d position, plus_x, plus_z;
  Vec3dFromJson(&position, JsonMember(object, "position"));
  Vec3dFromJson(&plus_x, JsonMember(object, "plus_x"));
  Vec3dFromJson(&plus_z, JsonMember(object, "plus_z"));
  DoublePose pose;
  FloatPose result;
  if (!PoseFromAxes(&pose, position, plus_x, plus_z)) return result;
  for (int i = 0; i < 4; ++i) result.q[i] = NarrowToFloat(pose.q[i]);
  for (int i = 0; i < 3; ++i) result.p[i] = NarrowToFloat(pose.p[i]);
  return result;
}

Json::Value PoseToJsonAxes(const FloatPose& pose) {
  double x = pose.q[0], y = pose.q[1], z = pose.q[2], w = pose.q[3];
  // A quaternion off unit length (say from a file's "dual_extrinsics") stands for its normalised
  // rotation: its raw products would give axes no reader takes back, and the pose would be lost
  // on the next load. Float rounding stays as it is, so unit quaternions keep their digits.
  const double length_squared = x * x + y * y + z * z + w * w;
  if (length_squared > 0.0 && std::fabs(length_squared - 1.0) > 1e-6) {
    const double scale = 1.0 / std::sqrt(length_squared);
    x *= scale;
    y *= scale;
    z *= scale;
    w *= scale;
  }
  Json::Value object;
  object["position"] = Vec3dToJson({pose.p[0], pose.p[1], pose.p[2]});
  object["plus_x"] =
      Vec3dToJson({1.0 - 2.0 * (y * y + z * z), 2.0 * (x * y + w * z), 2.0 * (x * z - w * y)});
  object["plus_z"] =
      Vec3dToJson({2.0 * (x * z + w * y), 2.0 * (y * z - w * x), 1.0 - 2.0 * (x * x + y * y)});
  return object;
}

void PoseFromJsonAxes(FloatPose* pose, const Json::Value& value) {
  if (value.isArray()) {
    PoseFromJson(pose, value);
  } else if (value.isObject() &&
             (HasJsonMember(value, "position") || HasJsonMember(value, "plus_x") ||
              HasJsonMember(value, "plus_z"))) {
    *pose = PoseFromJsonAxisObject(value);
  }
}

}  // namespace corvan
