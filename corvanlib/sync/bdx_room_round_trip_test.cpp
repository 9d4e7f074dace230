// BDX frames from the synthetic room, whose encoder was written from the frame layout alone,
// decoded back to the truth they were built from.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "corvanlib/sync/bdx_bit_ring.h"
#include "corvanlib/sync/bdx_decoder.h"
#include "testing/room/bdx_frame_encoder.h"
#include "testing/room/bdx_payload_builder.h"

namespace corvan {
namespace bdx_room_round_trip_test {

using room::BdxAxisCalibration;
using room::BdxPayloadFields;

// Calibration values that are exact halves, so the room's rounding and ours agree.
BdxPayloadFields ExactTruth() {
  BdxPayloadFields truth;
  truth.firmwareField = 33;
  truth.serialNumber = 0x8BADF00Du;
  truth.axes[0] = BdxAxisCalibration{0.5f, -0.25f, 0.0078125f, 1.5f, -3.0f, 0.125f, 96.0f};
  truth.axes[1] = BdxAxisCalibration{-0.75f, 2.0f, -0.001953125f, 0.375f, 6.5f, -1.0f, 0.0f};
  truth.resetCount = 201;
  truth.gravity = {3, 0, -4};
  truth.nonce = 0xBEEF;
  return truth;
}

// Values that are no halves (nor ties between two), rounded to the nearest half either way.
BdxPayloadFields InexactTruth() {
  BdxPayloadFields truth = ExactTruth();
  truth.axes[0] = BdxAxisCalibration{0.0123f, -0.0456f, 0.1f, 3.14159f, -0.007f, 0.3f, 0.0031f};
  truth.axes[1] = BdxAxisCalibration{-0.0789f, 0.2468f, -0.05f, 2.71828f, 0.9f, -0.33f, 0.01f};
  return truth;
}

struct Truth {
  const char* name;
  BdxPayloadFields fields;
  uint8_t model;
  uint8_t mode_byte;
  uint8_t fault_byte;
  uint32_t faults;  // from version 6, when the fault byte is sent
};

std::vector<Truth> Truths() {
  using S = BaseDynamicState;
  return {
      {"two rotors, exact halves", ExactTruth(), 5, 0x01, 0xB1, S::laser0 | S::laser1 | S::motor1},
      {"two rotors, inexact values", InexactTruth(), 5, 0x01, 0x81, S::laser0},
      {"single rotor model 13", ExactTruth(), 13, 0x82, 0x83, S::laser0 | S::motor0},
  };
}

void ExpectDecodesToTruth(const Truth& truth, int version, const BaseStationInfo& info,
                          const BaseDynamicState& dynamic) {
  using S = BaseDynamicState;
  const BdxPayloadFields& fields = truth.fields;
  const int length = room::BdxPayloadLengthForVersion(version);
  EXPECT_TRUE(info.valid);
  EXPECT_EQ(info.serialNumber, fields.serialNumber);
  EXPECT_EQ(info.bdxVersion, version);
  EXPECT_EQ(info.modelId, length >= 16 ? truth.model : 0);

  BdxPayloadFields sent = fields;
  sent.version = version;
  const std::array<double, 14> carried = room::CarriedCalibration(sent);
  ASSERT_EQ(info.baseCalibration.size(), carried.size());
  for (size_t i = 0; i < carried.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(info.baseCalibration[i], carried[i]);
  }

  EXPECT_EQ(dynamic.resets, length >= 16 ? fields.resetCount : 0);
  EXPECT_EQ(dynamic.nonce, length >= 43 ? fields.nonce : 0);
  // Firmware field 33 is firmware 33 from version 5, and 3001 in version 8's split form.
  const uint16_t firmware = version == 8 ? 3001 : version >= 5 ? 33 : 0;
  EXPECT_EQ(dynamic.firmware, firmware);
  // Gravity (3, 0, -4) normalised, sent from version 3; model 13 sent none before 842.
  const bool gravity_sent = length >= 23 && !(truth.model == 13 && firmware < 842);
  EXPECT_FLOAT_EQ(dynamic.gravity[0], gravity_sent ? 0.6f : 0.0f);
  EXPECT_EQ(dynamic.gravity[1], 0.0f);
  EXPECT_FLOAT_EQ(dynamic.gravity[2], gravity_sent ? -0.8f : 0.0f);

  int32_t mode = S::MODE_UNKNOWN;
  int32_t channel = 0;
  if (version >= 6) {
    if (truth.model != 13) {
      mode = S::MODE_B;  // mode byte 1
    } else if (version < 8) {
      mode = S::MODE_C;  // mode byte 2, the mark not yet read
    } else {
      mode = S::MODE_SOB;
      channel = 2;
    }
  }
  EXPECT_EQ(dynamic.mode, mode);
  EXPECT_EQ(dynamic.channel, channel);
  EXPECT_EQ(dynamic.faults, version >= 6 ? truth.faults : 0u);
}

TEST(BdxRoomRoundTrip, EveryVersionDecodesFromBits) {
  for (const Truth& truth : Truths()) {
    for (int version = 1; version <= 8; ++version) {
      SCOPED_TRACE(testing::Message() << truth.name << ", version " << version);
      BdxPayloadFields fields = truth.fields;
      fields.version = version;
      fields.modelId = truth.model;
      fields.modeByte = truth.mode_byte;
      fields.faultByte = truth.fault_byte;
      std::vector<uint8_t> bits = room::EncodeBdxFrame(room::BuildBdxPayload(fields));
      ASSERT_EQ(static_cast<int>(bits.size()),
                room::BdxFrameBitCount(room::BdxPayloadLengthForVersion(version)));
      // Surrounding noise of ones must not matter.
      bits.insert(bits.begin(), 5, 1);
      bits.insert(bits.end(), 9, 1);

      BaseStationInfo info;
      BaseDynamicState dynamic;
      ASSERT_TRUE(DecodeBdxFromBits(&info, &dynamic, bits, 0));
      ExpectDecodesToTruth(truth, version, info, dynamic);
    }
  }
}

TEST(BdxRoomRoundTrip, EveryVersionDecodesFromARotatedRing) {
  const Truth truth = Truths()[2];
  for (int version = 1; version <= 8; ++version) {
    BdxPayloadFields fields = truth.fields;
    fields.version = version;
    fields.modelId = truth.model;
    fields.modeByte = truth.mode_byte;
    fields.faultByte = truth.fault_byte;
    const std::vector<uint8_t> frame = room::EncodeBdxFrame(room::BuildBdxPayload(fields));
    const int size = static_cast<int>(frame.size());
    for (int offset : {0, 1, size / 3, size - 1}) {
      SCOPED_TRACE(testing::Message() << "version " << version << ", offset " << offset);
      BdxBitRing ring(size);
      // A base's BDX index runs on; the ring keeps it modulo the frame length.
      for (int i = 0; i < size; ++i) ring.Set(int64_t{1000003} * size + offset + i, frame[i]);
      BaseStationInfo info;
      BaseDynamicState dynamic;
      ASSERT_TRUE(DecodeBdxFromBitRing(ring, &info, &dynamic));
      ExpectDecodesToTruth(truth, version, info, dynamic);
    }
  }
}

}  // namespace bdx_room_round_trip_test
}  // namespace corvan
