#pragma once

#include <cstdint>

namespace corvan {
namespace room {

// IEEE 754 binary16 conversions for the room's BDX payloads. FloatToHalfBits rounds to
// nearest with ties to even (the IEEE default); NaN becomes the quiet NaN 0x7E00 with the sign
// kept. Values that are exact halves convert the same under any rounding rule, so tests that
// compare with another conversion should use such values.
uint16_t FloatToHalfBits(float value);
float HalfBitsToFloat(uint16_t half);

// The value a half-precision field really carries: value rounded through FloatToHalfBits.
float RoundToHalf(float value);

}  // namespace room
}  // namespace corvan
