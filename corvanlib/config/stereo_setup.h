#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <json/json.h>

namespace corvan {

enum Eye : int32_t {
  eEYE_LEFT = 0,
  eEYE_RIGHT = 1,
  eNUM_EYES = 2,
};

// Matches the text without regard to case against "eEYE_LEFT", "eEYE_L", "eEYE_FIRST" (0),
// "eEYE_RIGHT", "eEYE_R" (1) and "eNUM_EYES" (2); 0 when none matches.
Eye EyeFromString(const std::string& text);
// "eEYE_LEFT", "eEYE_RIGHT" or "eNUM_EYES"; any other value gives "Unknown" after an
// assertion report.
std::string EyeToString(Eye eye);

// A headset's display set-up: the "device" object of its configuration. The eye range runs
// from first_eye to last_eye, both included.
struct StereoSetup {
  int32_t eye_target_width_in_pixels = 0;
  int32_t eye_target_height_in_pixels = 0;
  int32_t num_windows = 0;
  Eye first_eye = eEYE_LEFT;
  Eye last_eye = eEYE_LEFT;
  std::array<float, 2> subpixel_shift_red_in_pixels = {0.0f, 0.0f};  // x, y
  std::array<float, 2> subpixel_shift_blue_in_pixels = {0.0f, 0.0f};
  int32_t hidden_area_mesh = 0;  // 0 to 5
  float render_target_scale = 1.4f;

  void Reset();
  // Sets every member from the object. A hidden-area mesh outside 0 to 5 becomes 1. Raises
  // JsonShapeError when the value is neither an object nor null, when "first_eye" or
  // "last_eye" is present but not a string, or a sub-pixel shift is neither an array nor null.
  void FromJson(const Json::Value& object);
  // The width, height and window count are all above 0.
  bool IsValid() const;
  // The eye range always; other members when they differ from their Reset values.
  Json::Value ToJson() const;
};

// Calls visit(eye, place) for each eye of the set-up's range that a two-eye record holds, place
// being the eye's index counted from first_eye. A reversed range visits none; an eye beyond
// eEYE_RIGHT is skipped.
template <typename Visit>
void ForEachEyeInRange(const StereoSetup& setup, Visit visit) {
  for (int32_t eye = setup.first_eye; eye <= setup.last_eye && eye < eNUM_EYES; ++eye) {
    if (eye >= 0) visit(eye, eye - setup.first_eye);
  }
}

}  // namespace corvan
