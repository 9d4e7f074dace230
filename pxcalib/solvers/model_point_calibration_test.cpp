#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pxcalib/solvers/observation_test_support.h"
#include "pxcalib/solvers/photonarch_observations.h"
#include "testing/room/room_pose.h"

namespace corvan {
namespace model_point_calibration_test {

using observation_test::ConfigOf;
using observation_test::DomeSensors;
using observation_test::RecordOf;

constexpr uint32_t kPrimary = 0x1000AAAAu;
constexpr uint32_t kSecond = 0x2000BBBBu;
constexpr double kNoise = 20e-6;  // radians

// The largest error over all sensor pairs of their distance: blind to the frame the solve
// leaves free, so it compares a solved cloud with the room's truth directly.
double WorstPairDistanceError(const std::vector<room::RoomSensor>& truth,
                              const std::vector<Vec3f>& points) {
  double worst = 0.0;
  for (size_t i = 0; i < truth.size(); ++i) {
    for (size_t j = i + 1; j < truth.size(); ++j) {
      const double t = room::Norm({truth[i].position[0] - truth[j].position[0],
                                   truth[i].position[1] - truth[j].position[1],
                                   truth[i].position[2] - truth[j].position[2]});
      const double s =
          room::Norm({double(points[i][0]) - points[j][0], double(points[i][1]) - points[j][1],
                      double(points[i][2]) - points[j][2]});
      worst = std::max(worst, std::fabs(t - s));
    }
  }
  return worst;
}

// The device's sensors as they really are (truth_) and as its configuration believes them
// (the store's model: every position off by up to 3 mm), shown to one or two calibrated bases.
class ModelPointCalibrationTest : public testing::Test {
 protected:
  ModelPointCalibrationTest() : store_(ConfigOf(Perturbed())) { Reset(); }

  // A device of these sensors; its configuration believes them a little off.
  void UseDevice(std::vector<room::RoomSensor> sensors) {
    truth_ = std::move(sensors);
    store_ = CPhotonarchObservations(ConfigOf(Perturbed()));
    Reset();
  }

  void Reset() {
    primary_ = room::KnownBaseCalibration(kPrimary, 0);
    second_ = room::KnownBaseCalibration(kSecond, 0);
    store_.SetBaseConfig(RecordOf(primary_));
    store_.primaryBaseSerial = kPrimary;
    // On a dome whose normals point away from its centre, a shift along the normals is nearly
    // a change of scale, which the realignment could not tell apart.
    store_.disableNormalShift = true;
  }

  std::vector<room::RoomSensor> Perturbed() const {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> off(-0.003, 0.003);
    std::vector<room::RoomSensor> out = truth_;
    for (room::RoomSensor& s : out)
      for (int k = 0; k < 3; ++k) s.position[k] = static_cast<float>(s.position[k] + off(rng));
    return out;
  }

  // Adds one observation of `base` at `time` with the hits of the true sensors under `pose`
  // and a start pose a little off the truth.
  void Observe(uint32_t serial, const room::RoomBaseCalibration& base, const room::RoomPose& pose,
               double time, std::mt19937* rng) {
    auto sweeps = room::VisibleSweeps(base, pose, truth_);
    room::AddAngleNoise(kNoise, rng, &sweeps);
    PoseObservation observation;
    observation.time = time;
    std::normal_distribution<double> off(0.0, 0.01);
    const std::array<double, 6> block = room::ToTranslationAngleAxis(pose);
    for (int k = 0; k < 6; ++k) observation.pose[k] = block[k] + off(*rng);
    for (const room::SensorSweep& sweep : sweeps) {
      SensorAngles hit;
      hit.sensorId = static_cast<int32_t>(sweep.sensor);
      hit.angle = sweep.angle_rad;
      observation.hits.push_back(hit);
    }
    store_.bases[serial].AddObservation(observation);
  }

  // `count` poses in front of the primary; with `second_base`, the second base sees each too.
  void Capture(int count, bool second_base) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> across(-0.5, 0.5);
    std::uniform_real_distribution<double> depth(-2.5, -1.5);
    std::uniform_real_distribution<double> turn(-0.5, 0.5);
    for (int i = 0; i < count; ++i) {
      const room::RoomPose pose = room::PoseFromAxisAngle({turn(rng), turn(rng), 3 * turn(rng)},
                                                          {across(rng), across(rng), depth(rng)});
      const double time = 1.0 + 0.1 * i;
      Observe(kPrimary, primary_, pose, time, &rng);
      if (second_base) {
        const room::Vec3 p = room::TransformPoint(relation_, pose.position);
        room::RoomPose in_second;
        in_second.position = p;
        // Orientation: the relation's rotation, then the pose's.
        const auto& a = relation_.quaternion;
        const auto& b = pose.quaternion;
        in_second.quaternion = {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
                                a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
                                a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
                                a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
        Observe(kSecond, second_, in_second, time + 2e-5, &rng);
      }
    }
  }

  bool Calibrate() {
    testing::internal::CaptureStdout();
    const bool ok = store_.CalibrateModelPoints();
    output_ = testing::internal::GetCapturedStdout();
    return ok;
  }

  std::vector<room::RoomSensor> truth_ = DomeSensors(0.1);
  CPhotonarchObservations store_;
  room::RoomBaseCalibration primary_;
  room::RoomBaseCalibration second_;
  // Primary-base points into the second base's frame: turned 0.3 rad about y, 0.4 m aside.
  const room::RoomPose relation_ = room::PoseFromAxisAngle({0.0, 0.3, 0.0}, {0.4, 0.0, 0.1});
  std::string output_;
};

// 20 sensors on a plate 16 cm across, each tilted 25 degrees towards its own direction: unlike
// a dome's, their normals are neither the radii nor all alike, so a shift along them is no
// change of scale or place and the realignment can tell it apart.
std::vector<room::RoomSensor> TiltedPlateSensors() {
  std::vector<room::RoomSensor> out;
  for (int i = 0; i < 20; ++i) {
    const double tilt = 25.0 * observation_test::kPi / 180.0;
    const double azimuth = 2.4 * i;
    room::RoomSensor sensor;
    sensor.id = static_cast<uint32_t>(i);
    const double position[3] = {-0.08 + 0.04 * (i % 5), -0.06 + 0.04 * (i / 5),
                                0.01 * std::cos(1.7 * i)};
    const double normal[3] = {std::sin(tilt) * std::cos(azimuth),
                              std::sin(tilt) * std::sin(azimuth), std::cos(tilt)};
    for (int k = 0; k < 3; ++k) {
      sensor.position[k] = static_cast<float>(position[k]);
      sensor.normal[k] = static_cast<float>(normal[k]);
    }
    out.push_back(sensor);
  }
  return out;
}

// One base: the solve recovers the true layout. On the dome the shift along the normals is
// held (it is nearly a change of scale there); on the tilted plate it takes the default path
// and is fitted too.
TEST_F(ModelPointCalibrationTest, OneBaseRecoversTheTrueSensorLayout) {
  struct Case {
    const char* name;
    std::vector<room::RoomSensor> sensors;
    bool disableNormalShift;
  };
  const Case cases[] = {{"dome, shift held", DomeSensors(0.1), true},
                        {"tilted plate, shift fitted", TiltedPlateSensors(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseDevice(c.sensors);
    store_.disableNormalShift = c.disableNormalShift;
    Capture(60, false);
    const std::vector<Vec3f> normals = store_.deviceConfig.photonarch_config.modelNormals;
    const double before =
        WorstPairDistanceError(truth_, store_.deviceConfig.photonarch_config.modelPoints);
    ASSERT_GT(before, 0.002);
    ASSERT_TRUE(Calibrate()) << output_;
    const PhotonarchConfig& block = store_.deviceConfig.photonarch_config;
    ASSERT_EQ(block.modelPoints.size(), truth_.size());
    EXPECT_LT(WorstPairDistanceError(truth_, block.modelPoints), 3e-4) << output_;
    EXPECT_EQ(block.modelNormals, normals);
    EXPECT_TRUE(block.valid);
    EXPECT_TRUE(block.channelOrder.empty());
    EXPECT_TRUE(block.modelCad.empty());
    EXPECT_EQ(store_.sensorModel->positions.size(), truth_.size());
    EXPECT_NE(output_.find("Found 0 outliers ( > 2.0 milliradians ) out of 60 observations ( "
                           "0.0 percent ).\n"),
              std::string::npos)
        << output_;
    EXPECT_NE(output_.find("> Corrected normal shift of "), std::string::npos);
    ASSERT_EQ(store_.sensorRms.size(), truth_.size());
    for (const auto& [id, rms] : store_.sensorRms) EXPECT_LT(rms, 0.1) << id;
  }
}

// Two bases' capture saved (the multi-base form) and read back solves as the capture itself.
// The store read back has its settings at the defaults, the normal shift on, as the capture's.
TEST_F(ModelPointCalibrationTest, StoreReadBackFromItsFileSolvesAlike) {
  UseDevice(TiltedPlateSensors());
  store_.disableNormalShift = false;
  store_.expectedBaseCount = 2;
  store_.SetBaseConfig(RecordOf(second_));
  Capture(60, true);
  const std::unique_ptr<CPhotonarchObservations> back = observation_test::ThroughFile(store_);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->bases.size(), 2u);
  ASSERT_TRUE(Calibrate()) << output_;
  testing::internal::CaptureStdout();
  const bool solved_back = back->CalibrateModelPoints();
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(solved_back) << printed;
  const std::vector<Vec3f>& a = store_.deviceConfig.photonarch_config.modelPoints;
  const std::vector<Vec3f>& b = back->deviceConfig.photonarch_config.modelPoints;
  ASSERT_EQ(b.size(), a.size());
  // Hits kept to 5e-7 rad move a sensor by well under a micrometre at two metres.
  for (size_t i = 0; i < a.size(); ++i) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(b[i][k], a[i][k], 1e-5) << i;
  }
  const room::RoomPose ra = room::FromTranslationAngleAxis(store_.bases[kSecond].baseFromPrimary);
  const room::RoomPose rb = room::FromTranslationAngleAxis(back->bases[kSecond].baseFromPrimary);
  EXPECT_LT(room::PositionErrorMm(ra, rb), 0.01);
  EXPECT_LT(room::AngleErrorMrad(ra, rb), 0.01);
}

TEST_F(ModelPointCalibrationTest, TwoBasesRecoverTheirRelation) {
  store_.SetBaseConfig(RecordOf(second_));
  Capture(60, true);
  ASSERT_TRUE(Calibrate()) << output_;
  const room::RoomPose solved =
      room::FromTranslationAngleAxis(store_.bases[kSecond].baseFromPrimary);
  EXPECT_LT(room::PositionErrorMm(solved, relation_), 1.0);
  EXPECT_LT(room::AngleErrorMrad(solved, relation_), 1.0);
  EXPECT_LT(WorstPairDistanceError(truth_, store_.deviceConfig.photonarch_config.modelPoints),
            3e-4);
  EXPECT_EQ(store_.residualIndex[kSecond].size(), 60u);
}

TEST_F(ModelPointCalibrationTest, MissingSensorsFailOrShrinkTheModel) {
  Capture(40, false);
  // Sensors 3 and 7 were never seen.
  for (PoseObservation& o : store_.bases[kPrimary].observations) {
    o.hits.erase(
        std::remove_if(o.hits.begin(), o.hits.end(),
                       [](const SensorAngles& h) { return h.sensorId == 3 || h.sensorId == 7; }),
        o.hits.end());
  }
  const DeviceConfig config = store_.deviceConfig;
  ASSERT_FALSE(Calibrate());
  EXPECT_EQ(output_,
            "CPhotonarchObservations::CalibrateModelPoints: Saw 18 observed sensors ( 0 1 2 4 5 "
            "6 8 9 10 11 12 13 14 15 16 17 18 19 ), expected 20\n");
  EXPECT_EQ(store_.deviceConfig.photonarch_config.modelPoints,
            config.photonarch_config.modelPoints);

  store_.deleteMissingSensors = true;
  ASSERT_TRUE(Calibrate()) << output_;
  const PhotonarchConfig& block = store_.deviceConfig.photonarch_config;
  ASSERT_EQ(block.channelMap.size(), 18u);
  EXPECT_EQ(std::count(block.channelMap.begin(), block.channelMap.end(), 3), 0);
  EXPECT_EQ(std::count(block.channelMap.begin(), block.channelMap.end(), 7), 0);
}

TEST_F(ModelPointCalibrationTest, AFarMissCountsItsObservationAsAnOutlier) {
  Capture(40, false);
  // 2.5 mrad off on axis 1 at one hit of observation 5.
  store_.bases[kPrimary].observations[5].hits[0].angle[1] += 2.5e-3;
  const int32_t id = store_.bases[kPrimary].observations[5].hits[0].sensorId;
  ASSERT_TRUE(Calibrate()) << output_;
  EXPECT_NE(output_.find("Found 1 outliers ( > 2.0 milliradians ) out of 40 observations ( 2.5 "
                         "percent ).\n"),
            std::string::npos)
      << output_;
  EXPECT_LT(store_.sensorRms[id], 0.1);
}

TEST_F(ModelPointCalibrationTest, ZeroPrimaryPoseIsInferredOrFails) {
  store_.SetBaseConfig(RecordOf(second_));
  Capture(40, true);
  store_.bases[kPrimary].observations[3].pose = {};
  ASSERT_TRUE(Calibrate()) << output_;
  EXPECT_NE(store_.bases[kPrimary].observations[3].pose, (std::array<double, 6>{}));

  store_.bases[kPrimary].observations[3].pose = {};
  store_.bases[kSecond].observations[3].pose = {};
  EXPECT_FALSE(Calibrate());
  EXPECT_NE(output_.find("ERROR:  Could not infer pose for primary base observation.\n"),
            std::string::npos)
      << output_;
}

TEST_F(ModelPointCalibrationTest, UnrelatedSecondBaseFails) {
  store_.SetBaseConfig(RecordOf(second_));
  Capture(10, true);
  for (PoseObservation& o : store_.bases[kSecond].observations) o.time += 1.0;
  const DeviceConfig config = store_.deviceConfig;
  EXPECT_FALSE(Calibrate());
  EXPECT_NE(output_.find("ERROR:  Could not determine pose relationships between all "
                         "basestations.\n"),
            std::string::npos)
      << output_;
  EXPECT_EQ(store_.deviceConfig.photonarch_config.modelPoints,
            config.photonarch_config.modelPoints);
}

// A base record that lacks some of its 14 calibration values (a file can hold any number) is
// refused before a cost reads it, the store left as it was.
TEST_F(ModelPointCalibrationTest, ShortBaseRecordIsRefused) {
  struct Case {
    const char* name;
    uint32_t serial;
    size_t values;
    const char* message;
  };
  const Case cases[] = {
      {"primary", kPrimary, 7,
       "ERROR:  Basestation 1000AAAA holds 7 calibration values; 14 are needed.\n"},
      {"second base", kSecond, 0,
       "ERROR:  Basestation 2000BBBB holds 0 calibration values; 14 are needed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.ClearBases();
    store_.SetBaseConfig(RecordOf(primary_));
    store_.SetBaseConfig(RecordOf(second_));
    store_.primaryBaseSerial = kPrimary;
    Capture(20, true);
    store_.bases[c.serial].baseInfo.baseCalibration.resize(c.values);
    const DeviceConfig config = store_.deviceConfig;
    const auto poses = store_.bases[kPrimary].observations;
    EXPECT_FALSE(Calibrate());
    EXPECT_EQ(output_, c.message);
    EXPECT_EQ(store_.deviceConfig.photonarch_config.modelPoints,
              config.photonarch_config.modelPoints);
    EXPECT_EQ(store_.bases[kPrimary].observations[0].pose, poses[0].pose);
  }
}

TEST_F(ModelPointCalibrationTest, TooFewHitsForTheUnknownsFail) {
  Capture(1, false);
  store_.deleteMissingSensors = true;
  EXPECT_FALSE(Calibrate());
  EXPECT_NE(output_.find("ERROR:  Model calibration did not converge.\n"), std::string::npos)
      << output_;
}

}  // namespace model_point_calibration_test
}  // namespace corvan
