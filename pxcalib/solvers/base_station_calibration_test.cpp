#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pxcalib/solvers/observation_test_support.h"
#include "pxcalib/solvers/photonarch_observations.h"
#include "pxcalib/solvers/sweep_angle_model.h"
#include "testing/room/room_pose.h"

namespace corvan {
namespace base_station_calibration_test {

using observation_test::ConfigOf;
using observation_test::DomeSensors;
using observation_test::RecordOf;

constexpr uint32_t kSerial = 0x2468ACE1u;
constexpr double kNoise = 20e-6;  // radians, about three ticks of a 60 Hz sweep

// A device carried through the room in front of an uncalibrated base: the store's poses come
// from pose solves with an all-zero calibration, as in a first capture.
class BaseCalibrationTest : public testing::Test {
 protected:
  BaseCalibrationTest() : store_(ConfigOf(sensors_)) { UseBase(0); }

  void UseBase(uint8_t model_id) {
    truth_ = room::KnownBaseCalibration(kSerial, model_id);
    BaseStationInfo uncalibrated = RecordOf(truth_);
    uncalibrated.baseCalibration.assign(BaseStationInfo::kValueCount, 0.0);
    store_.SetBaseConfig(uncalibrated);
  }

  // `count` observations over a wide spread of places and turns, the room's angles with noise.
  void Capture(int count, double noise = kNoise) {
    observation_test::CaptureInFrontOfBase(&store_, truth_, sensors_, count, noise, 8, 100,
                                           &poses_);
    ASSERT_EQ(poses_.size(), static_cast<size_t>(count));
  }

  const std::vector<room::RoomSensor> sensors_ = DomeSensors(0.2);
  room::RoomBaseCalibration truth_;
  CPhotonarchObservations store_;
  std::vector<room::RoomPose> poses_;
};

TEST_F(BaseCalibrationTest, WithoutAPrimaryNothingIsSolved) {
  testing::internal::CaptureStdout();
  BaseStationInfo out;
  EXPECT_FALSE(store_.CalibrateBasestation(&out));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR:  No primary basestation set.\n");
}

// Fewer residuals than unknowns (14 values and 6 per pose) is a failure, whatever Ceres says.
TEST_F(BaseCalibrationTest, UndeterminedProblemFailsAndWritesNothing) {
  Capture(1);
  auto& observation = store_.bases[kSerial].observations[0];
  observation.hits.resize(5);  // 10 residuals against 20 unknowns
  const auto pose = observation.pose;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(store_.CalibrateBasestation(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR:  Basestation calibration did not converge.\n");
  EXPECT_EQ(observation.pose, pose);
  EXPECT_EQ(store_.bases[kSerial].baseInfo.baseCalibration,
            std::vector<double>(BaseStationInfo::kValueCount, 0.0));
}

// The solve recovers the room's calibration from zero, and the poses with it.
TEST_F(BaseCalibrationTest, RecoversTheRoomsCalibrationAndPoses) {
  Capture(150);
  store_.bases[kSerial].baseInfo.baseCalibration.resize(3);  // any length is replaced
  BaseStationInfo out;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(store_.CalibrateBasestation(&out));
  const std::string printed = testing::internal::GetCapturedStdout();
  // Ceres warns on every solve that asks for more threads than it can run here.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  const BaseStationInfo& record = store_.bases[kSerial].baseInfo;
  ASSERT_EQ(record.baseCalibration.size(), 14u);
  EXPECT_EQ(out.baseCalibration, record.baseCalibration);
  EXPECT_EQ(out.serialNumber, kSerial);
  EXPECT_EQ(out.modelId, record.modelId);
  EXPECT_TRUE(out.valid);
  for (int axis = 0; axis < 2; ++axis) {
    SCOPED_TRACE(testing::Message() << "axis " << axis);
    const double* got = record.baseCalibration.data() + 7 * axis;
    const double* want = truth_.baseCalibration.data() + 7 * axis;
    for (int v : {0, 1, 2}) EXPECT_NEAR(got[v], want[v], 2e-4) << "value " << v;
    // The harmonic m·cos(a + p) is the same term as -m·cos(a + p + pi): compare m·e^(ip), to the
    // term's own size.
    const std::complex<double> harmonic = std::polar(got[4], got[3]);
    EXPECT_LT(std::abs(harmonic - std::polar(want[4], want[3])), 3e-4);
    // The two-rotor model never reads the curve modulation: it stays where it started.
    EXPECT_EQ(got[5], 0.0);
    EXPECT_EQ(got[6], 0.0);
  }
  // The base frame itself is only as certain as the calibration: a few millimetres at 3.5 m.
  for (size_t k = 0; k < poses_.size(); ++k) {
    const room::RoomPose solved =
        room::FromTranslationAngleAxis(store_.bases[kSerial].observations[k].pose);
    EXPECT_LT(room::PositionErrorMm(poses_[k], solved), 5.0) << k;
    EXPECT_LT(room::AngleErrorMrad(poses_[k], solved), 4.0) << k;
  }

  EXPECT_NE(printed.find("solved, final cost (RMSE) = "), std::string::npos);
  EXPECT_NE(printed.find("Ceres Solver Report: Iterations: "), std::string::npos);
  const size_t listing = printed.find("\nBasestation calibration:\n");
  ASSERT_NE(listing, std::string::npos);
  std::string expected = "\nBasestation calibration:\n";
  char line[64];
  for (int i = 0; i < 14; ++i) {
    if (i == 7) expected += "\n";
    snprintf(line, sizeof line, "    %.8g,\n", record.baseCalibration[i]);
    expected += line;
  }
  EXPECT_EQ(printed.substr(listing), expected + "\n");
  EXPECT_NE(store_.lastSolveReport.find("Termination"), std::string::npos);

  // With the solved calibration stored, the poses solved again from the hits are the room's.
  for (auto& observation : store_.bases[kSerial].observations) observation.pose = {};
  store_.SetBaseConfig(out);
  store_.ResolveObservationPoses();
  ASSERT_EQ(store_.bases[kSerial].observations.size(), poses_.size());
  for (size_t k = 0; k < poses_.size(); ++k) {
    const room::RoomPose solved =
        room::FromTranslationAngleAxis(store_.bases[kSerial].observations[k].pose);
    EXPECT_LT(room::PositionErrorMm(poses_[k], solved), 5.0) << k;
    EXPECT_LT(room::AngleErrorMrad(poses_[k], solved), 4.0) << k;
  }
  EXPECT_GT(store_.GetSensorHitCounts()[0], 0);
}

// Without noise every value a single-rotor kind reads comes back. (With 20 microradians of
// noise the curve terms, worth a few tens of microradians over this field of view, drown.)
// Each capture also holds an observation whose pose solve failed: its all-zero pose puts the
// device at the base's own origin, where a single-rotor plane cannot be evaluated, so it must
// stay out of the solve (and keep its zero pose) rather than fail it.
TEST_F(BaseCalibrationTest, RecoversSingleRotorCalibrationsWithoutNoise) {
  for (uint8_t model_id : {7, 10, 11, 13}) {
    UseBase(model_id);
    SCOPED_TRACE(testing::Message() << "kind " << truth_.kind());
    store_.bases[kSerial].observations.clear();
    poses_.clear();
    Capture(150, 0.0);
    PoseObservation failed = store_.bases[kSerial].observations[0];
    failed.pose = {};
    store_.bases[kSerial].AddObservation(failed);
    testing::internal::CaptureStdout();
    const bool solved = store_.CalibrateBasestation(nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(solved) << printed;
    EXPECT_FALSE(store_.bases[kSerial].observations.back().HasPose());
    const std::vector<double>& got = store_.bases[kSerial].baseInfo.baseCalibration;
    const double* want = truth_.baseCalibration.data();
    EXPECT_EQ(got[1], 0.0);  // axis 0's phase takes no part
    for (int i : {0, 2, 7, 8, 9}) EXPECT_NEAR(got[i], want[i], 2e-5) << "value " << i;
    // Sine terms m·sin(a + p), the same as -m·sin(a + p + pi): compared as m·e^(ip). They are
    // the weakest terms over this field of view, so the solver's stopping tolerance (and the
    // order its threads sum in) leaves them a few 1e-5 off even without noise.
    for (int i : {3, 5, 10, 12}) {
      EXPECT_LT(std::abs(std::polar(got[i + 1], got[i]) - std::polar(want[i + 1], want[i])), 1e-4)
          << "values " << i << ", " << i + 1;
    }
  }
}

// A capture saved and read back solves as the capture itself: the file keeps the hits to six
// decimals (5e-7 rad, a fortieth of the noise), which moves the solution far less than its own
// uncertainty. Compared by what the two calibrations predict over the field of view (weak
// terms may trade against each other), and by the solved poses.
TEST_F(BaseCalibrationTest, StoreReadBackFromItsFileSolvesAlike) {
  Capture(100);
  const std::unique_ptr<CPhotonarchObservations> back = observation_test::ThroughFile(store_);
  ASSERT_NE(back, nullptr);
  testing::internal::CaptureStdout();
  const bool solved = store_.CalibrateBasestation(nullptr);
  const bool solved_back = back->CalibrateBasestation(nullptr);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(solved && solved_back) << printed;
  const std::vector<double>& a = store_.bases[kSerial].baseInfo.baseCalibration;
  const std::vector<double>& b = back->bases[kSerial].baseInfo.baseCalibration;
  ASSERT_EQ(b.size(), a.size());
  double worst = 0;
  for (double z : {-1.5, -3.0}) {
    for (double u = -0.8; u <= 0.8; u += 0.1) {
      for (double v = -0.6; v <= 0.6; v += 0.1) {
        const double point[3] = {u * -z, v * -z, z};
        double pa[2], pb[2];
        ASSERT_TRUE(ProjectToSweepAngles(truth_.kind(), point, a.data(),
                                         SweepCurveCoefficients.data(), pa));
        ASSERT_TRUE(ProjectToSweepAngles(truth_.kind(), point, b.data(),
                                         SweepCurveCoefficients.data(), pb));
        for (int axis = 0; axis < 2; ++axis) {
          worst = std::max(worst, std::fabs(pa[axis] - pb[axis]));
        }
      }
    }
  }
  // Within the noise of one hit.
  EXPECT_LT(worst, kNoise);
  for (size_t k = 0; k < poses_.size(); ++k) {
    const room::RoomPose p =
        room::FromTranslationAngleAxis(store_.bases[kSerial].observations[k].pose);
    const room::RoomPose q =
        room::FromTranslationAngleAxis(back->bases[kSerial].observations[k].pose);
    EXPECT_LT(room::PositionErrorMm(p, q), 0.2) << k;
  }
}

TEST_F(BaseCalibrationTest, ResolvingWithoutAValidRecordDropsEveryObservation) {
  Capture(3);
  BaseStationInfo invalid = RecordOf(truth_);
  invalid.valid = false;
  store_.SetBaseConfig(invalid);
  store_.ResolveObservationPoses();
  EXPECT_TRUE(store_.bases[kSerial].observations.empty());
  EXPECT_TRUE(store_.bases[kSerial].sensorHitCounts.empty());
}

}  // namespace base_station_calibration_test
}  // namespace corvan
