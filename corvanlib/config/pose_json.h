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

// The axis form of a pose: an object with "position" and the directions of the pose's own x
// and z axes, "plus_x" and "plus_z", each a 3-vector of doubles.
//
// Reads the three members of the object (a missing one is (0, 0, 0)) and builds the pose by
// PoseFromAxes, narrowed to float; the identity when PoseFromAxes fails. Raises
// JsonShapeError when the value is neither an object nor null, or a member is neither an
// array nor null.
FloatPose PoseFromJsonAxisObject(const Json::Value& object);
// The pose in axis form: "plus_x" is the first column of its rotation matrix and "plus_z" the
// third, computed in double from a unit quaternion that PoseFromJsonAxisObject reads back as the
// pose's own floats, so that a file loads and saves as the same text. A quaternion off unit
// length by more than float rounding is normalised.
Json::Value PoseToJsonAxes(const FloatPose& pose);
// A pose given either way: an array is read by PoseFromJson; an object that has "position",
// "plus_x" or "plus_z" by PoseFromJsonAxisObject; anything else leaves *pose unchanged.
void PoseFromJsonAxes(FloatPose* pose, const Json::Value& value);

}  // namespace corvan
