/*
 * Checks that the ring folds negative and very large indices onto its positions, that Clear and
 * Resize refill it with kNoBit, and which patterns Contains finds.
 */
#include "corvanlib/sync/bdx_bit_ring.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvan {
namespace bdx_bit_ring_test {

// A one-letter alias so that the expected vectors line up with the ring's positions.
constexpr uint8_t X = BdxBitRing::kNoBit;

TEST(BdxBitRing, SetsModuloItsSize) {
  BdxBitRing ring(5);
  EXPECT_EQ(ring.bits(), (std::vector<uint8_t>{X, X, X, X, X}));
  ring.Set(7, 1);
  ring.Set(-1, 0);  // taken non-negative: position 4
  // -10 % 5 is 0, so position 0 gets 1; the earlier Set(7, 1) went to position 2.
  ring.Set(-10, 1);
  ring.Set(int64_t{1} << 40, 0);  // 2^40 mod 5 = 1
  EXPECT_EQ(ring.bits(), (std::vector<uint8_t>{1, 0, 1, X, 0}));
  ring.Clear();
  EXPECT_EQ(ring.bits(), (std::vector<uint8_t>{X, X, X, X, X}));
  ring.Resize(2);
  EXPECT_EQ(ring.bits(), (std::vector<uint8_t>{X, X}));

  // Set on an empty ring returns without writing, and a negative size leaves the ring empty.
  BdxBitRing empty;
  empty.Set(3, 1);
  EXPECT_EQ(empty.size(), 0);
  empty.Resize(-3);
  EXPECT_EQ(empty.size(), 0);
}

TEST(BdxBitRing, ContainsOnlyUnwrappedRunsOfKnownBits) {
  BdxBitRing ring(6);
  // Position 5 is never set and stays kNoBit.
  for (int i = 0; i < 5; ++i) ring.Set(i, i % 2);  // 0 1 0 1 0 X
  struct Case {
    const char* name;
    std::vector<uint8_t> pattern;
    bool found;
  };
  const Case kCases[] = {
      {"at the start", {0, 1, 0}, true},
      {"in the middle", {1, 0, 1, 0}, true},
      {"the unknown position itself", {0, X}, true},
      {"unknown matches no bit", {0, 0}, false},
      {"no run across the end", {X, 0}, false},
      {"empty pattern", {}, false},
      {"longer than the ring", {0, 1, 0, 1, 0, X, 0}, false},
      {"the whole ring", {0, 1, 0, 1, 0, X}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ring.Contains(c.pattern), c.found);
  }
  // A default ring has no positions, so nothing is found.
  EXPECT_FALSE(BdxBitRing().Contains({0}));
}

}  // namespace bdx_bit_ring_test
}  // namespace corvan
