/*
 * Tests reading every intrinsic, the default undistorted size, the centre shift on write and its
 * round trip, a shift that would overflow 32 bits, and which shapes raise.
 */
#include "corvanlib/config/camera_intrinsics.h"

#include <gtest/gtest.h>

#include "corvanlib/json/json_read.h"
#include "corvanlib/json/json_write.h"
#include "testing/json/parse_json_or_fail.h"

namespace corvan {
namespace camera_intrinsics_test {

TEST(CameraIntrinsics, ReadsEveryMemberAndFillsTheUndistortedSize) {
  struct Case {
    const char* name;
    const char* text;
    int32_t undist_width, undist_height;
  };
  // A null value reads like an empty object: every size stays 0, so the undistorted size copies a
  // 0.
  const Case kCases[] = {
      {"both sizes given", R"({"width": 640, "height": 480, "undist_width": 800,
          "undist_height": 600})",
       800, 600},
      {"only the image size", R"({"width": 640, "height": 480})", 640, 480},
      {"nothing", "{}", 0, 0},
      {"null", "null", 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CameraIntrinsics intrinsics;
    intrinsics.FromJson(ParseJsonOrFail(c.text));
    EXPECT_EQ(intrinsics.undist_width, c.undist_width);
    EXPECT_EQ(intrinsics.undist_height, c.undist_height);
  }

  CameraIntrinsics full;
  full.FromJson(
      ParseJsonOrFail(R"({"interface": "usb", "width": 612, "height": 460, "focal_x": 280.5,
      "center_x": 306.25, "focal_y": 281.0, "center_y": 229.75,
      "distort": {"type": "DISTORT_FTHETA", "coeffs": [0.1, -0.02]}})"));
  EXPECT_EQ(full.interface, "usb");
  EXPECT_EQ(full.width, 612);
  EXPECT_EQ(full.height, 460);
  EXPECT_EQ(full.focal_x, 280.5);
  EXPECT_EQ(full.center_x, 306.25);
  EXPECT_EQ(full.focal_y, 281.0);
  EXPECT_EQ(full.center_y, 229.75);
  EXPECT_EQ(full.distort.type, DISTORT_FTHETA);
  EXPECT_EQ(full.distort.coeffs[1], -0.02);
}

TEST(CameraIntrinsics, WritesTheUndistortedSizeIntoTheCentre) {
  CameraIntrinsics intrinsics;
  intrinsics.FromJson(ParseJsonOrFail(R"({"width": 640, "height": 480, "undist_width": 800,
      "undist_height": 480, "center_x": 400, "center_y": 240.5, "focal_x": 300.125})"));
  const Json::Value json = intrinsics.ToJson();
  // Keys come out in name order, the default distortion writes as null, and the centre x of 400
  // shifts by (800 - 640) / 2 to 320.
  EXPECT_EQ(WriteJsonCompact(json),
            "{\"center_x\":320,\"center_y\":240.5,\"distort\":null,\"focal_x\":300.125,"
            "\"focal_y\":0,\"height\":480,\"interface\":\"\",\"width\":640}\n");

  CameraIntrinsics back;
  back.FromJson(json);
  // Reading back fills undist_width from the width, since the text carries none.
  EXPECT_EQ(back.undist_width, 640);
  EXPECT_EQ(back.center_x, 320.0);
  EXPECT_EQ(back.center_y, 240.5);
}

TEST(CameraIntrinsics, ExtremeSizesShiftTheCentreWithoutOverflow) {
  CameraIntrinsics intrinsics;
  intrinsics.width = INT32_MIN;
  intrinsics.undist_width = INT32_MAX;
  intrinsics.center_x = 0.0;
  // INT32_MAX minus INT32_MIN is 4294967295, which is past 32 bits; the 64-bit difference gives a
  // centre of -2147483647.5.
  EXPECT_EQ(ReadJsonDouble(intrinsics.ToJson(), "center_x", 0.0), -4294967295.0 * 0.5);
}

TEST(CameraIntrinsics, WrongShapesRaise) {
  // A scalar root, and a distort that is a number or an array, each raise.
  for (const char* text : {"5", R"({"distort": 3})", R"({"distort": []})"}) {
    SCOPED_TRACE(text);
    CameraIntrinsics intrinsics;
    EXPECT_THROW(intrinsics.FromJson(ParseJsonOrFail(text)), JsonShapeError);
  }
}

}  // namespace camera_intrinsics_test
}  // namespace corvan
