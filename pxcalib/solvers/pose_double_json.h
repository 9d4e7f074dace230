#pragma once

#include <json/json.h>

#include "corvanlib/config/pose.h"

namespace corvan {

// A double-precision pose in the calibration program's files: an array of 7 numbers,
// quaternion x, y, z, w, then translation x, y, z (metres).

// Element i by the typed read with default 0: a missing element, or one that is not a number,
// reads 0. The quaternion is taken as it stands. Raises JsonShapeError when the value is
// neither an array nor null; readers of outside files catch it at their boundary.
void Json_ReadPoseDouble(const Json::Value& value, DoublePose* out);

// Makes *value the 7-number array, each number written with 17 significant digits, and
// returns it.
const Json::Value& Json_WritePoseDouble(const DoublePose& pose, Json::Value* value);

}  // namespace corvan
