#include "corvanlib/sync/bdx_encoder.h"

#include <limits>

#include "corvanlib/sync/half_precision.h"

namespace corvan {
namespace {

// Out-of-range doubles become infinities, as the narrowing would on our hardware, without
// relying on a conversion the language leaves undefined.
float NarrowToFloat(double value) {
  if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

void AppendHalf(std::vector<uint8_t>* bits, uint16_t half, bool sync_between_bytes) {
  AppendByteBits(bits, static_cast<uint8_t>(half & 0xFF));
  if (sync_between_bytes) bits->push_back(1);
  AppendByteBits(bits, static_cast<uint8_t>(half >> 8));
}

// Pattern A starts at a word, so each half fills a word and a sync bit frames every word.
std::vector<uint8_t> WordAlignedPattern(const uint16_t* h, const int (&values)[4]) {
  std::vector<uint8_t> bits(1, 1);
  for (int i : values) {
    AppendHalf(&bits, h[i], false);
    bits.push_back(1);
  }
  return bits;
}

// Patterns B and C start at the second byte of a word, so each half straddles a sync bit.
std::vector<uint8_t> OddAlignedPattern(const uint16_t* h, const int (&values)[4]) {
  std::vector<uint8_t> bits;
  for (int i : values) AppendHalf(&bits, h[i], true);
  return bits;
}

}  // namespace

std::vector<std::vector<uint8_t>> EncodeBdxBits(const BaseStationInfo* info) {
  std::vector<std::vector<uint8_t>> patterns;
  if (info == nullptr || info->baseCalibration.size() != BaseStationInfo::kValueCount) {
    return patterns;
  }
  uint16_t h[BaseStationInfo::kValueCount];
  for (int i = 0; i < BaseStationInfo::kValueCount; ++i) {
    h[i] = FloatToHalf(NarrowToFloat(info->baseCalibration[i]));
  }
  using B = BaseStationInfo;
  auto either = [&h](int i) { return h[i] != 0 || h[i + B::kValuesPerAxis] != 0; };
  const int axis1 = B::kValuesPerAxis;
  if (either(B::tilt) && either(B::phase)) {
    patterns.push_back(
        WordAlignedPattern(h, {B::phase, axis1 + B::phase, B::tilt, axis1 + B::tilt}));
  }
  if (either(B::harmonicPhase) && either(B::harmonicMagnitude)) {
    patterns.push_back(OddAlignedPattern(h, {B::harmonicPhase, axis1 + B::harmonicPhase,
                                             B::harmonicMagnitude, axis1 + B::harmonicMagnitude}));
  }
  if (either(B::curveModPhase) && either(B::curveModMagnitude)) {
    patterns.push_back(OddAlignedPattern(h, {B::curveModPhase, axis1 + B::curveModPhase,
                                             B::curveModMagnitude, axis1 + B::curveModMagnitude}));
  }
  return patterns;
}

void AppendByteBits(std::vector<uint8_t>* bits, uint8_t byte) {
  for (int i = 7; i >= 0; --i) bits->push_back((byte >> i) & 1);
}

std::string BdxBitsToText(const std::vector<uint8_t>& bits) {
  std::string text;
  text.reserve(bits.size());
  for (uint8_t b : bits) text.push_back(b == 0 ? '0' : b == 1 ? '1' : '.');
  return text;
}

}  // namespace corvan
