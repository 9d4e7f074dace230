/*
 * Checks the JSON reader for a scene's room and the loader hook that installs it. Parse turns
 * literal text into a Json::Value. kRoom exercises each member so that one test can read them all
 * back. A table of malformed rooms checks that each error names the member at fault. The last test
 * registers the room section, loads a whole scene file through the simulator and inspects the
 * scene it installed.
 */
#include "testing/scene/scene_file.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/scene.h"

namespace corvan {
namespace scene {
namespace scene_file_test {

Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string error;
  std::istringstream stream(text);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void. On a parse error the test still fails, and a null value is returned.
  EXPECT_TRUE(Json::parseFromStream(builder, stream, &value, &error)) << error;
  return value;
}

// The second base gives its serial as a plain number and its sync as single_rotor. The second
// device has no serial and is named through its receiver link instead.
const char* kRoom = R"({
  "noise": {"seed": 9, "angle_sigma_rad": 0.0001, "miss_probability": 0.05,
            "hit_jitter_ticks": 3},
  "bases": [
    {"serial": "0x1234ABCD", "pose": {"position": [0, 2, 2], "look_at": [0, 1, 0]}},
    {"serial": 305419896, "sync": "single_rotor", "sync_offset_seconds": 0.00125,
     "calibration": [0.01, 0, 0, 0, 0, 0, 0, 0.02, 0, 0, 0, 0, 0, 0],
     "pose": {"position": [1, 2, 2], "quaternion": [0, 0, 0, 1]}}],
  "devices": [
    {"serial": "PX-1002", "sensor_type": 3, "config": {"model_number": "Test Tracker"},
     "sensors": [{"id": 4, "position": [0, 0, 0.05], "normal": [0, 0, 1]}],
     "trajectory": [{"time": 0, "pose": {"position": [0, 1, 0]}, "hold": true},
                    {"time": 2, "pose": {"position": [0, 1, 0.5], "rotation": [0, 1.5, 0]}}],
     "imu": {"acc_bias": [0.1, 0, 0], "accel_noise": 0.01}},
    {"six_positions": {"position": [0, 1, 0], "start": 1, "hold": 2, "move": 0.5},
     "receiver": {"serial": "RCV-7", "linked_serial": "0x2B0C0009"}}],
  "events": [{"time": 1.5, "action": "fail", "target": "PX-1002", "call": "get_feature",
              "times": 2}]
})";

TEST(SceneFile, ReadsEveryMember) {
  SceneSetup setup;
  std::string error;
  ASSERT_TRUE(ReadSceneSetup(Parse(kRoom), &setup, &error)) << error;
  EXPECT_EQ(setup.noise.seed, 9u);
  EXPECT_EQ(setup.noise.miss_probability, 0.05);
  ASSERT_EQ(setup.bases.size(), 2u);
  EXPECT_EQ(setup.bases[0].serial, 0x1234ABCDu);
  EXPECT_EQ(setup.bases[0].model_id, 1);  // two rotors unless told
  EXPECT_EQ(setup.bases[1].serial, 305419896u);
  EXPECT_EQ(setup.bases[1].sync, SyncMode::kSingleRotor);
  // Only "sync" was given for this base, yet model 13 and BDX version 8 are expected: the values
  // SingleRotorSceneBase sets.
  EXPECT_EQ(setup.bases[1].model_id, 13);
  EXPECT_EQ(setup.bases[1].bdx_version, 8);
  EXPECT_EQ(setup.bases[1].calibration[7], 0.02);
  // Looking at (0, 1, 0) from (0, 2, 2): the base's -z points there.
  const room::Vec3 ahead = room::RotatePoint(setup.bases[0].pose, {0, 0, -1});
  // Here z = (0, 1, 2)/√5 points from the target back to the base, so -z has y = -1/√5 and z =
  // -2/√5.
  EXPECT_NEAR(ahead[1], -1 / std::sqrt(5.0), 1e-12);
  EXPECT_NEAR(ahead[2], -2 / std::sqrt(5.0), 1e-12);
  ASSERT_EQ(setup.devices.size(), 2u);
  const SceneDevice& wired = setup.devices[0];
  EXPECT_EQ(wired.Name(), "PX-1002");
  EXPECT_EQ(wired.sensor_type, 3u);
  ASSERT_EQ(wired.sensors.size(), 1u);
  EXPECT_EQ(wired.sensors[0].id, 4u);
  EXPECT_EQ(wired.config_extra["model_number"].asString(), "Test Tracker");
  // SegmentAt(1.9) is key 0. Its hold makes PoseAt return that key's pose, with z = 0, rather than
  // moving toward z = 0.5.
  EXPECT_EQ(wired.trajectory.PoseAt(1.9).position[2], 0.0);  // held until the next key
  EXPECT_EQ(wired.imu.acc_bias[0], 0.1);
  const SceneDevice& linked = setup.devices[1];
  // The linked serial 0x2B0C0009 is printed as eight upper-case hex digits after "PXR-".
  EXPECT_EQ(linked.Name(), "PXR-2B0C0009");
  EXPECT_EQ(linked.receiver_serial, "RCV-7");
  // Six orientations, each with an arriving and a leaving key, give 12 keys.
  EXPECT_EQ(linked.trajectory.keys().size(), 12u);
  ASSERT_EQ(setup.events.size(), 1u);
  EXPECT_EQ(setup.events[0].call, hidsim::Fn::kGetFeature);
  EXPECT_EQ(setup.events[0].times, 2);
}

TEST(SceneFile, NamesWhatIsWrong) {
  struct Case {
    const char* room;
    const char* error;
  };
  // Each expected text only has to appear somewhere in the error. The cases pin the member named
  // and the start of the message, not the whole wording.
  const Case kCases[] = {
      {R"({"devices": []})", "\"bases\" must be a list"},
      {R"({"bases": [{"serial": 1}], "devices": []})", "bases 0: a base needs a \"pose\""},
      {R"({"bases": [{"sync": "three_rotor", "pose": {}}], "devices": []})",
       "bases 0: \"sync\" must be"},
      {R"({"bases": [{"model_id": 13, "pose": {}}], "devices": []})",
       "base 0: model id 13 has one rotor"},
      {R"({"bases": [], "devices": [{"sensors": [{"id": 32}]}]})", "devices 0: "},
      {R"({"bases": [], "devices": [{"trajectory": [{"time": 2, "pose": {}}, {"time": 1, "pose": {}}]}]})",
       "devices 0: scene: key poses must come in time order"},
      {R"({"bases": [], "devices": [{"imu": {"acc_scale": [1, 0, 1]}}]})",
       "devices 0: \"acc_scale\" must have no zero axis"},
      {R"({"bases": [], "devices": [{}], "events": [{"time": 1, "action": "explode", "target": "PX-1001"}]})",
       "events 0: \"action\" must be"},
      {R"({"bases": [], "devices": [{}], "events": [{"time": 1, "action": "unplug", "target": "PX-9"}]})",
       "event 0: no device or receiver \"PX-9\""},
      {R"({"bases": [], "devices": [{}, {}]})", "device 1: name used twice"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.room);
    SceneSetup setup;
    std::string error;
    EXPECT_FALSE(ReadSceneSetup(Parse(c.room), &setup, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(SceneFile, LoadedFileInstallsTheRoom) {
  hidsim::ScopedSimulator sim(false);
  // Registered before LoadSceneText so that the loader handles the "room" member of the text
  // below.
  RegisterRoomSection();
  std::string error;
  const std::string text = std::string(R"({"room": )") + kRoom + "}";
  ASSERT_TRUE(hidsim::LoadSceneText(text, &error)) << error;
  OpticalScene* scene = LoadedScene();
  ASSERT_NE(scene, nullptr);
  // The wired device is expected on two paths, and the receiver carrying the linked device on one.
  EXPECT_EQ(hidsim::PathsOf(scene->SimulatorId("PX-1002")).size(), 2u);
  EXPECT_EQ(hidsim::PathsOf(scene->SimulatorId("RCV-7")).size(), 1u);
  EXPECT_EQ(scene->Truth().bases[1].serial, 305419896u);

  // A rejected room comes back through the loader, with the reader's message prefixed by "room: ".
  EXPECT_FALSE(hidsim::LoadSceneText(R"({"room": {"bases": 3}})", &error));
  EXPECT_EQ(error, "room: \"bases\" must be a list");
}

}  // namespace scene_file_test
}  // namespace scene
}  // namespace corvan
