/*
 * Checks the binary16 conversion against fixed cases that cover rounding ties, overflow,
 * subnormals, signed zero, infinities and NaN. It also checks that every non-NaN 16-bit pattern
 * survives a round trip, and spot-checks the expansion of halves back to floats.
 */
#include "testing/room/half_float.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace corvan {
namespace room {
namespace half_float_test {

TEST(HalfFloat, ConvertsReferenceValues) {
  struct Case {
    const char* name;
    float value;
    uint16_t half;
  };
  const float kInfinity = std::numeric_limits<float>::infinity();
  // 65520 lies halfway between 65504 (0x7BFF, odd) and the next step, which is infinity, so
  // ties-to-even picks infinity. 1 + 2^-11 lies halfway between 0x3C00 and 0x3C01 and goes to even
  // 0x3C00. 2^-25 lies halfway between zero and the smallest subnormal and goes to zero.
  const Case kCases[] = {
      {"one", 1.0f, 0x3C00},
      {"minus two", -2.0f, 0xC000},
      {"minus half", -0.5f, 0xB800},
      {"zero", 0.0f, 0x0000},
      {"minus zero", -0.0f, 0x8000},
      {"largest finite", 65504.0f, 0x7BFF},
      {"tie above largest finite goes to infinity", 65520.0f, 0x7C00},
      {"just below that tie", 65519.0f, 0x7BFF},
      {"infinity", kInfinity, 0x7C00},
      {"minus infinity", -kInfinity, 0xFC00},
      {"nan", std::numeric_limits<float>::quiet_NaN(), 0x7E00},
      {"one tenth", 0.1f, 0x2E66},
      {"pi", 3.14159265f, 0x4248},
      {"smallest normal", std::ldexp(1.0f, -14), 0x0400},
      {"smallest subnormal", std::ldexp(1.0f, -24), 0x0001},
      {"tie below smallest subnormal goes to even zero", std::ldexp(1.0f, -25), 0x0000},
      {"above that tie", std::ldexp(1.5f, -25), 0x0001},
      {"subnormal tie goes to even", std::ldexp(3.0f, -25), 0x0002},
      {"1e-5 is subnormal", 1e-5f, 0x00A8},
      {"tie after one goes down to even", 1.0f + std::ldexp(1.0f, -11), 0x3C00},
      {"tie after 0x3C01 goes up to even", 1.0f + std::ldexp(3.0f, -11), 0x3C02},
      {"far too small", 1e-30f, 0x0000},
      {"float subnormal", std::numeric_limits<float>::denorm_min(), 0x0000},
      {"far too large", 1e30f, 0x7C00},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FloatToHalfBits(c.value), c.half);
  }
}

TEST(HalfFloat, EveryHalfSurvivesARoundTrip) {
  // The counter is 32-bit so the loop can pass 0xFFFF and stop. A 16-bit counter would wrap
  // forever.
  for (uint32_t half = 0; half <= 0xFFFF; ++half) {
    const float value = HalfBitsToFloat(static_cast<uint16_t>(half));
    // All exponent bits set with a non-zero mantissa. FloatToHalfBits maps every NaN to 0x7E00
    // with the sign kept, so these patterns need not round-trip to the same bits.
    const bool is_nan = (half & 0x7C00) == 0x7C00 && (half & 0x3FF) != 0;
    if (is_nan) {
      EXPECT_TRUE(std::isnan(value)) << std::hex << half;
      continue;
    }
    // The round trip covers signed zeros, infinities, subnormals and every normal half.
    EXPECT_EQ(FloatToHalfBits(value), half) << std::hex << half;
  }
}

TEST(HalfFloat, ExpandsSubnormalsAndSpecials) {
  EXPECT_EQ(HalfBitsToFloat(0x0001), std::ldexp(1.0f, -24));
  // Largest subnormal: mantissa 0x3FF times 2^-24.
  EXPECT_EQ(HalfBitsToFloat(0x03FF), std::ldexp(1023.0f, -24));
  EXPECT_EQ(HalfBitsToFloat(0x8400), -std::ldexp(1.0f, -14));
  EXPECT_EQ(HalfBitsToFloat(0x7C00), std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(HalfBitsToFloat(0x7E00)));
  // The same bits as the 'one tenth' case, 0x2E66, expanded back to float.
  EXPECT_EQ(RoundToHalf(0.1f), 0.0999755859375f);
}

}  // namespace half_float_test
}  // namespace room
}  // namespace corvan
