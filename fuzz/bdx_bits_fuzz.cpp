// BDX frames found in raw bits, as a base station's sync pulses deliver them: the first byte is
// the value that stands for 0, the rest are the bits. The same bytes, taken as a payload that
// passed its check, go through the field parsers of every payload version.
#include <algorithm>
#include <cmath>
#include <vector>

#include "corvanlib/sync/bdx_decoder.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  if (size == 0) return 0;
  const std::vector<uint8_t> bits(data + 1, data + size);
  BaseStationInfo info;
  BaseDynamicState dynamic;
  if (DecodeBdxFromBits(&info, &dynamic, bits, data[0])) {
    FUZZ_CHECK(info.valid);
    FUZZ_CHECK(info.baseCalibration.size() == BaseStationInfo::kValueCount);
  }
  BaseStationInfo info_only;
  DecodeBdxFromBits(&info_only, nullptr, bits, data[0]);

  uint8_t payload[kBdxMaxPayloadBytes] = {};
  std::copy(data, data + std::min<size_t>(size, sizeof(payload)), payload);
  BaseStationInfo parsed;
  ParseBdxCalibration(&parsed, payload);
  BaseDynamicState parsed_state;
  ParseBdxDynamicState(&parsed_state, payload);
  ParseBdxCalibration(nullptr, payload);
  ParseBdxDynamicState(nullptr, payload);
  return 0;
}
