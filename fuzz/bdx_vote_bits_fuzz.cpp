// BDX majority votes as the TDM disambiguator casts them: a ring size (two bytes), then one
// vote per byte (0 and 1 count, any other value only moves on). Whenever every position is
// decided the ring is decoded and cleared, as the disambiguator does.
#include "corvanlib/sync/bdx_vote_bits.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/input_cursor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  fuzz::InputCursor input(data, size);
  constexpr int kLargestRing = 1024;
  BdxVoteBits ring;
  ring.Init(static_cast<int16_t>(input.U16()) % (kLargestRing + 1));
  while (!input.empty()) {
    ring.Vote(input.Byte());
    FUZZ_CHECK(ring.decided() >= 0 && ring.decided() <= ring.size());
    FUZZ_CHECK(ring.position() >= 0 && (ring.size() == 0 || ring.position() < ring.size()));
    if (!ring.HasUndecided()) {
      BaseStationInfo info;
      BaseDynamicState dynamic;
      ring.Decode(&info, &dynamic);
      ring.Clear();
      FUZZ_CHECK(ring.votes() == 0 && ring.decided() == 0);
    }
  }
  return 0;
}
