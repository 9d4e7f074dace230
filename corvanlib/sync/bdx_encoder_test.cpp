/*
 * Checks EncodeBdxBits against frames built by hand. Its patterns must equal the matching
 * stretches of such a frame and appear only when their value pairs hold something. It needs
 * exactly 14 values and carries each value rounded to a half-precision float. AppendByteBits and
 * BdxBitsToText are checked on their own.
 */
#include "corvanlib/sync/bdx_encoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "corvanlib/sync/bdx_bit_ring.h"
#include "corvanlib/sync/bdx_test_frames.h"

namespace corvan {
namespace bdx_encoder_test {

using bdx_test::PayloadBitPosition;

// Calibration value i is 1 + (i + 1) / 1024, whose half is 0x3C01 + i.
BaseStationInfo DistinctCalibration() {
  BaseStationInfo info;
  for (int i = 0; i < 14; ++i) info.baseCalibration.push_back(1.0 + (i + 1) / 1024.0);
  return info;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bits, int first, int count) {
  return std::vector<uint8_t>(bits.begin() + first, bits.begin() + first + count);
}

TEST(EncodeBdxBits, PatternsAreTheFrameBitsThatCarryTheCalibration) {
  // The same halves placed by hand at their payload offsets (axis 0, then axis 1).
  bdx_test::Payload payload(43);
  payload.Put16(0, 8);
  // Value v of axis a sits at kOffsets[v] + 2 * a, so axis 1's phase (index 8, half 0x3C09) lands
  // at byte 8. Index 2's offset, 16, lies in no pattern.
  const int kOffsets[7] = {10, 6, 16, 23, 27, 33, 37};  // tilt, phase, curve, ...
  for (int axis = 0; axis < 2; ++axis) {
    for (int v = 0; v < 7; ++v) {
      payload.Put16(kOffsets[v] + 2 * axis, static_cast<uint16_t>(0x3C01 + 7 * axis + v));
    }
  }
  const std::vector<uint8_t> frame = bdx_test::FrameBits(payload.bytes());

  const BaseStationInfo info = DistinctCalibration();
  const std::vector<std::vector<uint8_t>> patterns = EncodeBdxBits(&info);
  ASSERT_EQ(patterns.size(), 3u);
  // Byte 6 starts a word at bit 86, so the sync at 85 leads and four words with their syncs
  // follow: 1 + 4 * 17 = 69.
  EXPECT_EQ(patterns[0], Slice(frame, PayloadBitPosition(6) - 1, 69));  // with the sync before
  // Byte 23 is the second half of a word, at bit 230. Its 8 bytes cross 4 syncs and end mid-word,
  // giving 64 + 4 = 68.
  EXPECT_EQ(patterns[1], Slice(frame, PayloadBitPosition(23), 68));
  EXPECT_EQ(patterns[2], Slice(frame, PayloadBitPosition(33), 68));

  BdxBitRing ring(static_cast<int>(frame.size()));
  for (size_t i = 0; i < frame.size(); ++i) ring.Set(static_cast<int64_t>(i), frame[i]);
  for (const std::vector<uint8_t>& pattern : patterns) EXPECT_TRUE(ring.Contains(pattern));
}

TEST(EncodeBdxBits, BuildsOnlyPatternsWithValuesOnBothPairs) {
  using B = BaseStationInfo;
  struct Case {
    const char* name;
    std::vector<int> zeroed;  // indices set to 0
    size_t pattern_count;
    size_t first_size;
  };
  // A pair joins one value's two axes, (k, k + 7). Zeroing 5 and 13 leaves 12 and 6 alive in C's
  // two pairs. The last case keeps only 2 and 9, which no pattern holds.
  const Case kCases[] = {
      {"all three", {}, 3, 69},
      {"no curvature modulation", {5, 6, 12, 13}, 2, 69},
      {"one axis of a pair is enough", {5, 13}, 3, 69},
      {"no tilt on either axis", {B::tilt, 7 + B::tilt}, 2, 68},
      {"no harmonic magnitude", {4, 11, 5, 6, 12, 13}, 1, 69},
      {"nothing", {0, 1, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13}, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BaseStationInfo info = DistinctCalibration();
    for (int i : c.zeroed) info.baseCalibration[i] = 0.0;
    const std::vector<std::vector<uint8_t>> patterns = EncodeBdxBits(&info);
    ASSERT_EQ(patterns.size(), c.pattern_count);
    if (!patterns.empty()) {
      EXPECT_EQ(patterns[0].size(), c.first_size);
    }
  }
}

TEST(EncodeBdxBits, NeedsFourteenValues) {
  EXPECT_TRUE(EncodeBdxBits(nullptr).empty());
  BaseStationInfo info = DistinctCalibration();
  info.baseCalibration.pop_back();
  EXPECT_TRUE(EncodeBdxBits(&info).empty());
  info.baseCalibration.assign(16, 1.0);  // not normalised
  EXPECT_TRUE(EncodeBdxBits(&info).empty());
}

TEST(EncodeBdxBits, ValuesAreRoundedToHalves) {
  BaseStationInfo info = DistinctCalibration();
  // 1e6 exceeds the largest finite half, 65504, so the first word carries 0x7C00, low byte first.
  info.baseCalibration[1] = 1e6;                  // phase of axis 0: infinity
  info.baseCalibration[8] = -(1.0 + 1 / 2048.0);  // a tie, away from zero: 0xBC01
  const std::vector<uint8_t> a = EncodeBdxBits(&info).at(0);
  std::vector<uint8_t> expected = {1};
  for (uint8_t byte : {0x00, 0x7C}) AppendByteBits(&expected, byte);
  expected.push_back(1);
  for (uint8_t byte : {0x01, 0xBC}) AppendByteBits(&expected, byte);
  expected.push_back(1);
  // 35 bits: the leading sync, bytes 6 and 7, a sync, bytes 8 and 9, and a sync.
  EXPECT_EQ(Slice(a, 0, 35), expected);
}

TEST(BdxBits, AppendAndText) {
  std::vector<uint8_t> bits = {7};
  AppendByteBits(&bits, 0xA1);
  // Bits go after what is already there, so the leading 7 is kept.
  EXPECT_EQ(bits, (std::vector<uint8_t>{7, 1, 0, 1, 0, 0, 0, 0, 1}));
  bits.push_back(0xFF);
  EXPECT_EQ(BdxBitsToText(bits), ".10100001.");
  EXPECT_EQ(BdxBitsToText({}), "");
}

}  // namespace bdx_encoder_test
}  // namespace corvan
