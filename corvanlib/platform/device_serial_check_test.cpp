/*
 * A table test of IsSafeDeviceSerial over accepted serials and each refusal rule, followed by spot
 * checks of EscapedSerial's output.
 */
#include "corvanlib/platform/device_serial_check.h"

#include <gtest/gtest.h>

#include <string>

namespace corvan {
namespace device_serial_check_test {

TEST(DeviceSerialCheck, RefusesWhatCouldLeaveAFolderOrSteerATerminal) {
  struct Case {
    const char* name;
    std::string serial;
    bool safe;
  };
  // Single dots and UTF-8 letters pass, while ".." is refused wherever it appears. The C1 case is
  // the byte pair 0xC2 0x9B, whose second byte lies in 0x80 to 0x9F.
  const Case kCases[] = {
      {"receiver", "RCV-00000007", true},
      {"receiver board", "PXR-1234ABCD", true},
      {"single dots", "A.B.C", true},
      {"non-ASCII letter", "DGL-\xC3\xA9", true},
      {"empty", "", false},
      {"slash", "A/B", false},
      {"backslash", "A\\B", false},
      {"parent", "..", false},
      {"dots inside", "A..B", false},
      {"escape", "A\x1b[31m", false},
      {"newline", "A\nB", false},
      {"tab", "A\tB", false},
      {"delete", "A\x7f", false},
      {"C1 control in UTF-8",
       "A\xC2\x9B"
       "31m",
       false},
      {"NUL inside", std::string("A\0B", 3), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsSafeDeviceSerial(c.serial), c.safe);
  }
}

TEST(DeviceSerialCheck, EscapesEverythingButPrintableAscii) {
  EXPECT_EQ(EscapedSerial("RCV-1"), "RCV-1");
  EXPECT_EQ(EscapedSerial("A\x1b[2J\n"), "A\\x1B[2J\\x0A");
  // The backslash doubles, and DEL and both bytes of the C2 9B pair each become \xNN.
  EXPECT_EQ(EscapedSerial("A\\B\x7f\xC2\x9B"), "A\\\\B\\x7F\\xC2\\x9B");
  // A NUL inside the string is escaped rather than ending the text, because the loop walks the
  // whole std::string.
  EXPECT_EQ(EscapedSerial(std::string("A\0", 2)), "A\\x00");
}

}  // namespace device_serial_check_test
}  // namespace corvan
