#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <json/json.h>

#include "corvanlib/config/camera_intrinsics.h"
#include "corvanlib/config/pose.h"

namespace corvan {

// One camera on a tracked device: an entry of the device configuration's camera list.
struct TrackedCameraConfig {
  std::string name;
  std::string cal_method;
  CameraIntrinsics intrinsics;  // as read from null: all zero, no distortion
  // The camera's pose in the head frame. By default 25 degrees down about x, 3.8 cm below and
  // 7.4 cm in front of the head origin.
  FloatPose extrinsics = kDefaultExtrinsics;
  std::array<float, 4> white_balance = {1.0f, 1.0f, 1.0f, 1.0f};

  static constexpr FloatPose kDefaultExtrinsics = {{-0.21644f, 0.0f, 0.0f, 0.976296f},
                                                   {0.0f, -0.038178f, -0.074294f}};

  void Reset();
  // Resets, then reads the camera object. The pose comes from "extrinsics" or else from
  // "head_from_camera", each either 7 numbers or axes; a "head_from_camera" that reads as
  // exactly the identity is an old file's placeholder, and the pose is then built from its
  // "yaw", "roll" and "pitch" (radians) at the old fixed mounting position. Raises
  // JsonShapeError when the value, "intrinsics" or "distort" is neither an object nor null, or
  // "white_balance" is neither an array nor null.
  void FromJson(const Json::Value& object);
  // The pose as "head_from_camera", 7 floats, for layouts 0 and 1; as "extrinsics" in axis
  // form for layout 2 and above.
  Json::Value ToJson(int32_t layout) const;
  // Copies the pose into *pose; does nothing when pose is null.
  void GetExtrinsics(FloatPose* pose) const;
};

}  // namespace corvan
