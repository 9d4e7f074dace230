#include "photonarch_console/base_station_texts.h"

#include <gtest/gtest.h>

#include <climits>

namespace corvan {
namespace base_station_texts_test {

TEST(BaseFaultsText, ListsKnownBitsInFixedOrder) {
  struct Case {
    int bits;
    const char* text;
  };
  const Case kCases[] = {
      {0, "none"},
      {0x84, "+laser0+temp_high"},
      {0x2, "+unknown"},
      {0x1, ""},  // a bit of no fault name adds nothing
      {0x100, ""},
      {0x6, "+laser0+unknown"},  // "+unknown" comes last though its bit is lowest
      {0xFE, "+laser0+laser1+motor0+motor1+temp_low+temp_high+unknown"},
      {-1, "+laser0+laser1+motor0+motor1+temp_low+temp_high+unknown"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bits);
    EXPECT_EQ(BaseFaultsText(c.bits), c.text);
  }
}

TEST(BaseModeText, NamesModesAndCountsChannelsFromOne) {
  struct Case {
    int mode;
    int channel;
    const char* text;
  };
  const Case kCases[] = {
      {0, 7, "?"},
      {1, 0, "A"},
      {2, 0, "B"},
      {3, 0, "C"},
      {4, 0, "1"},
      {4, 15, "16"},
      {5, 0, ""},
      {-1, 0, ""},
      {4, INT_MAX, "2147483648"},  // no overflow on a channel a device made up
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.channel));
    EXPECT_EQ(BaseModeText(c.mode, c.channel), c.text);
  }
}

}  // namespace base_station_texts_test
}  // namespace corvan
