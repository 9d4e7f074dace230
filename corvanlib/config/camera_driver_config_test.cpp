/*
 * Tests stream text parsing case by case, that the ids and driver are read while streams build up
 * over several reads, that only the driver is written, and which JSON shapes raise.
 */
#include "corvanlib/config/camera_driver_config.h"

#include <gtest/gtest.h>

#include "corvanlib/json/json_read.h"
#include "corvanlib/json/json_write.h"
#include "testing/json/parse_json_or_fail.h"

namespace corvan {
namespace camera_driver_config_test {

// Packs four characters with the first in the top byte, the same order ParseStream uses.
uint32_t FourCc(const char (&text)[5]) {
  return uint32_t{static_cast<uint8_t>(text[0])} << 24 |
         uint32_t{static_cast<uint8_t>(text[1])} << 16 |
         uint32_t{static_cast<uint8_t>(text[2])} << 8 | uint32_t{static_cast<uint8_t>(text[3])};
}

TEST(CameraDriverConfig, ParsesStreamTexts) {
  struct Case {
    const char* name;
    const char* text;
    uint16_t width, height;
    uint32_t fourcc;
    uint16_t rate;
  };
  // Without quotes the literal ' fails to match after the height, so fourcc and rate stay 0;
  // leading blanks pass because %hu skips white space.
  const Case kCases[] = {
      {"whole", "640,480,'YUYV',30", 640, 480, FourCc("YUYV"), 30},
      {"first character most significant", "1,2,'ABCD',3", 1, 2, 0x41424344u, 3},
      {"blanks before numbers", " 320, 240,'MJPG', 60", 320, 240, FourCc("MJPG"), 60},
      {"no rate", "640,480,'GREY'", 640, 480, FourCc("GREY"), 0},
      {"fourcc without quotes", "640,480,YUYV,30", 640, 480, 0, 0},
      {"only the width", "1280", 1280, 0, 0, 0},
      {"not numbers", "wide,tall", 0, 0, 0, 0},
      {"empty", "", 0, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Json::Value object;
    // Appending to a null member turns it into an array holding one stream text.
    object["streams"].append(c.text);
    CameraDriverConfig isp;
    ASSERT_TRUE(isp.FromJson(object));
    ASSERT_EQ(isp.streams.size(), 1u);
    EXPECT_EQ(isp.streams[0].width, c.width);
    EXPECT_EQ(isp.streams[0].height, c.height);
    EXPECT_EQ(isp.streams[0].fourcc, c.fourcc);
    EXPECT_EQ(isp.streams[0].rate, c.rate);
  }
}

TEST(CameraDriverConfig, ReadsIdsAndAppendsStreamsButWritesOnlyTheDriver) {
  CameraDriverConfig isp;
  isp.FromJson(ParseJsonOrFail(R"({"driver": "uvc", "usbVID": 1234, "usbPID": 5678,
      "streams": ["640,480,'YUYV',30", "1280,720,'MJPG',60"]})"));
  EXPECT_EQ(isp.driver, "uvc");
  EXPECT_EQ(isp.usbVID, 1234u);
  EXPECT_EQ(isp.usbPID, 5678u);
  ASSERT_EQ(isp.streams.size(), 2u);
  EXPECT_EQ(isp.streams[1].width, 1280);
  EXPECT_EQ(WriteJsonCompact(isp.ToJson()), "{\"driver\":\"uvc\"}\n");

  // The second read sets the driver and ids back to their defaults when they are absent, but
  // appends the new stream to the two already there.
  isp.FromJson(ParseJsonOrFail(R"({"streams": ["320,240,'GREY',90"]})"));
  EXPECT_EQ(isp.streams.size(), 3u);  // appended, not replaced
  EXPECT_EQ(isp.driver, "");
  EXPECT_EQ(isp.usbVID, 0u);

  CameraDriverConfig driver_only;
  // A scalar "streams" is skipped rather than raised on.
  driver_only.FromJson(ParseJsonOrFail(R"({"driver": "uvc", "streams": 7})"));
  EXPECT_EQ(driver_only.usbVID, 0u);
  EXPECT_TRUE(driver_only.streams.empty());
  EXPECT_EQ(WriteJsonCompact(driver_only.ToJson()), "{\"driver\":\"uvc\"}\n");
}

TEST(CameraDriverConfig, WrongShapesRaise) {
  // Each of these raises: a number element, a null element, an object with members, and a root
  // that is an array or a boolean.
  for (const char* text : {R"({"streams": [640]})", R"({"streams": [null]})",
                           R"({"streams": {"a": "1,2,'ABCD',3"}})", "[]", "true"}) {
    SCOPED_TRACE(text);
    CameraDriverConfig isp;
    EXPECT_THROW(isp.FromJson(ParseJsonOrFail(text)), JsonShapeError);
  }
}

}  // namespace camera_driver_config_test
}  // namespace corvan
