// Decoding BDX from a bit ring, as the sync-on-beam disambiguator does after every sync pulse.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "corvanlib/sync/bdx_decoder.h"
#include "corvanlib/sync/bdx_test_frames.h"

namespace corvan {
namespace {

// A version-8 frame (443 bits) of a made-up base.
std::vector<uint8_t> Version8Frame() {
  std::vector<uint8_t> payload(43);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(37 * i + 11);
  payload[0] = 0x48;  // version 8
  payload[1] = 0x08;
  return bdx_test::FrameBits(payload);
}

BdxBitRing RingHolding(const std::vector<uint8_t>& frame, int size, int64_t first_index) {
  BdxBitRing ring(size);
  for (size_t i = 0; i < frame.size(); ++i)
    ring.Set(first_index + static_cast<int64_t>(i), frame[i]);
  return ring;
}

// The whole frame, rotated: a success.
void BM_DecodeRingWithFrame(benchmark::State& state) {
  const std::vector<uint8_t> frame = Version8Frame();
  const BdxBitRing ring = RingHolding(frame, 443, 200);
  BaseStationInfo info;
  BaseDynamicState dynamic;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeBdxFromBitRing(ring, &info, &dynamic));
  }
  if (!DecodeBdxFromBitRing(ring, &info, &dynamic)) state.SkipWithError("no decode");
}
BENCHMARK(BM_DecodeRingWithFrame);

// The same frame in a ring of the wrong length: the usual failure, found at the frame's end.
void BM_DecodeRingOfOtherLength(benchmark::State& state) {
  const BdxBitRing ring = RingHolding(Version8Frame(), 426, 200);
  BaseStationInfo info;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeBdxFromBitRing(ring, &info, nullptr));
  }
}
BENCHMARK(BM_DecodeRingOfOtherLength);

// A ring still filling up: most positions unknown, no preamble anywhere, both passes walked.
void BM_DecodeRingStillFilling(benchmark::State& state) {
  const std::vector<uint8_t> frame = Version8Frame();
  const BdxBitRing ring =
      RingHolding(std::vector<uint8_t>(frame.begin(), frame.begin() + 100), 443, 0);
  BaseStationInfo info;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeBdxFromBitRing(ring, &info, nullptr));
  }
}
BENCHMARK(BM_DecodeRingStillFilling);

}  // namespace
}  // namespace corvan
