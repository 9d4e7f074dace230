#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <json/json.h>

namespace corvan {

// Lens-distortion models. JSON stores the names, never the numbers.
enum Distortion_Type : int32_t {
  DISTORT_NONE = 0,
  DISTORT_POLY2_TANGENT = 1,
  DISTORT_POLY3_TANGENT = 2,
  DISTORT_POLY2 = 3,
  DISTORT_POLY3 = 4,
  DISTORT_FOV1 = 5,
  DISTORT_FOV2 = 6,
  DISTORT_FOV3 = 7,
  DISTORT_RPOLY2_1 = 8,
  DISTORT_RPOLY2_2 = 9,
  DISTORT_DPOLY3 = 10,
  DISTORT_DPOLY3_SCALED = 11,
  DISTORT_DPOLY4_SCALED = 12,
  DISTORT_DPOLY4_PANELSCALE = 13,
  DISTORT_DPOLY4_QUADRATIC_TILT = 14,
  DISTORT_FTHETA = 15,
  DISTORT_R1_POLY_4 = 16,
  DISTORT_EXTENDED_FTHETA = 17,
  DISTORT__COUNT = 18,
};

// The first name that equals the text without regard to case; DISTORT_NONE when none does.
Distortion_Type DistortionTypeFromString(const std::string& text);
// The value's name; a value outside the table gives "Unknown" after an assertion report.
std::string DistortionTypeToString(Distortion_Type type);

// One lens-distortion description of an eye (or a camera).
struct DistortionParams {
  std::array<double, 16> coeffs = {};
  double center_x = 0.0;
  double center_y = 0.0;
  Distortion_Type type = DISTORT_NONE;
  double r2max = 16.0;

  // Type DISTORT_NONE, zeros, r2max 16.
  void Clear();
  // DISTORT_NONE, or DISTORT_POLY2_TANGENT with every coefficient and both centres 0.
  bool IsEmpty() const;
  // Sets every member from the object: "type" (text, default "DISTORT_NONE"), "r2max"
  // (default 16), "center_x", "center_y" and "coeffs" elements 0 to 15 (default 0). Raises
  // JsonShapeError when the value is neither an object nor null, or "coeffs" is neither an
  // array nor null.
  void FromJson(const Json::Value& object);
  // Only what differs from the cleared record (r2max beyond 1e-5 of 16, coefficients up to the
  // last that is not 0); null when nothing does.
  Json::Value ToJson() const;
};

}  // namespace corvan
