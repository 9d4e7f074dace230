// The library's sync-detect source and static pose solver on optical scenes: identified frames
// and the bases' decoded records come out, and the pose solved from the frames is the scene's.
#include "testing/scene/optical_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "corvanlib/config/device_config.h"
#include "corvanlib/config/sensor_model.h"
#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/device_config_usb.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/scene/scene_capture.h"
#include "testing/support/message_capture.h"

namespace corvan {
namespace scene {
namespace optical_scene_test {

constexpr uint32_t kTwoRotorSerial = 0x1234ABCD;
constexpr uint32_t kSingleRotorSerial = 0x5678CDEF;
constexpr uint32_t kSecondTwoRotorSerial = 0x0ACE0002;
// The single rotor flashes 1.25 ms after the two-rotor base, clear of its flashes and sweeps.
constexpr double kSingleRotorOffset = 0.00125;

const room::Vec3 kTarget = {0, 1.0, 0};

SceneBase TwoRotor() {
  return TwoRotorSceneBase(kTwoRotorSerial, BaseLookingAt({-1.2, 2.2, 2.0}, kTarget));
}

SceneBase SingleRotor() {
  SceneBase base =
      SingleRotorSceneBase(kSingleRotorSerial, BaseLookingAt({1.4, 2.0, 1.8}, kTarget));
  base.sync_offset_seconds = kSingleRotorOffset;
  return base;
}

// The front end's latency stretches every pulse at its end, and the library measures a hit at
// its midpoint, so each angle comes out half the latency late: 0.49 mrad for sensor type 7.
// The exact cases use a front end without latency (types 0 to 3).
// The slave of a two-rotor pair, on the other side of the room.
SceneBase SecondTwoRotor() {
  return TwoRotorSceneBase(kSecondTwoRotorSerial, BaseLookingAt({1.4, 2.0, 1.8}, kTarget));
}

SceneDevice Tracker(Link link, uint32_t sensor_type = 0) {
  SceneDevice device;
  device.serial = "PX-1001";
  device.sensor_type = sensor_type;
  device.link = link;
  device.sensors = room::SensorsOnSphere(32, 0.06);
  device.trajectory =
      Trajectory::Static(room::PoseFromAxisAngle({0.3, -0.5, 0.2}, {0.15, 1.05, -0.1}));
  return device;
}

struct PoseCase {
  const char* name;
  std::vector<SceneBase> bases;
  Link link;
  const char* mode;
  SceneNoise noise;
  double position_mm;  // tolerances of the solved pose
  double angle_mrad;
  uint32_t sensor_type = 0;
};

void PrintTo(const PoseCase& c, std::ostream* out) { *out << c.name; }

SceneNoise Noisy() {
  SceneNoise noise;
  noise.seed = 7;
  noise.angle_sigma_rad = 5e-5;
  noise.miss_probability = 0.02;
  noise.sync_width_jitter_ticks = 40;
  noise.sync_start_jitter_ticks = 10;
  noise.hit_jitter_ticks = 4;
  return noise;
}

// The sensor model as a program builds it: from the configuration the device serves, which a
// linked device hands over through its receiver, under the receiver's serial.
CSensorModel ServedModel(const SceneDevice& device) {
  const bool wired = device.link == Link::kWired;
  std::string text;
  EXPECT_EQ(ReadDeviceConfigFromUsb(0xC0DE, wired ? device.product_id : device.receiver_product_id,
                                    wired ? device.serial : device.receiver_serial, &text, true,
                                    2),
            0);
  DeviceConfig config;
  std::string error;
  EXPECT_TRUE(config.ParseJson(&error, text)) << error;
  EXPECT_EQ(config.device_serial_number, device.Name());
  return CSensorModel(config.photonarch_config, CSensorModel::kIdentity);
}

class ScenePoseTest : public ::testing::TestWithParam<PoseCase> {
 protected:
  hidsim::ScopedSimulator sim_;
  MessageCapture messages_;
};

TEST_P(ScenePoseTest, SolvedPoseIsTheScenes) {
  const PoseCase& c = GetParam();
  SceneSetup setup;
  setup.bases = c.bases;
  setup.devices.push_back(Tracker(c.link, c.sensor_type));
  setup.noise = c.noise;
  OpticalScene scene(setup);
  scene.Install();
  const SceneTruth truth = scene.Truth();
  const std::string name = truth.devices[0].name;
  AttachedHid_Refresh(false);

  const CSensorModel model = ServedModel(setup.devices[0]);
  ASSERT_EQ(model.ids.size(), 32u);

  std::unique_ptr<SourceCapture> capture;
  if (c.link == Link::kReceiver) {
    // A program opens the receiver first; its information reply links the device.
    SourceCapture receiver(setup.devices[0].receiver_serial, c.mode);
    capture = std::make_unique<SourceCapture>(name, c.mode);
    std::vector<uint32_t> serials;
    for (const BaseTruth& base : truth.bases) serials.push_back(base.serial);
    ASSERT_TRUE(capture->CaptureUntil(serials, 16, 20.0));
  } else {
    capture = std::make_unique<SourceCapture>(name, c.mode);
    std::vector<uint32_t> serials;
    for (const BaseTruth& base : truth.bases) serials.push_back(base.serial);
    ASSERT_TRUE(capture->CaptureUntil(serials, 16, 20.0))
        << testing::PrintToString(capture->messages());
  }
  EXPECT_GT(capture->imu_samples(), 500);

  for (size_t b = 0; b < truth.bases.size(); ++b) {
    const BaseTruth& base = truth.bases[b];
    SCOPED_TRACE("base " + std::to_string(b));
    const BaseStationInfo& record = capture->records().at(base.serial);
    EXPECT_EQ(record.modelId, base.model_id);
    ASSERT_EQ(record.baseCalibration.size(), 14u);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(record.baseCalibration[i], base.calibration[i]) << i;

    room::RoomPose solved;
    ASSERT_TRUE(
        capture->SolvePose(base.serial, model, 1e-4 + 2 * c.noise.angle_sigma_rad, &solved));
    const room::RoomPose expected =
        scene.DevicePoseInBase(name, static_cast<int>(b), scene.SceneTime());
    EXPECT_LT(room::PositionErrorMm(solved, expected), c.position_mm)
        << "solved " << solved.position[0] << " " << solved.position[1] << " " << solved.position[2]
        << " expected " << expected.position[0] << " " << expected.position[1] << " "
        << expected.position[2];
    EXPECT_LT(room::AngleErrorMrad(solved, expected), c.angle_mrad);
    RecordProperty("position_error_mm", std::to_string(room::PositionErrorMm(solved, expected)));
    RecordProperty("angle_error_mrad", std::to_string(room::AngleErrorMrad(solved, expected)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, ScenePoseTest,
    ::testing::Values(
        PoseCase{"TwoRotorWired", {TwoRotor()}, Link::kWired, "auto", SceneNoise(), 1.0, 1.0},
        PoseCase{"SingleRotorWired", {SingleRotor()}, Link::kWired, "auto", SceneNoise(), 1.0, 1.0},
        PoseCase{"TwoTwoRotorBasesWired",
                 {TwoRotor(), SecondTwoRotor()},
                 Link::kWired,
                 "auto",
                 SceneNoise(),
                 1.0,
                 1.0},
        PoseCase{"TwoRotorFramer", {TwoRotor()}, Link::kWired, "framer", SceneNoise(), 1.0, 1.0},
        PoseCase{"TwoRotorThroughReceiver",
                 {TwoRotor()},
                 Link::kReceiver,
                 "auto",
                 SceneNoise(),
                 1.0,
                 1.0},
        // One snapshot of a 12 cm device 2.7 m away: 2 to 6 mm and 2 to 8 mrad are usual.
        PoseCase{
            "TwoRotorWiredWithNoise", {TwoRotor()}, Link::kWired, "auto", Noisy(), 20.0, 20.0, 7}),
    [](const ::testing::TestParamInfo<PoseCase>& info) { return std::string(info.param.name); });

// A test moves the device mid-run; the frames that follow give the new pose.
TEST(SceneControl, MovedDeviceSolvesToItsNewPose) {
  hidsim::ScopedSimulator sim;
  MessageCapture messages;
  SceneSetup setup;
  setup.bases.push_back(TwoRotor());
  setup.devices.push_back(Tracker(Link::kWired));
  OpticalScene scene(setup);
  scene.Install();
  AttachedHid_Refresh(false);
  const CSensorModel model = ServedModel(setup.devices[0]);
  SourceCapture capture("PX-1001", "auto");
  ASSERT_TRUE(capture.CaptureUntil({kTwoRotorSerial}, 16, 20.0));
  room::RoomPose before;
  ASSERT_TRUE(capture.SolvePose(kTwoRotorSerial, model, 1e-4, &before));

  const room::RoomPose moved = room::PoseFromAxisAngle({-0.2, 0.6, 0.1}, {-0.2, 1.2, 0.3});
  scene.MoveDevice("PX-1001", moved);
  capture.CaptureFor(0.3);
  room::RoomPose after;
  ASSERT_TRUE(capture.SolvePose(kTwoRotorSerial, model, 1e-4, &after));
  const room::RoomPose expected = scene.DevicePoseInBase("PX-1001", 0, scene.SceneTime());
  EXPECT_LT(room::PositionErrorMm(after, expected), 1.0);
  EXPECT_LT(room::AngleErrorMrad(after, expected), 1.0);
  EXPECT_GT(room::PositionErrorMm(after, before), 300.0);
}

// The six-position schedule through the library's IMU path: each still orientation reads
// gravity along one device axis, distorted by the scene's IMU errors, and the rate reads the
// gyro bias. The scene runs in real time and the device keeps 64 reports, as the driver does:
// a polling thread starved on a loaded machine loses samples, so each hold is long enough to
// leave 200 of them after a loss of half a second.
TEST(SceneImu, SixPositionsReadGravityWithTheScenesErrors) {
  hidsim::ScopedSimulator sim;
  MessageCapture messages;
  SceneSetup setup;
  SceneDevice device = Tracker(Link::kWired);
  device.trajectory = SixPositionSchedule({0, 1, 0}, 0.3, 0.8, 0.15);
  device.imu.acc_bias = {0.1, -0.05, 0.2};
  device.imu.acc_scale = {1.01, 0.99, 1.02};
  device.imu.gyro_bias = {0.01, -0.02, 0.005};
  device.imu.accel_noise = 0.02;
  device.imu.gyro_noise = 0.002;
  setup.devices.push_back(device);
  OpticalScene scene(setup);
  scene.Install();
  AttachedHid_Refresh(false);
  SourceCapture capture("PX-1001", "auto");
  ASSERT_TRUE(capture.CaptureWhile([&] { return scene.SceneTime() > 6.1; }, 20.0));

  const ImuErrors& errors = device.imu;
  const room::Vec3 axes[6] = {{0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const room::Vec3& up : axes) {
    room::Vec3 reading;
    for (int i = 0; i < 3; ++i) {
      reading[i] = kGravityMps2 * up[i] / errors.acc_scale[i] + errors.acc_bias[i];
    }
    int still = 0;
    room::Vec3 rate = {0, 0, 0};
    for (const ImuSampleRecord& sample : capture.imu()) {
      bool near = true;
      // Held: gravity where expected, and not the first or last millisecond of a turn.
      for (int i = 0; i < 3; ++i) {
        near = near && std::fabs(sample.accel[i] - reading[i]) < 0.1 &&
               std::fabs(sample.gyro[i]) < 0.5;
      }
      if (!near) continue;
      ++still;
      for (int i = 0; i < 3; ++i) rate[i] += sample.gyro[i];
    }
    SCOPED_TRACE("up " + testing::PrintToString(up));
    EXPECT_GT(still, 200);  // of the 800 samples held
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rate[i] / still, errors.gyro_bias[i], 0.002);
  }
}

}  // namespace optical_scene_test
}  // namespace scene
}  // namespace corvan
