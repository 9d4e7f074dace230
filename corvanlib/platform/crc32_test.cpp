/*
 * Checks Crc32 against well-known check values. It also checks that an empty range leaves crc
 * unchanged, and that chaining over any split of a text equals one pass.
 */
#include "corvanlib/platform/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace corvan {
namespace crc32_test {

TEST(Crc32, MatchesReferenceValues) {
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t crc;
  };
  const Case kCases[] = {
      {"empty", "", 0x00000000u},
      {"check string", "123456789", 0xCBF43926u},
      {"one zero byte", std::string(1, '\0'), 0xD202EF8Du},
      {"pangram", "The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {"four 0xFF", std::string(4, '\xFF'), 0xFFFFFFFFu},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Crc32(0, c.bytes.data(), c.bytes.size()), c.crc);
  }
}

TEST(Crc32, EmptyRangeReturnsCrcUnchanged) {
  // With length 0 the loop never reads the null pointer, and the two inversions cancel.
  EXPECT_EQ(Crc32(0x12345678u, nullptr, 0), 0x12345678u);
}

TEST(Crc32, ChainsAcrossSplits) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  const uint32_t whole = Crc32(0, text.data(), text.size());
  // The split runs from 0 to the full size, so both an empty first part and an empty second part
  // are covered.
  for (size_t split = 0; split <= text.size(); ++split) {
    SCOPED_TRACE(split);
    const uint32_t first = Crc32(0, text.data(), split);
    EXPECT_EQ(Crc32(first, text.data() + split, text.size() - split), whole);
  }
}

}  // namespace crc32_test
}  // namespace corvan
