/*
 * Tests the payload builder against a hand-computed byte image of the longest payload. They check
 * that shorter versions are prefixes of that image apart from byte 0, and that the length table
 * gives 0 outside versions 1 to 8. They also check that an explicit length overrides the version,
 * and that CarriedCalibration returns values in record order and zeroes fields beyond the length.
 * FullFields supplies one shared set of distinct values, so a misplaced field shows up as wrong
 * bytes.
 */
#include "testing/room/bdx_payload_builder.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "testing/room/half_float.h"

namespace corvan {
namespace room {
namespace bdx_payload_builder_test {

// All fourteen axis values are exact binary16 values and all differ. Rounding cannot blur the
// expected bytes, and swapped offsets change them.
BdxPayloadFields FullFields() {
  BdxPayloadFields fields;
  fields.version = 8;
  // 8 | (0x21 << 6) = 0x0848, which gives bytes 0x48 then 0x08.
  fields.firmwareField = 0x21;  // with version 8: version word 0x0848
  fields.serialNumber = 0x12345678u;
  fields.axes[0] = {1.0f, 0.5f, -0.25f, 2.0f, 0.125f, 3.0f, -4.0f};
  fields.axes[1] = {-1.0f, -2.0f, 0.75f, 0.0625f, 8.0f, -0.5f, 1.5f};
  fields.resetCount = 7;
  fields.modelId = 13;
  // Gravity extremes check the sign reinterpretation: -1, 127 and -128 become FF, 7F and 80.
  fields.gravity = {-1, 127, -128};
  fields.modeByte = 0x85;
  fields.faultByte = 0x81;
  fields.nonce = 0xBEEF;
  return fields;
}

TEST(BdxPayloadBuilder, LaysOutEveryFieldOfTheLongestPayload) {
  // Halves: 1.0 3C00, 0.5 3800, -0.25 B400, 2.0 4000, 0.125 3000, 3.0 4200, -4.0 C400,
  // -1.0 BC00, -2.0 C000, 0.75 3A00, 0.0625 2C00, 8.0 4800, -0.5 B800, 1.5 3E00.
  const std::vector<uint8_t> expected = {
      0x48, 0x08,              // version 8, firmware field 0x21
      0x78, 0x56, 0x34, 0x12,  // serial
      0x00, 0x3C, 0x00, 0xBC,  // phase of axis 0 and 1
      0x00, 0x38, 0x00, 0xC0,  // tilt
      0x07, 0x0D,              // reset count, model id
      0x00, 0xB4, 0x00, 0x3A,  // curve
      0xFF, 0x7F, 0x80,        // gravity
      0x00, 0x40, 0x00, 0x2C,  // harmonic phase
      0x00, 0x30, 0x00, 0x48,  // harmonic magnitude
      0x85, 0x81,              // mode byte, fault byte
      0x00, 0x42, 0x00, 0xB8,  // curve modulation phase
      0x00, 0xC4, 0x00, 0x3E,  // curve modulation magnitude
      0xEF, 0xBE,              // nonce
  };
  // Whole-vector comparison, so a wrong offset, byte order or length fails.
  EXPECT_EQ(BuildBdxPayload(FullFields()), expected);
}

TEST(BdxPayloadBuilder, ShorterVersionsCarryAPrefixOfTheLayout) {
  BdxPayloadFields fields = FullFields();
  const std::vector<uint8_t> longest = BuildBdxPayload(fields);
  for (int version = 1; version <= 7; ++version) {
    SCOPED_TRACE(version);
    fields.version = version;
    const std::vector<uint8_t> payload = BuildBdxPayload(fields);
    ASSERT_EQ(static_cast<int>(payload.size()), BdxPayloadLengthForVersion(version));
    // Bit 0 of firmware field 0x21 lands on bit 6 of byte 0, giving 0x40, and versions up to 7 fit
    // in the low bits. The firmware's higher bits (0x21 >> 2 = 0x08) fill byte 1 unchanged, so
    // only byte 0 differs from the longest payload.
    EXPECT_EQ(payload[0], 0x40 | version);  // the firmware field's low bits share byte 0
    EXPECT_TRUE(std::equal(payload.begin() + 1, payload.end(), longest.begin() + 1));
  }
}

TEST(BdxPayloadBuilder, LengthsFollowTheVersionTable) {
  // Both ends hold 0 so that versions 0 and 9, just outside the table, are covered.
  const int kLengths[] = {0, 14, 16, 23, 31, 31, 33, 41, 43, 0};
  for (int version = 0; version <= 9; ++version) {
    SCOPED_TRACE(version);
    EXPECT_EQ(BdxPayloadLengthForVersion(version), kLengths[version]);
  }
  BdxPayloadFields fields;
  fields.version = 9;
  // Version 9 has length 0, so nothing is built.
  EXPECT_TRUE(BuildBdxPayload(fields).empty());
}

TEST(BdxPayloadBuilder, BuildsAPayloadWhoseLengthDisagreesWithItsVersion) {
  BdxPayloadFields fields = FullFields();
  fields.version = 6;
  // Version 6 normally has 33 bytes. Here it is forced to 31.
  const std::vector<uint8_t> payload = BuildBdxPayloadWithLength(fields, 31);
  ASSERT_EQ(payload.size(), 31u);
  // The version bits still say 6 even though the length belongs to versions 4 and 5.
  EXPECT_EQ(payload[0] & 0x3F, 6);
  // Zero is the smallest accepted length and yields no bytes.
  EXPECT_EQ(BuildBdxPayloadWithLength(fields, 0).size(), 0u);
}

TEST(BdxPayloadBuilder, CarriedCalibrationIsInRecordOrderAndCutByLength) {
  BdxPayloadFields fields = FullFields();
  // 0.1 has no exact half form. The expected value therefore goes through RoundToHalf, which gives
  // 0.0999755859375.
  fields.axes[0].tilt = 0.1f;  // not a half: carried as its rounded value
  const std::array<double, 14> all = CarriedCalibration(fields);
  // Record order per axis: tilt, phase, curve, harmonic phase, harmonic magnitude, curve mod
  // phase, curve mod magnitude. So axis 1 contributes -2.0 (tilt) before -1.0 (phase).
  const std::array<double, 14> expected_all = {RoundToHalf(0.1f),
                                               1.0,
                                               -0.25,
                                               2.0,
                                               0.125,
                                               3.0,
                                               -4.0,
                                               -2.0,
                                               -1.0,
                                               0.75,
                                               0.0625,
                                               8.0,
                                               -0.5,
                                               1.5};
  EXPECT_EQ(all, expected_all);

  // Phase at 6 to 9 and tilt at 10 to 13 fit in 14 bytes. Curve at 16 does not.
  fields.version = 1;  // 14 bytes: tilt and phase only
  const std::array<double, 14> v1 = CarriedCalibration(fields);
  const std::array<double, 14> expected_v1 = {
      RoundToHalf(0.1f), 1.0, 0, 0, 0, 0, 0, -2.0, -1.0, 0, 0, 0, 0, 0};
  EXPECT_EQ(v1, expected_v1);

  // Axis 1 harmonic magnitude at 29 ends exactly at 31. Curve mod phase at 33 lies past the end.
  // Slots 4 and 11 are the harmonic magnitudes; slots 5 and 13 are curve-mod fields.
  fields.version = 4;  // 31 bytes: everything up to the harmonic magnitudes
  const std::array<double, 14> v4 = CarriedCalibration(fields);
  EXPECT_EQ(v4[4], 0.125);
  EXPECT_EQ(v4[11], 8.0);
  EXPECT_EQ(v4[5], 0.0);
  EXPECT_EQ(v4[13], 0.0);
}

}  // namespace bdx_payload_builder_test
}  // namespace room
}  // namespace corvan
