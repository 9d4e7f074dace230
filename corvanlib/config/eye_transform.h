#pragma once

#include <array>

#include <json/json.h>

#include "corvanlib/config/distortion.h"

namespace corvan {

using Matrix3f = std::array<float, 9>;  // row-major

// One eye of a headset: an element of "tracking_to_eye_transform".
struct EyeTransform {
  Matrix3f intrinsics = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  Matrix3f eye_to_head = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float panel_clocking = 0.0f;
  DistortionParams distortion;
  DistortionParams distortion_red;
  DistortionParams distortion_blue;
  float undistort_r2_cutoff = 0.0f;
  float grow_for_undistort = 0.0f;
  bool eye_to_head_present = false;

  void Reset();
  // Sets every member from the object. Missing "intrinsics" entries fall back to the identity,
  // missing "eye_to_head" entries to 0 (a null or missing "eye_to_head" is the identity, not
  // present). When the main distortion is not empty it fills an empty red or blue one. Raises
  // JsonShapeError when the value is neither an object nor null, or a matrix, a row or a
  // "coeffs" list is neither an array nor null.
  void FromJson(const Json::Value& object);
  // Members that differ from their Reset values; the red and blue distortions only when the
  // main one is written and one of them differs from it.
  Json::Value ToJson() const;
};

// An array of 3 rows of 3 float numbers.
Json::Value Matrix3ToJson(const Matrix3f& matrix);

}  // namespace corvan
