#pragma once

#include <cstdint>
#include <string>

#include <json/json.h>

namespace corvan {

// JSON numbers that remember the type they were made from.
//
// Our files write a number made from a 32-bit float with 9 significant digits and one made from
// a double with 17; integers are written as integers. Json::Value holds every real as a double
// and has no room for that tag, so a float-origin real carries a mark in the value's offset
// metadata (Json::Value::setOffsetStart). jsoncpp copies that metadata with the value (copy,
// assignment, move, append, member assignment) and its reader only ever stores offsets >= 0,
// so the negative mark cannot come from parsed text. Assigning a new number to the value drops
// the mark, as it should. Parsed reals are therefore always doubles.
//
// Make every number through JsonNumber, which picks the form from the argument's type:
//   object["scale"] = JsonNumber(scale_float);    // 9 digits
//   object["offset"] = JsonNumber(offset_double); // 17 digits
//   object["count"] = JsonNumber(count_int32);    // integer
// Beware Json::Value(float): C++ widens the float silently and the value is then a double.
Json::Value JsonNumber(float value);
Json::Value JsonNumber(double value);
Json::Value JsonNumber(int32_t value);
Json::Value JsonNumber(uint32_t value);
Json::Value JsonNumber(int64_t value);
Json::Value JsonNumber(uint64_t value);
Json::Value JsonNumber(bool value) = delete;  // a bool is not a number; use Json::Value(bool)

// True for a real made by JsonNumber(float).
bool IsJsonFloat(const Json::Value& value);

// The text of a number value as our writers put it (an empty text for any other kind):
// integers in decimal; reals in printf's %g form with 9 significant digits for a float-origin
// value and 17 otherwise, so that an integral real has no ".0"; +inf as 1e+9999, -inf and NaN
// as -1e+9999. The decimal separator is always '.', whatever the locale.
std::string FormatJsonNumber(const Json::Value& number);

// A double narrowed to float as IEEE round-to-nearest does: beyond the float range it becomes
// an infinity of the same sign (FLT_MAX within half an ulp of it), without the undefined
// behaviour of a plain cast.
float NarrowToFloat(double value);

// The same for a bare double with the given number of significant digits (9 or 17).
std::string FormatJsonReal(double value, int significant_digits);

}  // namespace corvan
