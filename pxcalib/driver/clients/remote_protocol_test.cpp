/*
 * Fixes the wire format with exact byte strings, and the three-digit limits of formatting and
 * framing. It pins every status text and the strict reading of length fields. Body parsing is
 * checked case by case for its result, the message printed, whether the code was written and the
 * payloads, with and without a payload list.
 */
#include "pxcalib/driver/clients/remote_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvan {
namespace remote_protocol_test {

TEST(RemoteProtocol, FramesCommandsByteForByte) {
  struct Case {
    const char* name;
    int code;
    std::vector<std::string> payloads;
    std::string wire;
  };
  // Example: code 1 with "no error" makes the body "001" + "008no error", 14 bytes, framed as
  // "014".
  const Case kCases[] = {
      {"status report", 1, {"no error"}, "014001008no error"},
      {"ready", 2, {}, "003002"},
      {"capture complete", 3, {}, "003003"},
      {"results written", 4, {}, "003004"},
      {"new test", 103, {"abc", "body"}, "016103003abc004body"},
      {"empty payload", 1, {""}, "006001000"},
      {"leave", 101, {}, "003101"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string body;
    ASSERT_TRUE(FormatRemoteCommandBody(c.code, c.payloads, &body));
    std::string wire;
    ASSERT_TRUE(FrameRemoteBody(body, &wire));
    EXPECT_EQ(wire, c.wire);
  }
}

TEST(RemoteProtocol, RefusesWhatThreeDigitsCannotFrame) {
  std::string body = "unchanged";
  // 1000 is refused and also clears the previous contents of body.
  EXPECT_FALSE(FormatRemoteCommandBody(1000, {}, &body));
  EXPECT_EQ(body, "");
  EXPECT_FALSE(FormatRemoteCommandBody(-1, {}, &body));
  EXPECT_FALSE(FormatRemoteCommandBody(1, {std::string(1000, 'x')}, &body));
  // 3 code digits, 3 length digits and 993 bytes make 999, the largest body that can be framed.
  EXPECT_TRUE(FormatRemoteCommandBody(999, {std::string(993, 'x')}, &body));
  EXPECT_EQ(body.size(), 999u);

  std::string wire;
  ASSERT_TRUE(FrameRemoteBody(body, &wire));
  // The frame length 999 is followed by the code 999.
  EXPECT_EQ(wire.substr(0, 6), "999999");
  EXPECT_FALSE(FrameRemoteBody(std::string(1000, 'x'), &wire));
  EXPECT_EQ(wire, "");
}

TEST(RemoteProtocol, StatusTexts) {
  // 1, 7, 14 and -12 fall outside the defined results.
  const std::pair<int, const char*> kCases[] = {
      {0, "no error"},
      {8, "socket initialization failed"},
      {9, "socket connect failed"},
      {10, "socket send failed"},
      {11, "socket receive failed"},
      {12, "socket connection closed"},
      {13, "malformed command"},
      {1, "invalid error code"},
      {7, "invalid error code"},
      {14, "invalid error code"},
      {-12, "invalid error code"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.first);
    EXPECT_STREQ(RemoteStatusText(c.first), c.second);
  }
}

TEST(RemoteProtocol, LengthFieldsAreThreeDigitsOnly) {
  // "-01" gives -1 here, like any non-digit field; only the body parser tells it apart.
  const std::pair<const char*, int> kCases[] = {
      {"000", 0},  {"014", 14}, {"999", 999}, {"-01", -1}, {" 14", -1},
      {"+14", -1}, {"1a4", -1}, {"14 ", -1},  {"0x1", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(ParseRemoteLengthField(c.first), c.second);
  }
}

TEST(RemoteProtocol, ParsesCommandBodies) {
  const std::string kCodeError =
      "ERROR:  Malformed command code in CRemotePxcalibController::CommandFromRawMessage().\n";
  const std::string kLengthError =
      "ERROR:  Malformed payload string length in "
      "CRemotePxcalibController::CommandFromRawMessage().\n";
  const std::string kPayloadError =
      "ERROR:  Malformed payload string in CRemotePxcalibController::CommandFromRawMessage().\n";
  struct Case {
    const char* name;
    std::string body;
    int result;
    // Starting the code at -7 shows whether the parser wrote it; only bodies under three bytes
    // leave it unchanged.
    int code;  // -7: left as it was
    std::vector<std::string> payloads;
    std::string printed;
  };
  // Every case with three or more bytes sets the code to 103 before any payload error, because the
  // code is read first.
  const Case kCases[] = {
      {"no payloads", "101", 0, 101, {}, ""},
      {"two payloads", "103003abc004body", 0, 103, {"abc", "body"}, ""},
      {"empty payload", "001000", 0, 1, {""}, ""},
      {"payload filling the body", "103003abc", 0, 103, {"abc"}, ""},
      {"two characters", "10", 13, -7, {}, kCodeError},
      {"empty body", "", 13, -7, {}, kCodeError},
      {"one character after the payloads", "1030", 13, 103, {}, kLengthError},
      {"two characters after the payloads", "103003abc00", 13, 103, {}, kLengthError},
      {"payload longer than the rest", "103005abc", 13, 103, {}, kPayloadError},
      {"negative payload length", "103-01abc", 13, 103, {}, kPayloadError},
      {"length with a blank", "103 03abc", 13, 103, {}, kLengthError},
      {"length with a letter", "1030a3abc", 13, 103, {}, kLengthError},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int code = -7;
    // "stale" checks that the list is cleared; payloads are compared only on success, since a
    // failure can leave partial contents.
    std::vector<std::string> payloads = {"stale"};
    testing::internal::CaptureStdout();
    const int result = ParseRemoteCommandBody(c.body, &code, &payloads);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(code, c.code);
    if (result == 0) {
      EXPECT_EQ(payloads, c.payloads);
    }

    // The payload list is optional; the checks are the same without it.
    int bare_code = -7;
    testing::internal::CaptureStdout();
    // Passing null must give the same result and message, since payload storage is only skipped,
    // not the checks.
    EXPECT_EQ(ParseRemoteCommandBody(c.body, &bare_code, nullptr), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
  }
}

}  // namespace remote_protocol_test
}  // namespace corvan
