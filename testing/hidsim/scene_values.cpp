/*
 * Typed readers for optional members of a JSON object. Each returns true and leaves the output
 * alone when the key is absent. Each reports a present but malformed member through Fail, whose
 * message has the form "\"key\" must be …".
 */
#include "testing/hidsim/scene_values.h"

#include <cerrno>
#include <cstdlib>

namespace hidsim {
namespace {

// Always returns false, so a caller can write `return Fail(...)`; for example, "\"rate\" must be a
// number".
bool Fail(const char* key, const std::string& what, std::string* error) {
  *error = std::string("\"") + key + "\" must be " + what;
  return false;
}

}  // namespace

bool SceneDouble(const Json::Value& object, const char* key, double* value, std::string* error) {
  if (!object.isMember(key)) return true;
  if (!object[key].isNumeric()) return Fail(key, "a number", error);
  *value = object[key].asDouble();
  return true;
}

// The range text is built up front because every failure path reports the same message, for
// example "a whole number from 0 to 255".
bool SceneInteger(const Json::Value& object, const char* key, int64_t min, int64_t max,
                  int64_t* value, std::string* error) {
  if (!object.isMember(key)) return true;
  const Json::Value& member = object[key];
  const std::string range =
      "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
  int64_t number = 0;
  if (member.isInt64()) {
    number = member.asInt64();
  } else if (member.isString()) {
    const std::string text = member.asString();
    char* end = nullptr;
    // strtoll sets errno only on overflow, so a stale value left by earlier code would otherwise
    // reject a good number.
    errno = 0;
    // Base 0: "0x2A" gives 42 and "010" gives 8.
    number = std::strtoll(text.c_str(), &end, 0);
    // Rejects empty text, trailing characters and out-of-range text such as
    // "99999999999999999999", which sets ERANGE.
    if (text.empty() || *end != '\0' || errno != 0) return Fail(key, range, error);
  } else {
    return Fail(key, range, error);
  }
  // With min 0 and max 255, "0x100" parses to 256 and fails here.
  if (number < min || number > max) return Fail(key, range, error);
  *value = number;
  return true;
}

bool SceneBool(const Json::Value& object, const char* key, bool* value, std::string* error) {
  if (!object.isMember(key)) return true;
  // Only a JSON boolean counts; neither 0 or 1 nor the string "true" is accepted.
  if (!object[key].isBool()) return Fail(key, "true or false", error);
  *value = object[key].asBool();
  return true;
}

bool SceneString(const Json::Value& object, const char* key, std::string* value,
                 std::string* error) {
  if (!object.isMember(key)) return true;
  if (!object[key].isString()) return Fail(key, "a string", error);
  *value = object[key].asString();
  return true;
}

bool SceneVector3(const Json::Value& object, const char* key, std::array<double, 3>* value,
                  std::string* error) {
  if (!object.isMember(key)) return true;
  const Json::Value& member = object[key];
  // Exactly three elements; two or four fail before anything is written.
  if (!member.isArray() || member.size() != 3) return Fail(key, "an array of 3 numbers", error);
  for (Json::ArrayIndex i = 0; i < 3; ++i) {
    // Elements are written one at a time, so a non-number at index 2 fails after indices 0 and 1
    // were already changed.
    if (!member[i].isNumeric()) return Fail(key, "an array of 3 numbers", error);
    (*value)[i] = member[i].asDouble();
  }
  return true;
}

}  // namespace hidsim
