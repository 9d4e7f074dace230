/*
 * Tests how camera keys are read into DeviceConfig and written back. Table-driven cases parse JSON
 * text through DeviceConfig::FromJson and check the camera names and json_layout. Other tests
 * cover how "dual_extrinsics" places the second camera, the order of image processors, which
 * camera keys ToJson emits for each camera count, and which malformed shapes raise JsonShapeError.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvanlib/config/device_config.h"
#include "corvanlib/json/json_read.h"
#include "corvanlib/json/json_write.h"
#include "testing/json/parse_json_or_fail.h"

namespace corvan {
namespace device_config_cameras_test {

// Collects camera names in list order, so one comparison checks both the count and the naming.
std::vector<std::string> Names(const DeviceConfig& config) {
  std::vector<std::string> names;
  for (const TrackedCameraConfig& camera : config.tracked_cameras) names.push_back(camera.name);
  return names;
}

TEST(DeviceConfigCameras, LayoutsChooseNamesAndTheJsonLayout) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> names;
    uint32_t layout;
  };
  // Expected layouts are 2 (kLayoutCameraAxes) only where a pair or list shape was read. The pair
  // case carries an "imu" key yet still expects 2. A list beside an older key is skipped, so it
  // stays at 0.
  const Case kCases[] = {
      {"no camera keys", "{}", {}, 0},
      {"one unnamed camera", R"({"tracked_camera": {}})", {"center"}, 0},
      {"one camera read from null", R"({"tracked_camera": null})", {"center"}, 0},
      {"tracked_camera1 takes precedence",
       R"({"tracked_camera": {"name": "old"}, "tracked_camera1": {"name": "new"}})",
       {"new"},
       0},
      {"null tracked_camera1 falls back",
       R"({"tracked_camera1": null, "tracked_camera": {}})",
       {"center"},
       0},
      {"pair without names",
       R"({"tracked_camera": {}, "second_tracked_camera": {}, "imu": {}})",
       {"left", "right"},
       2},
      {"a first camera's own name is kept",
       R"({"tracked_camera": {"name": "front"}, "second_tracked_camera": {"name": "rear"}})",
       {"front", "rear"},
       2},
      {"second camera alone", R"({"second_tracked_camera": {}})", {"right"}, 2},
      {"list of unnamed cameras",
       R"({"tracked_cameras": [{}, {"name": "middle"}, null]})",
       {"Camera0", "middle", "Camera2"},
       2},
      {"list beside an older key is ignored",
       R"({"tracked_camera": {}, "tracked_cameras": [{}, {}]})",
       {"center"},
       0},
      {"an empty list", R"({"tracked_cameras": []})", {}, 0},
      {"a scalar list", R"({"tracked_cameras": 3, "isps": "x"})", {}, 0},
  };
  // Each case reads into a fresh record, so no earlier case's cameras remain.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DeviceConfig config;
    config.FromJson(ParseJsonOrFail(c.text));
    EXPECT_EQ(Names(config), c.names);
    EXPECT_EQ(config.json_layout, c.layout);
  }
}

// tracked_camera1 is the camera used, but its intrinsics are replaced by tracked_camera's, so
// width reads 2, not 1.
TEST(DeviceConfigCameras, FirstCameraBorrowsTheOlderIntrinsics) {
  DeviceConfig config;
  config.FromJson(ParseJsonOrFail(R"({"tracked_camera1": {"intrinsics": {"width": 1}},
                           "tracked_camera": {"intrinsics": {"width": 2}}})"));
  ASSERT_EQ(config.tracked_cameras.size(), 1u);
  EXPECT_EQ(config.tracked_cameras[0].intrinsics.width, 2);

  // Read again into the same record without "tracked_camera": the camera's own width of 1 stands.
  config.FromJson(ParseJsonOrFail(R"({"tracked_camera1": {"intrinsics": {"width": 1}}})"));
  EXPECT_EQ(config.tracked_cameras[0].intrinsics.width, 1);
}

TEST(DeviceConfigCameras, DualExtrinsicsPlaceTheSecondCamera) {
  struct Case {
    const char* name;
    const char* first_pose;
    const char* dual;
    FloatPose second;
  };
  // The second camera's pose is the first camera's head_from_camera composed with the dual pose.
  // In the turned case, a quarter turn about z followed by another gives the half turn (0, 0, 1,
  // 0), and 64 mm along the first camera's x lands on the head's y as 0.064.
  const Case kCases[] = {
      {"along the first camera's own x",
       "[0, 0, 0, 1, 0.1, 0, 0]",
       R"({"rotation": [0, 0, 0, 1], "translation": [64, 0, 0]})",
       {{0, 0, 0, 1}, {0.164f, 0, 0}}},
      {"turned first camera",  // a quarter turn about z: its x is the head's y
       "[0, 0, 0.70710677, 0.70710677, 0, 0, 0]",
       R"({"rotation": [0, 0, 0.70710677, 0.70710677], "translation": [64, 0, 0]})",
       {{0, 0, 1, 0}, {0, 0.064f, 0}}},
      // A missing rotation reads as four zeros, as the format's reader has always done.
      {"missing parts", "[0, 0, 0, 1, 0, 0, 0.5]", "{}", {{0, 0, 0, 0}, {0, 0, 0.5f}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DeviceConfig config;
    // Splices the case's first pose and dual object into a fixed template whose second camera has
    // its own extrinsics at 9, 9, 9; every case expects those to be discarded.
    config.FromJson(
        ParseJsonOrFail(std::string(R"({"tracked_camera": {"head_from_camera": )") + c.first_pose +
                        R"(}, "second_tracked_camera": {"extrinsics": [0, 0, 0, 1, 9, 9, 9]},
                             "dual_extrinsics": )" +
                        c.dual + "}"));
    ASSERT_EQ(config.tracked_cameras.size(), 2u);
    const FloatPose& pose = config.tracked_cameras[1].extrinsics;
    // Components are compared one by one to within 1e-6; the streamed index names the component
    // that failed.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(pose.q[i], c.second.q[i], 1e-6f) << i;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(pose.p[i], c.second.p[i], 1e-6f) << i;
  }

  // Without a first camera there is nothing to compose with.
  DeviceConfig alone;
  alone.FromJson(ParseJsonOrFail(R"({"second_tracked_camera": {"extrinsics": [0, 0, 0, 1, 1, 2, 3]},
                          "dual_extrinsics": {"translation": [64, 0, 0]}})"));
  // The dual pose is ignored; the second camera becomes the only camera and keeps its own
  // translation of 1, 2, 3.
  ASSERT_EQ(alone.tracked_cameras.size(), 1u);
  EXPECT_EQ(alone.tracked_cameras[0].extrinsics.p, (Vec3f{1, 2, 3}));
}

// Image processors keep array order; each stream string is parsed into fields, with its first
// number landing in width.
TEST(DeviceConfigCameras, ImageProcessorsAreReadInOrder) {
  DeviceConfig config;
  config.FromJson(ParseJsonOrFail(R"({"isps": [{"driver": "a", "streams": ["1,2,'ABCD',3"]},
                                     {"driver": "b", "streams": ["4,5,'EFGH',6"]}]})"));
  ASSERT_EQ(config.isps.size(), 2u);
  EXPECT_EQ(config.isps[0].driver, "a");
  ASSERT_EQ(config.isps[0].streams.size(), 1u);
  ASSERT_EQ(config.isps[1].streams.size(), 1u);
  EXPECT_EQ(config.isps[1].streams[0].width, 4);

  config.FromJson(ParseJsonOrFail("{}"));  // a new read starts with empty lists
  EXPECT_TRUE(config.isps.empty());
}

TEST(DeviceConfigCameras, WritesByTheNumberOfCameras) {
  struct Case {
    const char* name;
    const char* text;
    const char* written;  // the camera keys of the written object
  };
  const Case kCases[] = {
      {"no camera, image processors dropped", R"({"isps": [{"driver": "a"}]})", ""},
      {"one camera written alone, image processors dropped",
       R"({"isps": [{"driver": "a"}, {"driver": "b"}],
           "tracked_camera": {"name": "c", "head_from_camera": [0, 0, 0, 1, 0.5, 0, 0]}})",
       "tracked_camera"},
      {"pair written as a list with axes",
       R"({"isps": [{"driver": "a"}], "tracked_camera": {}, "second_tracked_camera": {}})",
       "isps tracked_cameras"},
      {"list without image processors", R"({"tracked_cameras": [{}, {}, {}]})", "tracked_cameras"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DeviceConfig config;
    config.FromJson(ParseJsonOrFail(c.text));
    const Json::Value json = config.ToJson();
    std::string keys;
    for (const char* key : {"isps", "tracked_camera", "tracked_camera1", "second_tracked_camera",
                            "dual_extrinsics", "tracked_cameras"}) {
      // Joins the present keys with spaces in the fixed order above, giving one string to compare
      // per case.
      if (json.isMember(key)) keys += (keys.empty() ? "" : " ") + std::string(key);
    }
    EXPECT_EQ(keys, c.written);
  }

  DeviceConfig pair;
  pair.FromJson(ParseJsonOrFail(R"({"tracked_camera": {}, "second_tracked_camera": {},
                         "isps": [{"driver": "uvc", "usbVID": 5, "streams": ["1,2,'ABCD',3"]}]})"));
  const Json::Value json = pair.ToJson();
  // Only the driver name is written for each image processor; the input's usbVID and streams do
  // not appear.
  EXPECT_EQ(WriteJsonCompact(json["isps"]), "[{\"driver\":\"uvc\"}]\n");
  ASSERT_EQ(json["tracked_cameras"].size(), 2u);
  // The default names from the pair read, left and right, are the ones written.
  EXPECT_EQ(json["tracked_cameras"][0]["name"].asString(), "left");
  EXPECT_EQ(json["tracked_cameras"][1]["name"].asString(), "right");
  EXPECT_TRUE(json["tracked_cameras"][1].isMember("extrinsics"));

  DeviceConfig single;
  single.FromJson(ParseJsonOrFail(
      R"({"imu": {}, "tracked_camera": {"head_from_camera": [0, 0, 0, 1, 0.5, 0, 0]}})"));
  // This input reads as layout 1 (kLayoutObjects).
  ASSERT_EQ(single.json_layout, 1u);
  single.json_layout =
      DeviceConfig::kLayoutCameraAxes;  // one camera is always written as 7 numbers
  EXPECT_EQ(WriteJsonCompact(single.ToJson()["tracked_camera"]["head_from_camera"]),
            "[0,0,0,1,0.5,0,0]\n");

  // Two cameras of a layout-1 record keep the 7-number form; the read then sets layout 2.
  DeviceConfig listed;
  listed.FromJson(ParseJsonOrFail(R"({"imu": {}, "tracked_cameras": [{}, {}]})"));
  listed.json_layout = DeviceConfig::kLayoutObjects;
  // The presence of head_from_camera shows that the forced layout, not the one read, chose the
  // entry form.
  EXPECT_TRUE(listed.ToJson()["tracked_cameras"][0].isMember("head_from_camera"));
}

TEST(DeviceConfigCameras, WrongShapesRaise) {
  // Covers a scalar or object where an array element or array was expected, a non-object camera, a
  // non-object tracked_camera1 beside tracked_camera, an array as the intrinsics source, a boolean
  // second camera, and a scalar dual rotation.
  for (const char* text :
       {R"({"isps": [3]})", R"({"isps": {"a": {}}})", R"({"tracked_cameras": ["x"]})",
        R"({"tracked_camera": 4})", R"({"tracked_camera1": 4, "tracked_camera": {}})",
        R"({"tracked_camera1": {}, "tracked_camera": [1]})", R"({"second_tracked_camera": true})",
        R"({"tracked_camera": {}, "second_tracked_camera": {},
                               "dual_extrinsics": {"rotation": 1}})"}) {
    SCOPED_TRACE(text);
    DeviceConfig config;
    EXPECT_THROW(config.FromJson(ParseJsonOrFail(text)), JsonShapeError);
  }
}

}  // namespace device_config_cameras_test
}  // namespace corvan
