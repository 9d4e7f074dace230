// The BDX bit ring as sync detection fills it: bits placed at slot numbers of any size and
// sign, searched for patterns and decoded. The input is a ring size (two bytes), then steps: a
// step byte, then what the step needs.
#include <vector>

#include "corvanlib/sync/bdx_bit_ring.h"
#include "corvanlib/sync/bdx_decoder.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/input_cursor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  fuzz::InputCursor input(data, size);
  // Frames have up to 443 bits; a little beyond covers every ring the detectors make.
  constexpr int kLargestRing = 1024;
  BdxBitRing ring(static_cast<int16_t>(input.U16()) % (kLargestRing + 1));
  while (!input.empty()) {
    switch (input.Byte() % 6) {
      case 0: {
        const int64_t slot = static_cast<int64_t>(input.U64());
        ring.Set(slot, input.Byte());
        break;
      }
      case 1:
        // A run of small slot numbers, the common case: one bit per byte.
        for (const uint8_t value : input.Run()) ring.Set(value >> 1, value & 1);
        break;
      case 2:
        ring.Contains(input.Run());
        break;
      case 3: {
        BaseStationInfo info;
        BaseDynamicState dynamic;
        DecodeBdxFromBitRing(ring, &info, input.Byte() & 1 ? &dynamic : nullptr);
        break;
      }
      case 4:
        ring.Clear();
        break;
      default:
        ring.Resize(static_cast<int16_t>(input.U16()) % (kLargestRing + 1));
        break;
    }
    FUZZ_CHECK(ring.size() >= 0 && static_cast<size_t>(ring.size()) == ring.bits().size());
  }
  return 0;
}
