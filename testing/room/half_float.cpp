#include "testing/room/half_float.h"

#include <cstring>

namespace corvan {
namespace room {
namespace {

// Shifts right by `shift` (1 to 24) and rounds to nearest, ties to even.
uint32_t ShiftRoundEven(uint32_t value, int shift) {
  const uint32_t kept = value >> shift;
  const uint32_t rest = value & ((uint32_t{1} << shift) - 1);
  const uint32_t halfway = uint32_t{1} << (shift - 1);
  if (rest > halfway || (rest == halfway && (kept & 1u) != 0)) return kept + 1;
  return kept;
}

}  // namespace

uint16_t FloatToHalfBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
  const int exponent = static_cast<int>((bits >> 23) & 0xFFu);
  const uint32_t mantissa = bits & 0x7FFFFFu;

  if (exponent == 0xFF) return static_cast<uint16_t>(sign | (mantissa != 0 ? 0x7E00u : 0x7C00u));
  const int half_exponent = exponent - 127 + 15;
  if (half_exponent >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
  if (half_exponent >= 1) {
    // A carry out of the mantissa raises the exponent, up to infinity, as it should.
    const uint32_t rounded =
        ShiftRoundEven((static_cast<uint32_t>(half_exponent) << 23) | mantissa, 13);
    return static_cast<uint16_t>(sign | rounded);
  }
  // Below 2^-25 even rounding up cannot reach the smallest subnormal; float subnormals land here.
  if (half_exponent < -10) return sign;
  const uint32_t subnormal = ShiftRoundEven(mantissa | 0x800000u, 14 - half_exponent);
  return static_cast<uint16_t>(sign | subnormal);
}

float HalfBitsToFloat(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
  const int exponent = (half >> 10) & 0x1F;
  uint32_t mantissa = half & 0x3FFu;
  uint32_t bits;
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | (static_cast<uint32_t>(exponent - 15 + 127) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    int float_exponent = 127 - 15 + 1;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --float_exponent;
    }
    bits = sign | (static_cast<uint32_t>(float_exponent) << 23) | ((mantissa & 0x3FFu) << 13);
  }
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

float RoundToHalf(float value) { return HalfBitsToFloat(FloatToHalfBits(value)); }

}  // namespace room
}  // namespace corvan
