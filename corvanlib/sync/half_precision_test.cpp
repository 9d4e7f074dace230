/*
 * Checks both half conversions: tables of edge values compared bit for bit, a round trip through
 * all 65536 halves, and every midpoint between neighbouring finite halves.
 */
#include "corvanlib/sync/half_precision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace corvan {
namespace half_precision_test {

// Bit patterns rather than floats are compared, so -0 differs from 0 and a NaN can equal an
// expected NaN.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

TEST(FloatToHalf, MatchesTable) {
  const float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float value;
    uint16_t half;
  };
  // 65520 lies halfway between 65504, the largest finite half, and 65536, so rounding away from
  // zero carries into infinity; 0x1p-25 is half the smallest subnormal and rounds up to 0x0001 the
  // same way.
  const Case kCases[] = {
      {"one", 1.0f, 0x3C00},
      {"minus two", -2.0f, 0xC000},
      {"largest", 65504.0f, 0x7BFF},
      {"rounds up to infinity", 65520.0f, 0x7C00},
      {"just below the infinity tie", 65519.996f, 0x7BFF},
      {"exponent too large", 1e6f, 0x7C00},
      {"infinity", kInf, 0x7C00},
      {"minus infinity", -kInf, 0xFC00},
      {"NaN", std::numeric_limits<float>::quiet_NaN(), 0x7E00},
      {"negative NaN", -std::numeric_limits<float>::quiet_NaN(), 0xFE00},
      {"zero", 0.0f, 0x0000},
      {"minus zero", -0.0f, 0x8000},
      {"tie above one goes away from zero", 1.0f + 0x1p-11f, 0x3C01},
      {"negative tie goes away from zero", -(1.0f + 0x1p-11f), 0xBC01},
      {"odd tie", 1.0f + 3 * 0x1p-11f, 0x3C02},
      {"below a tie", 1.0f + 0x1p-11f - 0x1p-23f, 0x3C00},
      {"mantissa carry", 2.0f - 0x1p-12f, 0x4000},
      {"smallest normal", 0x1p-14f, 0x0400},
      {"largest subnormal", 1023 * 0x1p-24f, 0x03FF},
      {"smallest subnormal", 0x1p-24f, 0x0001},
      {"subnormal tie", 1.5f * 0x1p-24f, 0x0002},
      {"half the smallest subnormal rounds up", 0x1p-25f, 0x0001},
      {"negative half the smallest subnormal", -0x1p-25f, 0x8001},
      {"below half the smallest subnormal", 0x1.fffffep-26f, 0x0000},
      {"subnormal carry into normal", 1023.5f * 0x1p-24f, 0x0400},
      {"float subnormal", 1e-40f, 0x0000},
      {"negative tiny", -1e-30f, 0x8000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FloatToHalf(c.value), c.half);
  }
}

TEST(HalfToFloat, MatchesTable) {
  struct Case {
    const char* name;
    uint16_t half;
    uint32_t float_bits;
  };
  // 0xFC01 has the sign, an all-ones exponent and mantissa 1; that mantissa moved up 13 bits
  // becomes 0x2000, giving 0xFF802000, a NaN with its payload kept.
  const Case kCases[] = {
      {"one", 0x3C00, Bits(1.0f)},
      {"minus two", 0xC000, Bits(-2.0f)},
      {"largest", 0x7BFF, Bits(65504.0f)},
      {"smallest subnormal", 0x0001, Bits(0x1p-24f)},
      {"negative subnormal", 0x8200, Bits(-0x1p-15f)},
      {"largest subnormal", 0x03FF, Bits(1023 * 0x1p-24f)},
      {"smallest normal", 0x0400, Bits(0x1p-14f)},
      {"minus zero", 0x8000, 0x80000000u},
      {"infinity", 0x7C00, 0x7F800000u},
      {"minus infinity", 0xFC00, 0xFF800000u},
      {"quiet NaN", 0x7E00, 0x7FC00000u},
      {"NaN keeps its mantissa", 0xFC01, 0xFF802000u},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Bits(HalfToFloat(c.half)), c.float_bits);
  }
}

TEST(HalfFloat, EveryHalfSurvivesTheRoundTrip) {
  // A 32-bit counter, since a uint16_t would wrap after 0xFFFF and never leave the loop.
  for (uint32_t h = 0; h <= 0xFFFF; ++h) {
    // NaN halves come back as 0x7E00 with only the sign kept; every other half, infinities and
    // both zeros included, must return unchanged.
    const bool nan = (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0;
    if (nan) {
      EXPECT_TRUE(std::isnan(HalfToFloat(static_cast<uint16_t>(h))));
      EXPECT_EQ(FloatToHalf(HalfToFloat(static_cast<uint16_t>(h))), (h & 0x8000) | 0x7E00) << h;
    } else {
      EXPECT_EQ(FloatToHalf(HalfToFloat(static_cast<uint16_t>(h))), h) << h;
    }
  }
}

// Between every two neighbouring finite halves, the midpoint rounds away from zero and the
// float just below it rounds down: ties away from zero at every exponent, subnormals included.
TEST(FloatToHalf, RoundsEveryMidpointAwayFromZero) {
  // Ends at 0x7BFE so h + 1 is at most 0x7BFF, the largest finite half; the range starts among the
  // subnormals and crosses into the normals at 0x03FF.
  for (uint16_t h = 0; h < 0x7BFF; ++h) {
    SCOPED_TRACE(h);
    const float low = HalfToFloat(h);
    const float high = HalfToFloat(static_cast<uint16_t>(h + 1));
    const float mid = low + (high - low) / 2;  // exact: halves have 11 significant bits
    EXPECT_EQ(FloatToHalf(mid), h + 1);
    EXPECT_EQ(FloatToHalf(-mid), 0x8000 | (h + 1));
    // For h = 0 the midpoint is 0x1p-25 and the float below it, 0x1.fffffep-26, must give 0x0000.
    EXPECT_EQ(FloatToHalf(std::nextafter(mid, 0.0f)), h);
  }
}

}  // namespace half_precision_test
}  // namespace corvan
