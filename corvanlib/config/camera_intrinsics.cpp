/*
 * Reads and writes a camera's intrinsics as JSON, folding the undistorted image size into the
 * principal point that is written.
 */
#include "corvanlib/config/camera_intrinsics.h"

#include "corvanlib/json/json_number.h"
#include "corvanlib/json/json_read.h"

namespace corvan {
namespace {

// The difference in 64 bits: sizes come from files and may be anything a 32-bit int holds.
double ShiftedCentre(double centre, int32_t undistorted, int32_t size) {
  const int64_t difference = int64_t{undistorted} - int64_t{size};
  // An undistorted width of 800 for a 640-pixel image moves a centre of 400 by 80, to 320.
  return centre - static_cast<double>(difference) * 0.5;
}

}  // namespace

void CameraIntrinsics::FromJson(const Json::Value& object) {
  interface = ReadJsonString(object, "interface", "");
  width = ReadJsonInt(object, "width", 0);
  height = ReadJsonInt(object, "height", 0);
  undist_width = ReadJsonInt(object, "undist_width", 0);
  undist_height = ReadJsonInt(object, "undist_height", 0);
  focal_x = ReadJsonDouble(object, "focal_x", 0.0);
  center_x = ReadJsonDouble(object, "center_x", 0.0);
  focal_y = ReadJsonDouble(object, "focal_y", 0.0);
  center_y = ReadJsonDouble(object, "center_y", 0.0);
  distort.FromJson(JsonMember(object, "distort"));
  // This runs after every read, so an undistorted size that is absent or zero becomes the image
  // size.
  if (undist_width == 0) undist_width = width;
  if (undist_height == 0) undist_height = height;
}

Json::Value CameraIntrinsics::ToJson() const {
  Json::Value json;
  json["interface"] = interface;
  json["width"] = JsonNumber(width);
  json["height"] = JsonNumber(height);
  json["focal_x"] = JsonNumber(focal_x);
  // No undistorted size is written; the shift stands in for it, so reading the text back gives an
  // undistorted width equal to the width.
  json["center_x"] = JsonNumber(ShiftedCentre(center_x, undist_width, width));
  json["focal_y"] = JsonNumber(focal_y);
  json["center_y"] = JsonNumber(ShiftedCentre(center_y, undist_height, height));
  json["distort"] = distort.ToJson();
  return json;
}

}  // namespace corvan
