#pragma once

#include <cstdint>
#include <string>

#include <json/json.h>

#include "corvanlib/config/distortion.h"

namespace corvan {

// A camera's image size, focal lengths, principal point and lens distortion, in pixels.
struct CameraIntrinsics {
  std::string interface;
  int32_t width = 0;
  int32_t height = 0;
  // Size of the undistorted image; after a read, the image size when the text gives none.
  int32_t undist_width = 0;
  int32_t undist_height = 0;
  double focal_x = 0.0;
  double center_x = 0.0;
  double focal_y = 0.0;
  double center_y = 0.0;
  DistortionParams distort;

  // Sets every member from the object. Raises JsonShapeError when the value is neither an
  // object nor null, or "distort" is not an object or null.
  void FromJson(const Json::Value& object);
  // Every member but the undistorted size, which is folded into the centre instead: the
  // centre moves by half the difference between the two sizes, so that a read of the text
  // gives an undistorted size equal to the image size.
  Json::Value ToJson() const;
};

}  // namespace corvan
