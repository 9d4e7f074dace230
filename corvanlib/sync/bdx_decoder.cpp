/*
 * Decodes a BDX frame from a stream of bit bytes and unpacks its payload into a station's
 * calibration and dynamic state. DecodeBdxFromBits feeds bits to BdxFrameAccumulator until a frame
 * completes, then checks the CRC and that the 6-bit version fits the length. Only after both
 * checks do the two parsers write the records, so a rejected frame leaves them as they were.
 * Fields sit at fixed little-endian offsets in a zero-filled 43-byte buffer, so any field a
 * shorter version lacks reads as 0.
 */
#include "corvanlib/sync/bdx_decoder.h"

#include <cmath>

#include "corvanlib/records/model_kind.h"
#include "corvanlib/sync/bdx_frame_accumulator.h"
#include "corvanlib/sync/half_precision.h"

namespace corvan {
namespace {

using Payload = uint8_t[kBdxMaxPayloadBytes];

// Payload offsets; fields of axis a sit 2 * a bytes after axis 0's.
constexpr int kVersionWord = 0;
constexpr int kSerial = 2;
constexpr int kPhase = 6;
constexpr int kTilt = 10;
constexpr int kResets = 14;
constexpr int kModelId = 15;
constexpr int kCurve = 16;
constexpr int kGravity = 20;
constexpr int kHarmonicPhase = 23;
constexpr int kHarmonicMagnitude = 27;
constexpr int kModeByte = 31;
constexpr int kFaultByte = 32;
constexpr int kCurveModPhase = 33;
constexpr int kCurveModMagnitude = 37;
constexpr int kNonce = 41;

uint16_t Read16(const Payload& payload, int offset) {
  return static_cast<uint16_t>(payload[offset] | (payload[offset + 1] << 8));
}

uint32_t Read32(const Payload& payload, int offset) {
  // The low word comes first, so bytes 78 56 34 12 give 0x12345678.
  return Read16(payload, offset) | (static_cast<uint32_t>(Read16(payload, offset + 2)) << 16);
}

// Each payload length belongs to one payload version (31 bytes to two).
bool VersionMatchesLength(int version, int length) {
  // Each length ends exactly where a version's last field ends: 14 after tilt, 16 after the model
  // id, 23 after gravity, 31 after the harmonics, 33 after the fault byte, 41 after curve
  // modulation and 43 after the nonce.
  switch (length) {
    case 14: return version == 1;
    case 16: return version == 2;
    case 23: return version == 3;
    case 31: return version == 4 || version == 5;
    case 33: return version == 6;
    case 41: return version == 7;
    case 43: return version == 8;
    default: return false;
  }
}

uint16_t FirmwareFromVersionWord(uint16_t word) {
  // Worked example: word 0x0848 is version 8. Bits 11 and up give (1 + 2) * 1000, and bits 6 to 10
  // give 1, so the firmware is 3001. Versions 5 to 7 take all ten bits above the version.
  const int version = word & 0x3F;
  if (version <= 4) return 0;
  if (version < 8) return static_cast<uint16_t>(word >> 6);
  return static_cast<uint16_t>(((word >> 11) + 2) * 1000 + ((word >> 6) & 0x1F));
}

// BDX fault bits, their meaning depending on the rotor count.
constexpr uint8_t kBdxFaultsValid = 0x80;
constexpr uint8_t kBdxLaser0 = 1u << 0;
constexpr uint8_t kBdxMotor0 = 1u << 1;
constexpr uint8_t kBdxTempHigh = 1u << 2;  // single rotor: which temperature fault bit 3 is
constexpr uint8_t kBdxTempFault = 1u << 3;
constexpr uint8_t kBdxLaser1 = 1u << 4;
constexpr uint8_t kBdxMotor1 = 1u << 5;

// Bits 0 and 1 mean the same for every kind. Any set bit outside the kind's known mask adds
// unknown_fault. For example, 0xE9 with a kind other than 1 gives laser0, temp_low (bit 3 without
// bit 2) and unknown_fault for bits 5 and 6.
uint32_t FaultsFromFaultByte(uint8_t fault_byte, int32_t kind) {
  using S = BaseDynamicState;
  uint32_t faults = 0;
  if (fault_byte & kBdxLaser0) faults |= S::laser0;
  if (fault_byte & kBdxMotor0) faults |= S::motor0;
  uint8_t known = kBdxFaultsValid | kBdxLaser0 | kBdxMotor0;
  if (kind == 1) {
    if (fault_byte & kBdxLaser1) faults |= S::laser1;
    if (fault_byte & kBdxMotor1) faults |= S::motor1;
    known |= kBdxLaser1 | kBdxMotor1;
  } else {
    if (fault_byte & kBdxTempFault)
      faults |= (fault_byte & kBdxTempHigh) ? S::temp_high : S::temp_low;
    known |= kBdxTempHigh | kBdxTempFault;
  }
  if (fault_byte & ~known) faults |= S::unknown_fault;
  return faults;
}

}  // namespace

bool DecodeBdxFromBits(BaseStationInfo* info, BaseDynamicState* dynamic,
                       const std::vector<uint8_t>& bits, uint8_t zero_value) {
  const size_t n = bits.size();
  if (n == 0) return false;
  BdxFrameAccumulator frame;
  bool complete = false;
  // Walking 2n bits lets a frame that starts late and wraps past the end still complete. The loop
  // stops at the first complete frame, so a later good frame is never tried.
  for (size_t i = 0; i < 2 * n && !complete; ++i) {
    complete = frame.AddBit(bits[i < n ? i : i - n] != zero_value);
  }
  if (!complete) return false;

  Payload payload = {};
  // Bytes past the returned length keep their 0 from the initialiser; the parsers rely on this for
  // shorter versions.
  const uint16_t length = frame.GetPayload(payload, kBdxMaxPayloadBytes);
  // A length above the buffer fails here: the length word no longer matches.
  if (!frame.CheckCrc(payload, length)) return false;
  if (!VersionMatchesLength(payload[kVersionWord] & 0x3F, length)) return false;

  ParseBdxCalibration(info, payload);
  ParseBdxDynamicState(dynamic, payload);
  return true;
}

bool DecodeBdxFromBitRing(const BdxBitRing& ring, BaseStationInfo* info,
                          BaseDynamicState* dynamic) {
  return DecodeBdxFromBits(info, dynamic, ring.bits(), 0);
}

void ParseBdxCalibration(BaseStationInfo* info, const Payload& payload) {
  if (info == nullptr) return;
  // Reset runs only here, after the frame has passed every check.
  info->Reset();
  info->serialNumber = Read32(payload, kSerial);
  info->modelId = payload[kModelId];
  info->bdxVersion = payload[kVersionWord] & 0x3F;

  // Stored per axis in the record's order: tilt, phase, curve, harmonicPhase,
  // harmonicMagnitude, curveModPhase, curveModMagnitude.
  const int kOffsets[BaseStationInfo::kValuesPerAxis] = {kTilt,
                                                         kPhase,
                                                         kCurve,
                                                         kHarmonicPhase,
                                                         kHarmonicMagnitude,
                                                         kCurveModPhase,
                                                         kCurveModMagnitude};
  info->baseCalibration.reserve(BaseStationInfo::kValueCount);
  for (int axis = 0; axis < 2; ++axis) {
    for (int offset : kOffsets) {
      info->baseCalibration.push_back(HalfToFloat(Read16(payload, offset + 2 * axis)));
    }
  }
  info->NormalizeCalibration();
  info->valid = true;
}

void ParseBdxDynamicState(BaseDynamicState* dynamic, const Payload& payload) {
  if (dynamic == nullptr) return;
  const uint16_t version_word = Read16(payload, kVersionWord);
  const int version = version_word & 0x3F;
  const uint8_t model = payload[kModelId];

  // The firmware must be set first, because the gravity rule below depends on it.
  dynamic->firmware = FirmwareFromVersionWord(version_word);

  // Models 11 and 13 sent no gravity before firmware 842.
  float gravity[3] = {0.0f, 0.0f, 0.0f};
  if (!((model == 11 || model == 13) && dynamic->firmware < 842)) {
    for (int i = 0; i < 3; ++i) {
      // Worked example: bytes 3, 0, -4 give (3, 0, -4) / 127 with length 5 / 127, which normalises
      // to (0.6, 0, -0.8). An all-zero vector skips the division and stays zero.
      gravity[i] = static_cast<float>(static_cast<int8_t>(payload[kGravity + i])) * (1.0f / 127.0f);
    }
    const float length =
        std::sqrt(gravity[0] * gravity[0] + gravity[1] * gravity[1] + gravity[2] * gravity[2]);
    if (length != 0.0f) {
      for (float& g : gravity) g /= length;
    }
  }
  for (int i = 0; i < 3; ++i) dynamic->gravity[i] = gravity[i];

  dynamic->resets = payload[kResets];
  dynamic->nonce = Read16(payload, kNonce);
  // Mode, faults and channel are reset before the early return, so an older version or a model
  // below 4 keeps no earlier value.
  dynamic->mode = BaseDynamicState::MODE_UNKNOWN;
  dynamic->faults = 0;
  dynamic->channel = 0;
  if (version < 6 || model < 4) return;

  const uint8_t mode_byte = payload[kModeByte];
  const int value = mode_byte & 0x7F;
  const bool sob_mark = (mode_byte & 0x80) != 0;
  // Values 0 to 2 become 1 to 3, which the tests read as MODE_A to MODE_C; any other value is
  // unknown.
  const int32_t mode_abc = value < 3 ? value + 1 : BaseDynamicState::MODE_UNKNOWN;
  // Sync on beam takes the low 7 bits as the channel, so 0x85 gives channel 5.
  if (model >= 14 || (model == 13 && version >= 8 && sob_mark)) {
    dynamic->mode = BaseDynamicState::MODE_SOB;
    dynamic->channel = value;
  } else if (model == 13 && version < 8) {
    // Before version 8 the channels continue the mode numbers.
    if (value + 1 > 3) {
      dynamic->mode = BaseDynamicState::MODE_SOB;
      dynamic->channel = value - 3;
    } else {
      dynamic->mode = value + 1;
    }
  } else {
    dynamic->mode = mode_abc;
  }

  const uint8_t fault_byte = payload[kFaultByte];
  // Without bit 7 the fault byte is ignored and faults stays 0.
  if (fault_byte & kBdxFaultsValid) {
    dynamic->faults = FaultsFromFaultByte(fault_byte, ModelKindFromModelId(model));
  }
}

}  // namespace corvan
