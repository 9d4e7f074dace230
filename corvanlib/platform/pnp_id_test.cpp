#include "corvanlib/platform/pnp_id.h"

#include <gtest/gtest.h>

#include <string>

namespace corvan {
namespace pnp_id_test {

TEST(PnpId, PacksThreeLettersInStoredOrder) {
  struct Case {
    const char* text;
    uint16_t id;  // the two stored bytes read little-endian
  };
  // ABC is 00001 00010 00011 = 0x0443, stored big-endian as 0x04 0x43.
  const Case kCases[] = {{"ABC", 0x4304}, {"AAA", 0x2104}, {"ZZZ", 0x5A6B}, {"SAM", 0x2D4C}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PnpIdFromString(c.text), c.id);
    EXPECT_EQ(PnpIdToString(c.id), c.text);
  }
}

TEST(PnpId, FromStringIgnoresCaseAndNeedsThreeCharacters) {
  EXPECT_EQ(PnpIdFromString("abc"), PnpIdFromString("ABC"));
  EXPECT_EQ(PnpIdFromString("AB"), 0);
  EXPECT_EQ(PnpIdFromString("ABCD"), 0);
  EXPECT_EQ(PnpIdFromString(""), 0);
}

TEST(PnpId, ToStringIgnoresTheTopBit) {
  EXPECT_EQ(PnpIdToString(0x4384), "ABC");
  EXPECT_EQ(PnpIdToString(0x0000), "@@@");
}

}  // namespace pnp_id_test
}  // namespace corvan
