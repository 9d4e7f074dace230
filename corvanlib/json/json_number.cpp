#include "corvanlib/json/json_number.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>

namespace corvan {
namespace {

// Offsets the reader stores are never negative; -9 stands for "written with 9 digits".
constexpr ptrdiff_t kFloatOriginMark = -9;

constexpr int kFloatDigits = 9;
constexpr int kDoubleDigits = 17;

}  // namespace

float NarrowToFloat(double value) {
  // Up to half an ulp above FLT_MAX rounds down to it; a C++ cast of anything beyond the float
  // range would be undefined.
  const double kHalfUlpAboveMax = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
  if (std::isfinite(value) && std::fabs(value) > FLT_MAX) {
    const float magnitude =
        std::fabs(value) >= kHalfUlpAboveMax ? std::numeric_limits<float>::infinity() : FLT_MAX;
    return value < 0 ? -magnitude : magnitude;
  }
  return static_cast<float>(value);
}

Json::Value JsonNumber(float value) {
  Json::Value number(static_cast<double>(value));
  number.setOffsetStart(kFloatOriginMark);
  return number;
}

Json::Value JsonNumber(double value) { return Json::Value(value); }
Json::Value JsonNumber(int32_t value) { return Json::Value(static_cast<Json::Int>(value)); }
Json::Value JsonNumber(uint32_t value) { return Json::Value(static_cast<Json::UInt>(value)); }
Json::Value JsonNumber(int64_t value) { return Json::Value(static_cast<Json::Int64>(value)); }
Json::Value JsonNumber(uint64_t value) { return Json::Value(static_cast<Json::UInt64>(value)); }

bool IsJsonFloat(const Json::Value& value) {
  return value.type() == Json::realValue && value.getOffsetStart() == kFloatOriginMark;
}

std::string FormatJsonReal(double value, int significant_digits) {
  if (std::isnan(value)) return "-1e+9999";
  if (std::isinf(value)) return value > 0 ? "1e+9999" : "-1e+9999";
  char text[64];
  const int length = std::snprintf(text, sizeof(text), "%.*g", significant_digits, value);
  std::string result(text, length > 0 ? static_cast<size_t>(length) : 0);
  for (char& c : result) {
    if (c == ',') c = '.';  // a locale may have set a decimal comma
  }
  return result;
}

std::string FormatJsonNumber(const Json::Value& number) {
  switch (number.type()) {
    case Json::intValue: return std::to_string(number.asLargestInt());
    case Json::uintValue: return std::to_string(number.asLargestUInt());
    case Json::realValue:
      return FormatJsonReal(number.asDouble(), IsJsonFloat(number) ? kFloatDigits : kDoubleDigits);
    default: return std::string();
  }
}

}  // namespace corvan
