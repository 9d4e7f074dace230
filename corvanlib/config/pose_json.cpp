#include "corvanlib/config/pose_json.h"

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

}  // namespace corvan
