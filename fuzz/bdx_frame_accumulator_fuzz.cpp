// The BDX frame accumulator driven bit by bit as the sync detectors drive it, with a resync now
// and then and every read of the held frame in between. Each input byte is one step: bit 0 is
// the bit, bits 1 to 3 pick the step, the rest sizes the reads.
#include <algorithm>
#include <vector>

#include "corvanlib/sync/bdx_frame_accumulator.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using corvan::BdxFrameAccumulator;
  BdxFrameAccumulator frame;
  for (size_t i = 0; i < size; ++i) {
    const bool bit = data[i] & 1;
    const int step = (data[i] >> 1) & 7;
    const int amount = data[i] >> 4;  // 0 to 15
    switch (step) {
      case 0:
        frame.Resync(bit);
        FUZZ_CHECK(frame.count() <= BdxFrameAccumulator::kPreambleBits);
        break;
      case 1: {
        // Reads sized to the byte, in a buffer of exactly that size (one byte at least, so
        // that it is never null).
        const int capacity = amount * 4;
        std::vector<uint8_t> out(static_cast<size_t>(std::max(capacity, 1)));
        const uint16_t copied = frame.GetPayload(out.data(), capacity);
        FUZZ_CHECK(copied <= capacity);
        break;
      }
      case 2: {
        std::vector<uint8_t> out(static_cast<size_t>(std::max(amount, 1)));
        frame.ExtractBits(amount * 37, amount, out.data());
        break;
      }
      case 3:
        frame.Clear();
        break;
      default: {
        const bool complete = frame.AddBit(bit);
        FUZZ_CHECK(frame.count() <= BdxFrameAccumulator::kMaxBits);
        if (complete) {
          uint8_t payload[BdxFrameAccumulator::kMaxBits / 8] = {};
          const uint16_t length = frame.GetPayload(payload, sizeof(payload));
          frame.CheckCrc(payload, length);
          FUZZ_CHECK(length == frame.LengthField());
        }
        break;
      }
    }
  }
  return 0;
}
