#include "testing/room/bdx_frame_encoder.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "testing/room/bdx_payload_builder.h"

namespace corvan {
namespace room {
namespace bdx_frame_encoder_test {

std::string BitsToString(const std::vector<uint8_t>& bits) {
  std::string text;
  for (uint8_t bit : bits) text += bit == 0 ? '0' : bit == 1 ? '1' : '?';
  return text;
}

std::string WithoutSpaces(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return text;
}

// Reads the bytes back out of a frame by position alone: the data bits between the sync bits.
std::vector<uint8_t> DataBytes(const std::vector<uint8_t>& bits) {
  std::vector<uint8_t> bytes;
  uint8_t byte = 0;
  int held = 0;
  for (size_t i = 18; i < bits.size(); ++i) {
    if (i % 17 == 0) continue;
    byte = static_cast<uint8_t>((byte << 1) | bits[i]);
    if (++held == 8) {
      bytes.push_back(byte);
      byte = 0;
      held = 0;
    }
  }
  return bytes;
}

TEST(BdxFrameEncoder, CrcIsTheStandardCrc32) {
  const std::string check = "123456789";
  EXPECT_EQ(BdxPayloadCrc(std::vector<uint8_t>(check.begin(), check.end())), 0xCBF43926u);
  EXPECT_EQ(BdxPayloadCrc({0x01, 0x02}), 0xB6CC4292u);
  EXPECT_EQ(BdxPayloadCrc({}), 0u);
}

TEST(BdxFrameEncoder, EncodesASmallPayloadBitForBit) {
  // Length 2 (low byte first), the payload word, then CRC 0xB6CC4292 least significant byte
  // first; a sync bit before every word and one at the end.
  const std::string expected = WithoutSpaces(
      "00000000000000000 1 00000010 00000000 1 00000001 00000010 "
      "1 10010010 01000010 1 11001100 10110110 1");
  EXPECT_EQ(BitsToString(EncodeBdxFrame({0x01, 0x02})), expected);
}

TEST(BdxFrameEncoder, PadsAnOddPayloadButLeavesThePadOutOfTheCrc) {
  // CRC-32 of the single byte 0xAB is 0x930695ED; that of 0xAB 0x00 would be 0x0C2A77DD.
  const std::vector<uint8_t> bits = EncodeBdxFrame({0xAB});
  ASSERT_EQ(bits.size(), 86u);
  const std::vector<uint8_t> expected = {0x01, 0x00, 0xAB, 0x00, 0xED, 0x95, 0x06, 0x93};
  EXPECT_EQ(DataBytes(bits), expected);
}

TEST(BdxFrameEncoder, FrameLengthsMatchThePayloadVersions) {
  struct Case {
    int version;
    int payload_length;
    int frame_bits;
  };
  const Case kCases[] = {{1, 14, 188}, {2, 16, 205}, {3, 23, 273}, {4, 31, 341},
                         {5, 31, 341}, {6, 33, 358}, {7, 41, 426}, {8, 43, 443}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.version);
    BdxPayloadFields fields;
    fields.version = c.version;
    fields.serialNumber = 0xFFFFFFFFu;
    const std::vector<uint8_t> payload = BuildBdxPayload(fields);
    ASSERT_EQ(static_cast<int>(payload.size()), c.payload_length);
    EXPECT_EQ(BdxFrameBitCount(c.payload_length), c.frame_bits);
    EXPECT_EQ(static_cast<int>(EncodeBdxFrame(payload).size()), c.frame_bits);
  }
}

TEST(BdxFrameEncoder, EveryFrameHasItsPreambleSyncBitsAndContents) {
  for (int version = 1; version <= 8; ++version) {
    SCOPED_TRACE(version);
    BdxPayloadFields fields;
    fields.version = version;
    fields.serialNumber = 0x80C0E0F1u;
    fields.axes[1].curveModMagnitude = -0.75f;
    fields.nonce = 0xA55A;
    const std::vector<uint8_t> payload = BuildBdxPayload(fields);
    const std::vector<uint8_t> bits = EncodeBdxFrame(payload);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(bits[i], 0) << i;
    for (size_t i = 17; i < bits.size(); i += 17) EXPECT_EQ(bits[i], 1) << i;
    EXPECT_EQ(bits.size() % 17, 1u);  // the final sync bit sits on a multiple of 17 too
    EXPECT_EQ(bits.back(), 1);

    std::vector<uint8_t> expected = {static_cast<uint8_t>(payload.size()), 0};
    expected.insert(expected.end(), payload.begin(), payload.end());
    if (payload.size() % 2 != 0) expected.push_back(0);
    const uint32_t crc = BdxPayloadCrc(payload);
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    EXPECT_EQ(DataBytes(bits), expected);
  }
}

TEST(BdxFrameEncoder, AppendsBitsMostSignificantFirst) {
  std::vector<uint8_t> bits = {1};
  AppendBits(0x96, &bits);
  EXPECT_EQ(BitsToString(bits), "110010110");
}

}  // namespace bdx_frame_encoder_test
}  // namespace room
}  // namespace corvan
