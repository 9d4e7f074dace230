#pragma once

#include <cstdint>

namespace corvan {

// IEEE 754 half precision, the form BDX payloads carry their calibration values in.

// Exact: every half is a float. Subnormals are normalised; NaN keeps its mantissa bits.
float HalfToFloat(uint16_t half);

// Rounds to nearest with ties away from zero, the rounding base stations use (so it differs
// from the hardware conversion on exact ties). Too large gives infinity, too small a signed
// zero, and every NaN 0x7E00 with the sign kept.
uint16_t FloatToHalf(float value);

}  // namespace corvan
