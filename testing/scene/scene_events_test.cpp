// Timed events of an optical scene seen through the library's sync-detect source: a device that
// leaves the bus, or whose read fails, ends in the source's disconnect path and streams frames
// again once it is back; a stalled device pauses and resumes on its own.
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/usb_polling_thread.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/scene/optical_scene.h"
#include "testing/scene/scene_capture.h"
#include "testing/support/message_capture.h"

namespace corvan {
namespace scene {
namespace scene_events_test {

constexpr int kDeviceClosed = 1;  // the source's event: a report thread closed its device

struct EventCase {
  const char* name;
  std::vector<SceneEvent> events;
  bool disconnects;
  double resumed_at;  // scene seconds after which frames must come again
  double min_gap;     // seconds of device time without frames
};

void PrintTo(const EventCase& c, std::ostream* out) { *out << c.name; }

SceneEvent Event(double time, SceneEvent::Action action) {
  SceneEvent event;
  event.time = time;
  event.action = action;
  event.target = "PX-1001";
  return event;
}

SceneEvent Stall(double time, double seconds) {
  SceneEvent event = Event(time, SceneEvent::Action::kStall);
  event.seconds = seconds;
  return event;
}

class SceneEventTest : public ::testing::TestWithParam<EventCase> {
 protected:
  hidsim::ScopedSimulator sim_{false};
  MessageCapture messages_;
};

TEST_P(SceneEventTest, SourceFollowsTheDevice) {
  const EventCase& c = GetParam();
  SceneSetup setup;
  setup.bases.push_back(TwoRotorSceneBase(0x1234ABCD, BaseLookingAt({0, 2, 2}, {0, 1, 0})));
  SceneDevice device;
  device.sensors = room::SensorsOnSphere(32, 0.06);
  device.trajectory = Trajectory::Static(room::PoseFromAxisAngle({0, 0, 0}, {0, 1, 0}));
  setup.devices.push_back(device);
  setup.events = c.events;
  OpticalScene scene(setup);
  scene.Install();
  AttachedHid_Refresh(false);

  SourceCapture capture("PX-1001", "tdm", true);
  ASSERT_TRUE(capture.CaptureWhile([&] { return capture.all_frames() >= 20; }, 10.0));
  ASSERT_LT(scene.SceneTime(), c.events.front().time) << "frames came too late for the test";
  const int before = capture.all_frames();

  if (c.disconnects) {
    EXPECT_TRUE(capture.CaptureWhile([&] { return capture.events(kDeviceClosed) > 0; }, 10.0));
  }
  // Back on the bus, the device is opened again after an arrival notice, as the device
  // console sends on every arrival.
  int resumed = -1;  // frames counted when the device was back
  ASSERT_TRUE(capture.CaptureWhile(
      [&] {
        if (resumed < 0 && scene.SceneTime() > c.resumed_at) {
          resumed = capture.all_frames();
          if (c.disconnects) NotifyUsbDeviceChange();
        }
        return resumed >= 0 && capture.all_frames() > resumed + 20;
      },
      10.0))
      << messages_.Take();
  EXPECT_GT(resumed, before);
  EXPECT_EQ(capture.events(kDeviceClosed) > 0, c.disconnects);
  // The device's counter ran on meanwhile: the pause shows as a gap in the frames' times.
  EXPECT_GT(capture.longest_gap(), c.min_gap);
}

INSTANTIATE_TEST_SUITE_P(Events, SceneEventTest,
                         ::testing::Values(EventCase{"UnplugThenReplug",
                                                     {Event(1.5, SceneEvent::Action::kUnplug),
                                                      Event(2.0, SceneEvent::Action::kReplug)},
                                                     true,
                                                     2.0,
                                                     0.4},
                                           EventCase{"FailedRead",
                                                     [] {
                                                       SceneEvent fail =
                                                           Event(1.5, SceneEvent::Action::kFail);
                                                       fail.call = hidsim::Fn::kRead;
                                                       return std::vector<SceneEvent>{fail};
                                                     }(),
                                                     true, 1.5, 0.05},
                                           EventCase{"Stall", {Stall(1.5, 0.5)}, false, 2.0, 0.4}),
                         [](const ::testing::TestParamInfo<EventCase>& info) {
                           return std::string(info.param.name);
                         });

// A base switched off sends nothing; switched on, it is heard and its record decoded from then
// on. Flashing and sync-on-beam bases alike (the channel syncs of a sync-on-beam base reach
// the device whatever it faces, so only the switch keeps them away).
TEST(SceneBaseSwitch, ABaseIsHeardOnlyOnceSwitchedOn) {
  struct Case {
    const char* name;
    SyncMode sync;
    const char* mode;
  };
  constexpr uint32_t kSerial = 0x1234ABCD;
  for (const Case& c : {Case{"two rotors", SyncMode::kTwoRotor, "tdm"},
                        Case{"sync on beam", SyncMode::kSyncOnBeam, "synconbeam"}}) {
    SCOPED_TRACE(c.name);
    hidsim::ScopedSimulator sim(false);
    MessageCapture messages;
    const room::RoomPose pose = BaseLookingAt({0, 2, 2}, {0, 1, 0});
    SceneSetup setup;
    setup.bases.push_back(c.sync == SyncMode::kTwoRotor ? TwoRotorSceneBase(kSerial, pose)
                                                        : SingleRotorSceneBase(kSerial, pose));
    setup.bases[0].sync = c.sync;
    setup.bases[0].channel = 2;
    setup.bases[0].switched_on = false;
    SceneDevice device;
    device.sensors = room::SensorsOnSphere(32, 0.06);
    device.trajectory = Trajectory::Static(room::PoseFromAxisAngle({0, 0, 0}, {0, 1, 0}));
    setup.devices.push_back(device);
    OpticalScene scene(setup);
    scene.Install();
    AttachedHid_Refresh(false);
    EXPECT_THROW(scene.SwitchBase(0x0BEEF001, true), std::invalid_argument);

    SourceCapture capture("PX-1001", c.mode, true);
    capture.CaptureFor(1.0);
    EXPECT_EQ(capture.all_frames(), 0);
    EXPECT_TRUE(capture.records().empty());
    scene.SwitchBase(kSerial, true);
    EXPECT_TRUE(capture.CaptureUntil({kSerial}, 10, 30.0)) << messages.Take();
  }
}

}  // namespace scene_events_test
}  // namespace scene
}  // namespace corvan
