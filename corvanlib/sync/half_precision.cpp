/*
 * Converts between IEEE 754 half and single precision on bit patterns alone, read and written
 * through memcpy, moving sign, exponent and mantissa between the two layouts with the exponent
 * bias difference of 112 (127 - 15).
 */
#include "corvanlib/sync/half_precision.h"

#include <cstring>

namespace corvan {
namespace {

uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float FloatFromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

float HalfToFloat(uint16_t half) {
  const uint32_t sign = uint32_t{half & 0x8000u} << 16;
  int exponent = (half >> 10) & 0x1F;
  uint32_t mantissa = half & 0x3FFu;
  if (exponent == 0x1F) return FloatFromBits(sign | 0x7F800000u | (mantissa << 13));
  if (exponent == 0) {
    if (mantissa == 0) return FloatFromBits(sign);
    // Normalises a subnormal: half 0x0001 shifts ten times to set bit 10, leaving exponent -9,
    // which becomes float exponent 103, that is 2^-24.
    exponent = 1;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --exponent;
    }
    mantissa &= 0x3FFu;
  }
  return FloatFromBits(sign | (static_cast<uint32_t>(exponent + 112) << 23) | (mantissa << 13));
}

uint16_t FloatToHalf(float value) {
  const uint32_t bits = FloatBits(value);
  const uint32_t sign = (bits >> 16) & 0x8000u;
  const uint32_t exponent = (bits >> 23) & 0xFFu;
  const uint32_t mantissa = bits & 0x7FFFFFu;
  uint32_t half;
  if (exponent == 255) {
    half = mantissa != 0 ? 0x7E00u : 0x7C00u;
  } else if (exponent >= 143) {
    half = 0x7C00u;
  } else if (exponent >= 113) {
    // A carry out of the mantissa raises the exponent, up to infinity.
    half = ((exponent - 112) << 10) | (mantissa >> 13);
    if (mantissa & 0x1000u) ++half;
  } else if (exponent >= 102) {
    // Subnormal results come from the bits with the implicit one restored: float exponent 112
    // (2^-15) shifts by 14 to mantissa 0x200, while exponent 102 shifts everything out and the
    // round bit alone gives 0x0001.
    const uint32_t shift = 126 - exponent;
    const uint32_t full = mantissa | 0x800000u;
    half = full >> shift;
    if ((full >> (shift - 1)) & 1u) ++half;
  } else {
    half = 0;
  }
  return static_cast<uint16_t>(sign | half);
}

}  // namespace corvan
