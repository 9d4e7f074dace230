#pragma once

#include <array>
#include <cstdint>

#include <json/json.h>

#include "corvanlib/config/pose.h"

namespace corvan {

// Poses and vectors in JSON. A pose is an array of 7 numbers (quaternion x, y, z, w, then
// position x, y, z), a 3-vector an array of 3 numbers.
//
// Readers take elements by the typed read with default 0 (json_read.h): a missing element or
// one of the wrong kind reads as 0; floats are read as doubles and narrowed. A value that is
// neither an array nor null raises JsonShapeError. The quaternion is taken as it stands, not
// normalised.
void PoseFromJson(FloatPose* pose, const Json::Value& array);
void QuatFromJson(std::array<float, 4>* quat, const Json::Value& array);
// Elements first, first + 1 and first + 2.
void Vec3fFromJson(Vec3f* vec, const Json::Value& array, int32_t first = 0);
void Vec3dFromJson(Vec3d* vec, const Json::Value& array, int32_t first = 0);

// Writers: floats with 9 significant digits, doubles with 17.
Json::Value PoseToJson(const FloatPose& pose);
// Stores the three numbers at first, first + 1 and first + 2 of *target (an array or null), or
// of a new array when target is null, and returns a copy of that array.
Json::Value Vec3fToJson(const Vec3f& vec, Json::Value* target = nullptr,
                        Json::ArrayIndex first = 0);
Json::Value Vec3dToJson(const Vec3d& vec, Json::Value* target = nullptr,
                        Json::ArrayIndex first = 0);

}  // namespace corvan
