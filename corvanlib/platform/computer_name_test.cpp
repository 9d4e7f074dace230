/*
 * Checks GetComputerName against the host name read directly through gethostname. It also runs
 * CutComputerName on table cases that place the cut before, inside and after multi-byte UTF-8
 * sequences.
 */
#include "corvanlib/platform/computer_name.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <string>

namespace corvan {
namespace computer_name_test {

TEST(ComputerName, IsTheHostNameCutToFifteenBytes) {
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  const std::string full = host;

  const std::string name = GetComputerName();
  EXPECT_EQ(name, full.substr(0, kComputerNameMaxLength));
  // A smaller limit goes through the same cut.
  EXPECT_EQ(GetComputerName(3), full.substr(0, 3));
}

TEST(ComputerName, CutKeepsUtf8SequencesWhole) {
  struct Case {
    const char* name;
    std::string text;
    size_t max_length;
    std::string cut;
  };
  // In "cut inside a three-byte sign", index 4 and index 3 are continuation bytes, so the cut
  // backs off to the lead byte at index 2 and leaves "ab". In "nothing fits", index 1 is a
  // continuation byte, so the cut reaches 0 and the result is empty.
  const Case kCases[] = {
      {"short name unchanged", "lab-pc", 15, "lab-pc"},
      {"exactly full", "abcdefghijklmno", 15, "abcdefghijklmno"},
      {"long ASCII cut", "calibration-station-7", 15, "calibration-sta"},
      {"cut inside a two-byte letter", "abcd\xC3\xA9", 5, "abcd"},
      {"cut after a two-byte letter", "abcd\xC3\xA9z", 6, "abcd\xC3\xA9"},
      {"cut inside a three-byte sign", "ab\xE2\x82\xAC", 4, "ab"},
      {"nothing fits", "\xC3\xA9", 1, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CutComputerName(c.text, c.max_length), c.cut);
  }
}

}  // namespace computer_name_test
}  // namespace corvan
