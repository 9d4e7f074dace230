/*
 * Builds synthetic BDX payload bytes from a BdxPayloadFields and reports the calibration values a
 * decoder should recover from them. BuildBdxPayload looks up the version's length and hands the
 * work to BuildBdxPayloadWithLength. That function writes every field of the 43-byte layout at
 * fixed offsets and then cuts the buffer to the requested length, so a shorter payload is a prefix
 * of the longest one. CarriedCalibration uses the same offsets and length to zero the values whose
 * field the cut drops.
 */
#include "testing/room/bdx_payload_builder.h"

#include <cstdlib>

#include "testing/room/half_float.h"

namespace corvan {
namespace room {
namespace {

// Full size of the layout: the nonce at offset 41 plus its 2 bytes. The working buffer always
// starts at this size.
constexpr int kLongestPayload = 43;

// Offsets of the layout; each later field first appears in a longer payload.
constexpr int kVersionWordAt = 0;
constexpr int kSerialAt = 2;
constexpr int kPhaseAt = 6;
constexpr int kTiltAt = 10;
constexpr int kResetCountAt = 14;
constexpr int kModelIdAt = 15;
constexpr int kCurveAt = 16;
constexpr int kGravityAt = 20;
constexpr int kHarmonicPhaseAt = 23;
constexpr int kHarmonicMagnitudeAt = 27;
constexpr int kModeByteAt = 31;
constexpr int kFaultByteAt = 32;
constexpr int kCurveModPhaseAt = 33;
constexpr int kCurveModMagnitudeAt = 37;
constexpr int kNonceAt = 41;

// Least significant byte first: 0x0848 puts 0x48 at `at` and 0x08 at at + 1.
void Put16(std::vector<uint8_t>* bytes, int at, uint16_t value) {
  (*bytes)[at] = static_cast<uint8_t>(value & 0xFF);
  (*bytes)[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Stores the binary16 bits rounded to nearest even, low byte first: 1.0f becomes 0x3C00 and is
// stored as bytes 00 3C.
void PutHalf(std::vector<uint8_t>* bytes, int at, float value) {
  Put16(bytes, at, FloatToHalfBits(value));
}

// A value is carried only when the whole field lies inside the payload.
double Carried(float value, int at, int length) {
  // Each half field takes 2 bytes. With length 14 (version 1), axis 1 tilt at 12 fits because 12 +
  // 2 <= 14, but curve at 16 does not. With length 0, nothing fits.
  return at + 2 <= length ? static_cast<double>(RoundToHalf(value)) : 0.0;
}

}  // namespace

int BdxPayloadLengthForVersion(int version) {
  // Indexed by version - 1. Versions 4 and 5 share 31 bytes.
  static const int kLengths[] = {14, 16, 23, 31, 31, 33, 41, 43};
  // A result of 0 makes BuildBdxPayload return an empty payload and makes CarriedCalibration
  // return all zeros.
  if (version < 1 || version > 8) return 0;
  return kLengths[version - 1];
}

std::vector<uint8_t> BuildBdxPayload(const BdxPayloadFields& fields) {
  const int length = BdxPayloadLengthForVersion(fields.version);
  if (length == 0) return {};
  return BuildBdxPayloadWithLength(fields, length);
}

std::vector<uint8_t> BuildBdxPayloadWithLength(const BdxPayloadFields& fields, int length) {
  // Only the length is checked here. The version is not, so any version's bits can be paired with
  // any length from 0 to 43.
  if (length < 0 || length > kLongestPayload) std::abort();  // a test's own mistake
  // The whole layout is written regardless of length and then truncated. This keeps every offset
  // fixed.
  std::vector<uint8_t> bytes(kLongestPayload, 0);
  Put16(&bytes, kVersionWordAt,
        static_cast<uint16_t>((fields.version & 0x3F) | ((fields.firmwareField & 0x3FF) << 6)));
  // Serial least significant byte first: 0x12345678 becomes 78 56 34 12.
  for (int i = 0; i < 4; ++i) {
    bytes[kSerialAt + i] = static_cast<uint8_t>(fields.serialNumber >> (8 * i));
  }
  // Each half pair holds axis 0 at the field offset and axis 1 two bytes later.
  for (int a = 0; a < 2; ++a) {
    const BdxAxisCalibration& axis = fields.axes[a];
    PutHalf(&bytes, kPhaseAt + 2 * a, axis.phase);
    PutHalf(&bytes, kTiltAt + 2 * a, axis.tilt);
    PutHalf(&bytes, kCurveAt + 2 * a, axis.curve);
    PutHalf(&bytes, kHarmonicPhaseAt + 2 * a, axis.harmonicPhase);
    PutHalf(&bytes, kHarmonicMagnitudeAt + 2 * a, axis.harmonicMagnitude);
    PutHalf(&bytes, kCurveModPhaseAt + 2 * a, axis.curveModPhase);
    PutHalf(&bytes, kCurveModMagnitudeAt + 2 * a, axis.curveModMagnitude);
  }
  bytes[kResetCountAt] = fields.resetCount;
  bytes[kModelIdAt] = fields.modelId;
  // The int8 cast keeps two's complement bits: -1 becomes 0xFF and -128 becomes 0x80.
  for (int i = 0; i < 3; ++i) bytes[kGravityAt + i] = static_cast<uint8_t>(fields.gravity[i]);
  bytes[kModeByteAt] = fields.modeByte;
  bytes[kFaultByteAt] = fields.faultByte;
  Put16(&bytes, kNonceAt, fields.nonce);
  // Drops every byte from `length` on. A length of 0 gives an empty vector.
  bytes.resize(length);
  return bytes;
}

// Record order puts tilt before phase, while the byte layout has phase first.
std::array<double, 14> CarriedCalibration(const BdxPayloadFields& fields) {
  const int length = BdxPayloadLengthForVersion(fields.version);
  std::array<double, 14> values{};
  for (int a = 0; a < 2; ++a) {
    const BdxAxisCalibration& axis = fields.axes[a];
    // Axis 0 fills slots 0 to 6 and axis 1 fills slots 7 to 13.
    double* out = &values[7 * a];
    out[0] = Carried(axis.tilt, kTiltAt + 2 * a, length);
    out[1] = Carried(axis.phase, kPhaseAt + 2 * a, length);
    out[2] = Carried(axis.curve, kCurveAt + 2 * a, length);
    out[3] = Carried(axis.harmonicPhase, kHarmonicPhaseAt + 2 * a, length);
    out[4] = Carried(axis.harmonicMagnitude, kHarmonicMagnitudeAt + 2 * a, length);
    out[5] = Carried(axis.curveModPhase, kCurveModPhaseAt + 2 * a, length);
    out[6] = Carried(axis.curveModMagnitude, kCurveModMagnitudeAt + 2 * a, length);
  }
  return values;
}

}  // namespace room
}  // namespace corvan
