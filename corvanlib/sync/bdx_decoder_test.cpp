/*
 * Tests BDX decoding on hand-written and generated frames. Every payload version round-trips its
 * fields, the length must carry its version, rotated frames are found, and any damaged bit fails
 * without touching the records. The first complete frame decides, and ring positions without a bit
 * read as 1. A fixture builds payloads byte by byte to check the dynamic-state rules for firmware,
 * gravity, mode, channel and faults.
 */
#include "corvanlib/sync/bdx_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "corvanlib/sync/bdx_test_frames.h"

namespace corvan {
namespace bdx_decoder_test {

using bdx_test::FrameBits;
using bdx_test::Payload;
using bdx_test::Rotated;

// Only '0' and '1' become bits, so the spaces in the frame text are just layout.
std::vector<uint8_t> BitsFromText(const std::string& text) {
  std::vector<uint8_t> bits;
  for (char c : text) {
    if (c == '0' || c == '1') bits.push_back(static_cast<uint8_t>(c - '0'));
  }
  return bits;
}

// Version 1, serial 0x12345678; phase 1.0 and -2.0, tilt 0.5 and 0.25; CRC-32 0x90CD5709.
const char kVersion1Frame[] =
    "00000000000000000 1"
    "00001110 00000000 1"                       // length 14
    "00000001 00000000 1"                       // version word
    "01111000 01010110 1 00110100 00010010 1"   // serial
    "00000000 00111100 1 00000000 11000000 1"   // phase, axis 0 and 1
    "00000000 00111000 1 00000000 00110100 1"   // tilt, axis 0 and 1
    "00001001 01010111 1 11001101 10010000 1";  // CRC

TEST(DecodeBdxFromBits, DecodesAHandWrittenVersion1Frame) {
  const std::vector<uint8_t> bits = BitsFromText(kVersion1Frame);
  // The frame is 18 preamble bits plus ten 17-bit words (length, version, two serial, two phase,
  // two tilt, two CRC): 18 + 170 = 188.
  ASSERT_EQ(bits.size(), 188u);
  BaseStationInfo info;
  BaseDynamicState dynamic;
  // A stale firmware, which version 1 must overwrite with 0.
  dynamic.firmware = 99;
  ASSERT_TRUE(DecodeBdxFromBits(&info, &dynamic, bits, 0));
  EXPECT_TRUE(info.valid);
  EXPECT_EQ(info.serialNumber, 0x12345678u);
  EXPECT_EQ(info.modelId, 0);
  EXPECT_EQ(info.bdxVersion, 1);
  // Record order puts tilt before phase, axis 1 starts at index 7, and values that are not sent
  // are 0.
  const std::vector<double> expected = {0.5, 1.0, 0, 0, 0, 0, 0, 0.25, -2.0, 0, 0, 0, 0, 0};
  EXPECT_EQ(info.baseCalibration, expected);
  EXPECT_EQ(dynamic.firmware, 0);
  EXPECT_EQ(dynamic.mode, BaseDynamicState::MODE_UNKNOWN);
}

// Every field of a version-8 payload, each calibration value distinct; a shorter version keeps
// the first `length` bytes, which is exactly the fields it has.
const uint32_t kSerial = 0xCAFE0042u;
// 0x3C00 is 1.0 and each unit adds 1/1024, so tilt on axis 0 is 0x3C01 = 1 + 1/1024. The term 8v +
// a + 1 keeps all fourteen values distinct.
uint16_t CalibrationHalf(int value, int axis) {  // 1 + (8v + a + 1) / 1024
  return static_cast<uint16_t>(0x3C00 + 8 * value + axis + 1);
}
double CalibrationValue(int value, int axis) { return 1.0 + (8 * value + axis + 1) / 1024.0; }

std::vector<uint8_t> FullPayload(int length, int version) {
  // Offsets of tilt, phase, curve, harmonicPhase, harmonicMagnitude, curveModPhase,
  // curveModMagnitude for axis 0.
  const int kOffsets[7] = {10, 6, 16, 23, 27, 33, 37};
  Payload full(43);
  // For firmware, version 8 reads (1 + 2) * 1000 + 1 = 3001, versions 5 to 7 read the bits above
  // the version (33), and version 4 and below read 0.
  full.Put16(0, static_cast<uint16_t>((1 << 11) | (1 << 6) | version)).Put32(2, kSerial);
  for (int v = 0; v < 7; ++v) {
    for (int a = 0; a < 2; ++a) full.Put16(kOffsets[v] + 2 * a, CalibrationHalf(v, a));
  }
  // Model 13 is below 14, so its mode depends on the version and the mark. Its firmware (33 or 0)
  // is below 842, so gravity is zeroed except at version 8.
  full.Put8(14, 7).Put8(15, 13);                                      // resets, model
  full.Put8(20, 0).Put8(21, static_cast<uint8_t>(-127)).Put8(22, 0);  // gravity
  // 0x82 is value 2 with the mark set; 0x81 is the valid bit plus laser0.
  full.Put8(31, 0x82).Put8(32, 0x81).Put16(41, 0xBEEF);               // mode, faults, nonce
  return std::vector<uint8_t>(full.bytes().begin(), full.bytes().begin() + length);
}

void ExpectSameState(const BaseDynamicState& a, const BaseDynamicState& b) {
  EXPECT_EQ(a.firmware, b.firmware);
  EXPECT_EQ(a.resets, b.resets);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.gravity[i], b.gravity[i]);
  EXPECT_EQ(a.mode, b.mode);
  EXPECT_EQ(a.faults, b.faults);
  EXPECT_EQ(a.nonce, b.nonce);
  EXPECT_EQ(a.channel, b.channel);
}

struct VersionRow {
  int length;
  int version;
  int calibration_values_per_axis;  // sent values in record order (tilt and phase first)
};
// One row for each length and version that VersionMatchesLength accepts; the length 31 appears
// twice.
const VersionRow kVersions[] = {{14, 1, 2}, {16, 2, 2}, {23, 3, 3}, {31, 4, 5},
                                {31, 5, 5}, {33, 6, 5}, {41, 7, 7}, {43, 8, 7}};

TEST(DecodeBdxFromBits, EveryVersionRoundTripsItsFields) {
  for (const VersionRow& row : kVersions) {
    SCOPED_TRACE(row.version);
    BaseStationInfo info;
    BaseDynamicState dynamic;
    ASSERT_TRUE(
        DecodeBdxFromBits(&info, &dynamic, FrameBits(FullPayload(row.length, row.version)), 0));
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.serialNumber, kSerial);
    EXPECT_EQ(info.bdxVersion, row.version);
    // The model at byte 15 exists only from 16 bytes on; shorter payloads read it as 0.
    EXPECT_EQ(info.modelId, row.length >= 16 ? 13 : 0);
    ASSERT_EQ(info.baseCalibration.size(), 14u);
    for (int a = 0; a < 2; ++a) {
      for (int v = 0; v < 7; ++v) {
        SCOPED_TRACE(7 * a + v);
        const double want = v < row.calibration_values_per_axis ? CalibrationValue(v, a) : 0.0;
        EXPECT_EQ(info.baseCalibration[7 * a + v], want);
      }
    }
    EXPECT_EQ(dynamic.resets, row.length >= 16 ? 7 : 0);
    EXPECT_EQ(dynamic.nonce, row.length >= 43 ? 0xBEEF : 0);
    // The fault byte arrives from version 6 on, and 0x81 has the valid bit and laser0.
    EXPECT_EQ(dynamic.faults, row.version >= 6 ? uint32_t{BaseDynamicState::laser0} : 0u);
    // Mode byte 0x82 of model 13: mode C before version 8, then channel 2 by the mark; the
    // gravity (0, -127, 0) only from version 8 (firmware 3001, older ones 33 or 0).
    const int32_t want_mode = row.version < 6   ? BaseDynamicState::MODE_UNKNOWN
                              : row.version < 8 ? BaseDynamicState::MODE_C
                                                : BaseDynamicState::MODE_SOB;
    EXPECT_EQ(dynamic.mode, want_mode);
    EXPECT_EQ(dynamic.channel, row.version == 8 ? 2 : 0);
    EXPECT_EQ(dynamic.firmware, row.version == 8 ? 3001 : row.version >= 5 ? 33 : 0);
    // Only version 8 has a firmware (3001) of at least 842. Below that, model 13 gets zero
    // gravity, while (0, -127, 0) / 127 normalises to (0, -1, 0).
    EXPECT_EQ(dynamic.gravity[1], row.version == 8 ? -1.0f : 0.0f);
  }
}

// Every frame has a correct CRC, so the result depends only on the length and version check. It
// runs all 64 six-bit versions against the valid lengths and three lengths that no version has.
TEST(DecodeBdxFromBits, LengthMustCarryItsVersion) {
  const int kLengths[] = {14, 16, 23, 31, 33, 41, 43, 15, 32, 42};
  for (int length : kLengths) {
    for (int version = 0; version < 64; ++version) {
      bool allowed = false;
      for (const VersionRow& row : kVersions) {
        allowed |= row.length == length && row.version == version;
      }
      SCOPED_TRACE(testing::Message() << "length " << length << " version " << version);
      BaseStationInfo info;
      EXPECT_EQ(DecodeBdxFromBits(&info, nullptr, FrameBits(FullPayload(length, version)), 0),
                allowed);
    }
  }
}

TEST(DecodeBdxFromBits, RejectsLengthsBeyondTheLongestPayload) {
  // 45 and 52 bytes with a correct CRC: the frame completes (52 just fits the accumulator),
  // but no version is that long.
  for (int length : {45, 52}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> payload = FullPayload(43, 8);
    // 0x55 fills the bytes past the 43 of a version-8 payload.
    payload.resize(length, 0x55);
    BaseStationInfo info;
    EXPECT_FALSE(DecodeBdxFromBits(&info, nullptr, FrameBits(payload), 0));
    // The failed decode never reaches ParseBdxCalibration, so valid stays false.
    EXPECT_FALSE(info.valid);
  }
}

TEST(DecodeBdxFromBits, FindsAFrameRotatedByAnyAmount) {
  // The shortest payload, an odd-length one and the longest.
  for (const VersionRow& row : {kVersions[0], kVersions[5], kVersions[7]}) {
    const std::vector<uint8_t> frame = FrameBits(FullPayload(row.length, row.version));
    // Every shift from 0 to the frame size - 1 must decode, because the decoder walks the bits
    // twice.
    for (size_t shift = 0; shift < frame.size(); ++shift) {
      SCOPED_TRACE(testing::Message() << "version " << row.version << " shift " << shift);
      BaseStationInfo info;
      ASSERT_TRUE(DecodeBdxFromBits(&info, nullptr, Rotated(frame, shift), 0));
      EXPECT_EQ(info.serialNumber, kSerial);
    }
  }
}

TEST(DecodeBdxFromBits, HonoursTheZeroValue) {
  std::vector<uint8_t> bits = FrameBits(FullPayload(33, 6));
  // Nonzero bytes stand in for both bit values.
  for (uint8_t& b : bits) b = b ? 'x' : '-';
  BaseStationInfo info;
  EXPECT_TRUE(DecodeBdxFromBits(&info, nullptr, bits, '-'));
  // With zero value 0, every byte reads as 1.
  EXPECT_FALSE(DecodeBdxFromBits(&info, nullptr, bits, 0));
}

// Every bit of a frame counts: flipping any one makes the decode fail and leaves the records
// as they were. The only exception is the zero byte that pads an odd payload, which the frame
// leaves out of its CRC; flipping one of its bits changes nothing that is decoded.
TEST(DecodeBdxFromBits, RejectsEveryFlippedBit) {
  for (const VersionRow& row : kVersions) {
    SCOPED_TRACE(row.version);
    const std::vector<uint8_t> frame = FrameBits(FullPayload(row.length, row.version));
    BaseStationInfo good;
    BaseDynamicState good_dynamic;
    ASSERT_TRUE(DecodeBdxFromBits(&good, &good_dynamic, frame, 0));
    // -1 for even lengths, so the exception never applies to them.
    const int padding_first = row.length % 2 ? bdx_test::PayloadBitPosition(row.length) : -1;

    for (int p = 0; p < static_cast<int>(frame.size()); ++p) {
      SCOPED_TRACE(p);
      std::vector<uint8_t> damaged = frame;
      damaged[p] ^= 1;
      BaseStationInfo info;
      // Sentinels that a failed decode must leave in place.
      info.serialNumber = 0x5E771E;
      BaseDynamicState dynamic;
      dynamic.nonce = 0x1234;
      const bool decoded = DecodeBdxFromBits(&info, &dynamic, damaged, 0);
      // The eight bits starting at padding_first are the padding byte.
      if (padding_first >= 0 && p >= padding_first && p < padding_first + 8) {
        ASSERT_TRUE(decoded);
        EXPECT_EQ(info.baseCalibration, good.baseCalibration);
        ExpectSameState(dynamic, good_dynamic);
      } else {
        ASSERT_FALSE(decoded);
        EXPECT_FALSE(info.valid);
        EXPECT_EQ(info.serialNumber, 0x5E771Eu);
        EXPECT_TRUE(info.baseCalibration.empty());
        EXPECT_EQ(dynamic.nonce, 0x1234);
      }
    }
  }
}

TEST(DecodeBdxFromBits, ResynchronisesAfterADamagedSyncBit) {
  const std::vector<uint8_t> first = FrameBits(FullPayload(33, 6));
  std::vector<uint8_t> stream = first;
  // 153 = 34 + 17 * 7, the sync bit that ends the eighth word after the 18-bit preamble. Decoding
  // can only succeed on the appended frame, since the first complete frame decides.
  stream[17 * 9] = 0;  // a sync bit in the middle of the payload
  Payload other(14);
  // A minimal version-1 payload: version word 1 and a serial, with the rest 0.
  other.Put16(0, 1).Put32(2, 0x0BADF00D);
  const std::vector<uint8_t> second = FrameBits(other.bytes());
  stream.insert(stream.end(), second.begin(), second.end());
  BaseStationInfo info;
  ASSERT_TRUE(DecodeBdxFromBits(&info, nullptr, stream, 0));
  EXPECT_EQ(info.serialNumber, 0x0BADF00Du);
}

TEST(DecodeBdxFromBits, TheFirstCompleteFrameDecides) {
  std::vector<uint8_t> stream = FrameBits(FullPayload(33, 6));
  stream[bdx_test::PayloadBitPosition(4) + 3] ^= 1;  // a serial bit: the CRC fails
  const std::vector<uint8_t> good = FrameBits(FullPayload(33, 6));
  stream.insert(stream.end(), good.begin(), good.end());
  BaseStationInfo info;
  // The loop stops at the first complete frame, whose CRC fails, so the good copy after it is
  // never tried.
  EXPECT_FALSE(DecodeBdxFromBits(&info, nullptr, stream, 0));
  // With no bits, n is 0 and decoding fails at once.
  EXPECT_FALSE(DecodeBdxFromBits(&info, nullptr, {}, 0));
}

TEST(DecodeBdxFromBitRing, UnknownPositionsReadAsOnes) {
  const std::vector<uint8_t> frame = FrameBits(FullPayload(43, 8));
  BdxBitRing ring(static_cast<int>(frame.size()));
  BaseStationInfo info;
  // kNoBit reads as 1, so an unset ring is all ones.
  EXPECT_FALSE(DecodeBdxFromBitRing(ring, &info, nullptr));  // all unknown

  // Filled from an arbitrary BDX index on, so the frame lands rotated; the first preamble bit
  // comes last.
  const int64_t start = 1000003;
  for (size_t i = 1; i < frame.size(); ++i) {
    ring.Set(start + static_cast<int64_t>(i), frame[i]);
  }
  EXPECT_FALSE(DecodeBdxFromBitRing(ring, &info, nullptr));  // sixteen zeros are no preamble
  ring.Set(start, frame[0]);
  BaseDynamicState dynamic;
  // The ring's size equals the frame's, so walking it twice meets the whole frame.
  ASSERT_TRUE(DecodeBdxFromBitRing(ring, &info, &dynamic));
  EXPECT_EQ(info.serialNumber, kSerial);
  EXPECT_EQ(dynamic.nonce, 0xBEEF);

  // Position start + 18 is the first bit after the 18-bit preamble. That is the top bit of the
  // length's low byte, 43 = 00101011, and kNoBit turns that 0 into a 1.
  ring.Set(start + 18, BdxBitRing::kNoBit);  // a lost zero of the length word
  EXPECT_FALSE(DecodeBdxFromBitRing(ring, &info, nullptr));
}

TEST(ParseBdxCalibration, PlacesEachHalfAtItsIndex) {
  uint8_t payload[kBdxMaxPayloadBytes] = {};
  const std::vector<uint8_t> bytes = FullPayload(43, 8);
  std::memcpy(payload, bytes.data(), bytes.size());
  BaseStationInfo info;
  // A stale entry; the size check shows the vector is replaced, not appended to.
  info.baseCalibration = {9.0};
  ParseBdxCalibration(&info, payload);
  EXPECT_TRUE(info.valid);
  ASSERT_EQ(info.baseCalibration.size(), 14u);
  using B = BaseStationInfo;
  EXPECT_EQ(info.baseCalibration[B::tilt], 1.0 + 1 / 1024.0);                // bytes 10, 11
  // Phase is value 1 on axis 1: 8 * 1 + 1 + 1 = 10.
  EXPECT_EQ(info.baseCalibration[7 + B::phase], 1.0 + 10 / 1024.0);          // bytes 8, 9
  // curveModMagnitude is value 6 on axis 0: 8 * 6 + 0 + 1 = 49.
  EXPECT_EQ(info.baseCalibration[B::curveModMagnitude], 1.0 + 49 / 1024.0);  // bytes 37, 38
  // Both calls must return without touching anything for null records.
  ParseBdxCalibration(nullptr, payload);
  ParseBdxDynamicState(nullptr, payload);
}

// The dynamic state from payloads built field by field.
class DynamicStateTest : public testing::Test {
 protected:
  BaseDynamicState Parse(int version, uint8_t model, uint16_t firmware_field = 0) {
    // The firmware field sits above the 6 version bits.
    Put16(0, static_cast<uint16_t>((firmware_field << 6) | version));
    payload_[15] = model;
    BaseDynamicState state;
    state.channel = 77;  // every field is written
    ParseBdxDynamicState(&state, payload_);
    return state;
  }
  void Put16(int offset, uint16_t value) {
    payload_[offset] = static_cast<uint8_t>(value);
    payload_[offset + 1] = static_cast<uint8_t>(value >> 8);
  }
  // Zero-filled, so unset fields read as 0, like those of a short payload.
  uint8_t payload_[kBdxMaxPayloadBytes] = {};
};

TEST_F(DynamicStateTest, FirmwareByVersion) {
  struct Case {
    uint16_t word;
    uint16_t firmware;
  };
  // 0xFFC5 is version 5 with word >> 6 = 1023. 0xF808 is version 8: (31 + 2) * 1000 + 0 = 33000.
  // 0x07C8 is version 8: (0 + 2) * 1000 + 31 = 2031.
  const Case kCases[] = {
      {0x0848, 3001},  // version 8: (1 + 2) * 1000 + 1
      {0x0046, 1},     // version 6: the word's top ten bits
      {0xFFC5, 1023},  // version 5
      {0xFFC4, 0},     // version 4 and below send none
      {0xF808, 33000}, {0x07C8, 2031},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.word);
    Put16(0, c.word);
    BaseDynamicState state;
    ParseBdxDynamicState(&state, payload_);
    EXPECT_EQ(state.firmware, c.firmware);
  }
}

TEST_F(DynamicStateTest, GravityIsNormalisedExceptOnOldFirmware) {
  payload_[20] = 3;
  payload_[21] = 0;
  payload_[22] = static_cast<uint8_t>(-4);
  for (uint8_t model : {11, 13}) {
    SCOPED_TRACE(model);
    // Version 7 takes the field itself as the firmware, so 841 and 842 sit on either side of the
    // cut-off.
    const BaseDynamicState old_firmware = Parse(7, model, 841);
    EXPECT_EQ(old_firmware.gravity[0], 0.0f);
    EXPECT_EQ(old_firmware.gravity[2], 0.0f);
    const BaseDynamicState current = Parse(7, model, 842);
    // (3, 0, -4) / 127 normalises to (0.6, 0, -0.8).
    EXPECT_FLOAT_EQ(current.gravity[0], 0.6f);
    EXPECT_EQ(current.gravity[1], 0.0f);
    EXPECT_FLOAT_EQ(current.gravity[2], -0.8f);
  }
  // Version 3 gives firmware 0, but model 12 is not covered by the old-firmware rule.
  EXPECT_FLOAT_EQ(Parse(3, 12).gravity[0], 0.6f);  // other models regardless of firmware
  payload_[20] = payload_[22] = 0;
  const BaseDynamicState none = Parse(7, 5);
  EXPECT_EQ(none.gravity[0], 0.0f);
  // A zero vector skips the division instead of giving NaN.
  EXPECT_FALSE(std::isnan(none.gravity[2]));
}

TEST_F(DynamicStateTest, ModeAndChannel) {
  struct Case {
    const char* name;
    int version;
    uint8_t model;
    uint8_t mode_byte;
    int32_t mode;
    int32_t channel;
  };
  // Model 13 before version 8 turns values of 3 and up into channels by subtracting 3. From
  // version 8 the mark selects a channel. Models 14 and up always use sync on beam, and a version
  // below 6 or a model below 4 returns early.
  const Case kCases[] = {
      {"model 13 v7, 5 is channel 2", 7, 13, 5, BaseDynamicState::MODE_SOB, 2},
      {"model 13 v7, 3 is channel 0", 7, 13, 3, BaseDynamicState::MODE_SOB, 0},
      {"model 13 v7, 2 is mode C", 7, 13, 2, BaseDynamicState::MODE_C, 0},
      {"model 13 v7 ignores bit 7", 7, 13, 0x80, BaseDynamicState::MODE_A, 0},
      {"model 13 v8 marked", 8, 13, 0x85, BaseDynamicState::MODE_SOB, 5},
      {"model 13 v8 unmarked", 8, 13, 0x01, BaseDynamicState::MODE_B, 0},
      {"model 13 v8 unmarked out of range", 8, 13, 0x05, BaseDynamicState::MODE_UNKNOWN, 0},
      {"model 14 always sync on beam", 6, 14, 0x83, BaseDynamicState::MODE_SOB, 3},
      {"model 200", 6, 200, 0, BaseDynamicState::MODE_SOB, 0},
      {"model 4 mode A", 6, 4, 0, BaseDynamicState::MODE_A, 0},
      {"model 12 out of range", 6, 12, 3, BaseDynamicState::MODE_UNKNOWN, 0},
      {"model 3 sends no mode", 8, 3, 1, BaseDynamicState::MODE_UNKNOWN, 0},
      {"version 5 sends no mode", 5, 13, 1, BaseDynamicState::MODE_UNKNOWN, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    payload_[31] = c.mode_byte;
    const BaseDynamicState state = Parse(c.version, c.model);
    EXPECT_EQ(state.mode, c.mode);
    EXPECT_EQ(state.channel, c.channel);
  }
}

TEST_F(DynamicStateTest, FaultMapsByRotorCount) {
  using S = BaseDynamicState;
  struct Case {
    uint8_t model;
    uint8_t fault_byte;
    uint32_t faults;
  };
  // Two-rotor models know bits 0, 1, 4 and 5, while single-rotor models know bits 0 to 3. So 0xC8
  // on model 5 sets bits 6 and 3, and neither is known there.
  const Case kCases[] = {
      // Two rotors (model 5, kind 1).
      {5, 0x81, S::laser0},
      {5, 0x84, S::unknown_fault},
      {5, 0x01, 0},  // bit 7 clear: no valid fault bits
      {5, 0xB3, S::laser0 | S::motor0 | S::laser1 | S::motor1},
      {5, 0xC8, S::unknown_fault},
      // One rotor (model 10, kind 3; model 13, kind 5).
      {10, 0x88, S::temp_low},
      {10, 0x8C, S::temp_high},
      {10, 0x84, 0},  // bit 2 alone only chooses the temperature fault
      {13, 0x83, S::laser0 | S::motor0},
      {13, 0x90, S::unknown_fault},
      {13, 0xE9, S::laser0 | S::temp_low | S::unknown_fault},
      // Model 3 decodes none.
      {3, 0xFF, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "model " << int{c.model} << " byte " << int{c.fault_byte});
    payload_[32] = c.fault_byte;
    // Version 6 lets every model past the early return read its fault byte; model 3 stops sooner,
    // since models below 4 return before the fault byte.
    EXPECT_EQ(Parse(6, c.model).faults, c.faults);
  }
}

TEST_F(DynamicStateTest, ResetsAndNonce) {
  payload_[14] = 200;
  Put16(41, 0x8001);
  // Version 2 returns before the mode is read, yet resets and nonce are still read and the channel
  // sentinel 77 is cleared to 0.
  const BaseDynamicState state = Parse(2, 0);
  EXPECT_EQ(state.resets, 200);
  EXPECT_EQ(state.nonce, 0x8001);
  EXPECT_EQ(state.channel, 0);
}

}  // namespace bdx_decoder_test
}  // namespace corvan
