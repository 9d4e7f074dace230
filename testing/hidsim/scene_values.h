#pragma once

// Typed members of a scene's device object, for the device models' factories. As with the
// helpers in scene.h, each returns false with *error set when the member is present but
// malformed or out of range, and leaves the output alone when the member is missing.

#include <json/json.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace hidsim {

bool SceneDouble(const Json::Value& object, const char* key, double* value, std::string* error);
// A whole number, or a string such as "0x2A", within [min, max].
bool SceneInteger(const Json::Value& object, const char* key, int64_t min, int64_t max,
                  int64_t* value, std::string* error);
bool SceneBool(const Json::Value& object, const char* key, bool* value, std::string* error);
bool SceneString(const Json::Value& object, const char* key, std::string* value,
                 std::string* error);
bool SceneVector3(const Json::Value& object, const char* key, std::array<double, 3>* value,
                  std::string* error);

// SceneInteger into a narrower type.
template <typename T>
bool SceneIntegerAs(const Json::Value& object, const char* key, int64_t min, int64_t max, T* value,
                    std::string* error) {
  int64_t wide = static_cast<int64_t>(*value);
  if (!SceneInteger(object, key, min, max, &wide, error)) return false;
  *value = static_cast<T>(wide);
  return true;
}

// The model made from its options, or nullptr with *error set to why its constructor refused.
template <typename Model, typename... Args>
std::shared_ptr<Model> MakeSceneModel(std::string* error, Args&&... args) {
  try {
    return std::make_shared<Model>(std::forward<Args>(args)...);
  } catch (const std::invalid_argument& e) {
    *error = e.what();
    return nullptr;
  }
}

}  // namespace hidsim
