#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace corvan {
namespace room {

// The calibration values of one rotor axis, as the base station states them. Each travels as
// a half-precision value, so a decoder recovers RoundToHalf of it.
struct BdxAxisCalibration {
  float phase = 0;
  float tilt = 0;
  float curve = 0;
  float harmonicPhase = 0;
  float harmonicMagnitude = 0;
  float curveModPhase = 0;
  float curveModMagnitude = 0;
};

// Everything a BDX payload can hold. A payload of a given version carries only the fields of
// its length; the later ones are left out of it.
struct BdxPayloadFields {
  int version = 1;             // 1 to 8; written to the low 6 bits of the version word
  uint16_t firmwareField = 0;  // 10 bits, written to bits 6 to 15 of the version word
  uint32_t serialNumber = 0;
  std::array<BdxAxisCalibration, 2> axes;
  uint8_t resetCount = 0;
  uint8_t modelId = 0;
  std::array<int8_t, 3> gravity = {0, 0, 0};
  uint8_t modeByte = 0;   // bits 0 to 6 mode or channel, bit 7 the sync-on-beam mark
  uint8_t faultByte = 0;  // bit 7 set when the fault bits are valid
  uint16_t nonce = 0;
};

// Payload length in bytes that a payload version has: 14, 16, 23, 31, 31, 33, 41, 43 for
// versions 1 to 8; 0 for any other version.
int BdxPayloadLengthForVersion(int version);

// The payload bytes of fields.version, multi-byte values least significant byte first.
// Empty when the version has no length.
std::vector<uint8_t> BuildBdxPayload(const BdxPayloadFields& fields);

// The payload layout cut (or padded with zeros) to `length` bytes, 0 to 43, whatever the
// version says: for payloads whose length and version disagree.
std::vector<uint8_t> BuildBdxPayloadWithLength(const BdxPayloadFields& fields, int length);

// The 14 calibration values a decoder should recover from BuildBdxPayload(fields), in the
// base-station record's order: tilt, phase, curve, harmonicPhase, harmonicMagnitude,
// curveModPhase, curveModMagnitude of axis 0, then of axis 1. Each is the carried half value;
// fields that the version's length leaves out are 0.
std::array<double, 14> CarriedCalibration(const BdxPayloadFields& fields);

}  // namespace room
}  // namespace corvan
