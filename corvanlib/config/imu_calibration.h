#pragma once

#include <json/json.h>

#include "corvanlib/config/pose.h"

namespace corvan {

// A device's IMU calibration. In JSON each member is a 3-vector under its own name:
// "gyro_bias", "gyro_scale", "acc_bias", "acc_scale".
struct ImuCalibration {
  Vec3f gyro_bias = {0.0f, 0.0f, 0.0f};
  Vec3f gyro_scale = {1.0f, 1.0f, 1.0f};
  Vec3f acc_bias = {0.0f, 0.0f, 0.0f};
  Vec3f acc_scale = {1.0f, 1.0f, 1.0f};

  void Reset();
  // Resets, then reads each member present in the object. A "gyro_scale" of (0, 0, 0) becomes
  // (1, 1, 1); an all-zero "acc_scale" stays. Always true. Raises JsonShapeError when the
  // object is neither an object nor null, or a member present is neither an array nor null.
  bool FromJson(const Json::Value& object);
  // With force, all four members; otherwise a bias only when it is not zero and a scale only
  // when it is neither (1, 1, 1) nor (0, 0, 0), so that a record at its defaults gives null.
  Json::Value ToJson(bool force) const;
};

}  // namespace corvan
