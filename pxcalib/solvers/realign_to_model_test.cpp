#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pxcalib/solvers/observation_test_support.h"
#include "pxcalib/solvers/photonarch_observations.h"
#include "testing/room/room_pose.h"

namespace corvan {
namespace realign_to_model_test {

using observation_test::ConfigOf;
using observation_test::DomeSensors;

// A dome moved off the device origin, so that the normals do not all point away from the
// origin and a normal shift cannot pass for a change of scale.
std::vector<room::RoomSensor> OffsetDome() {
  std::vector<room::RoomSensor> sensors = DomeSensors(0.06);
  for (room::RoomSensor& s : sensors) {
    s.position[0] = static_cast<float>(s.position[0] + 0.03);
    s.position[1] = static_cast<float>(s.position[1] - 0.02);
    s.position[2] = static_cast<float>(s.position[2] + 0.05);
  }
  return sensors;
}

// The number after `label` in the captured output; NaN when it is missing.
double Printed(const std::string& output, const std::string& label) {
  const size_t at = output.find(label);
  if (at == std::string::npos) return std::nan("");
  return std::stod(output.substr(at + label.size()));
}

class RealignTest : public testing::Test {
 protected:
  RealignTest() : store_(ConfigOf(OffsetDome())) {}

  // Runs the realignment on `positions`, keeping what it printed.
  bool Realign(std::vector<Vec3d>* positions) {
    testing::internal::CaptureStdout();
    const bool ok = store_.RealignToModel(positions);
    output_ = testing::internal::GetCapturedStdout();
    return ok;
  }

  double LargestDistanceFromModel(const std::vector<Vec3d>& positions) const {
    double largest = 0.0;
    for (size_t i = 0; i < positions.size(); ++i) {
      const Vec3d& m = store_.sensorModel->positions[i];
      largest = std::max(largest, std::hypot(positions[i][0] - m[0], positions[i][1] - m[1],
                                             positions[i][2] - m[2]));
    }
    return largest;
  }

  CPhotonarchObservations store_;
  std::string output_;
};

TEST_F(RealignTest, ModelPositionsStayWhereTheyAre) {
  std::vector<Vec3d> positions = store_.sensorModel->positions;
  ASSERT_TRUE(Realign(&positions)) << output_;
  EXPECT_EQ(output_.rfind("\nRealigning point cloud to original model:\n> Realignment RMS: ", 0),
            0u)
      << output_;
  EXPECT_NE(output_.find("> Corrected scale of 1.0000\n"), std::string::npos) << output_;
  EXPECT_NEAR(Printed(output_, "> Corrected normal shift of "), 0.0, 1e-4) << output_;
  EXPECT_NEAR(Printed(output_, "> Corrected rotation of "), 0.0, 1e-3) << output_;
  EXPECT_NEAR(Printed(output_, "> Corrected translation of "), 0.0, 1e-3) << output_;
  EXPECT_LT(LargestDistanceFromModel(positions), 1e-7);
}

// Solved clouds are the model under a known motion of the room, with Gaussian noise per
// coordinate; the realignment must undo the motion to within a few noise widths.
TEST_F(RealignTest, KnownRigidMotionIsUndone) {
  struct Case {
    const char* name;
    room::Vec3 axisAngle;  // radians
    room::Vec3 move;       // metres
    double noise;          // metres per coordinate
    // On a dome a common shift along the normals is nearly a change of scale, so noise alone
    // can trade one for the other; noisy clouds are checked with the shift held.
    bool holdShift;
  };
  const double ten_degrees = 10.0 * observation_test::kPi / 180.0;
  const Case cases[] = {
      {"10 deg about z, 5 mm", {0, 0, ten_degrees}, {0.003, 0.004, 0.0}, 0.0, false},
      {"10 deg about z, 5 mm, noisy", {0, 0, ten_degrees}, {0.003, 0.004, 0.0}, 1e-4, true},
      {"25 deg skew, 20 mm", {0.2, -0.3, 0.2}, {-0.012, 0.0, 0.016}, 0.0, false},
      {"25 deg skew, 20 mm, noisy", {0.2, -0.3, 0.2}, {-0.012, 0.0, 0.016}, 2e-4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.disableNormalShift = c.holdShift;
    const room::RoomPose motion = room::PoseFromAxisAngle(c.axisAngle, c.move);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, c.noise > 0 ? c.noise : 1.0);
    std::vector<Vec3d> positions;
    for (const Vec3d& m : store_.sensorModel->positions) {
      const room::Vec3 p = room::TransformPoint(motion, {m[0], m[1], m[2]});
      Vec3d out;
      for (int k = 0; k < 3; ++k) out[k] = p[k] + (c.noise > 0 ? noise(rng) : 0.0);
      positions.push_back(out);
    }
    ASSERT_TRUE(Realign(&positions)) << output_;
    const double angle_deg = room::Norm(c.axisAngle) * 180.0 / observation_test::kPi;
    EXPECT_NEAR(Printed(output_, "> Corrected rotation of "), angle_deg, 0.2) << output_;
    EXPECT_NEAR(Printed(output_, "> Corrected scale of "), 1.0, 0.005) << output_;
    // The inverse motion moves the origin by -R^T t: its length is that of t.
    const double tolerance = c.noise > 0 ? 2e-3 : 1e-6;
    EXPECT_LT(LargestDistanceFromModel(positions), 1e-6 + 6 * c.noise);
    if (c.noise == 0) {
      // About the sensor-cloud origin, a turn alone would also move the points; the printed
      // translation is that of the fitted inverse: |R^T t| = |t|.
      EXPECT_NEAR(Printed(output_, "> Corrected translation of "), room::Norm(c.move) * 1000.0,
                  tolerance * 1000.0)
          << output_;
    }
  }
}

TEST_F(RealignTest, ScaleIsRecoveredWithTheShiftHeldAtZero) {
  store_.disableNormalShift = true;
  std::vector<Vec3d> positions;
  for (const Vec3d& m : store_.sensorModel->positions)
    positions.push_back({m[0] * 1.01, m[1] * 1.01, m[2] * 1.01});
  ASSERT_TRUE(Realign(&positions)) << output_;
  EXPECT_NEAR(Printed(output_, "> Corrected scale of "), 1.0 / 1.01, 1e-4) << output_;
  EXPECT_NE(output_.find("> Corrected normal shift of 0.0000\n"), std::string::npos) << output_;
  EXPECT_LT(LargestDistanceFromModel(positions), 1e-6);
}

TEST_F(RealignTest, CommonShiftAlongTheNormalsIsFound) {
  // Sensors solved 2 mm below the model's surface: the fit moves the model points instead.
  std::vector<Vec3d> positions;
  for (size_t i = 0; i < store_.sensorModel->positions.size(); ++i) {
    const Vec3d& m = store_.sensorModel->positions[i];
    const Vec3d& n = store_.sensorModel->normals[i];
    positions.push_back({m[0] - 0.002 * n[0], m[1] - 0.002 * n[1], m[2] - 0.002 * n[2]});
  }
  ASSERT_TRUE(Realign(&positions)) << output_;
  EXPECT_NEAR(Printed(output_, "> Corrected normal shift of "), -0.002, 2e-4) << output_;
  EXPECT_LT(Printed(output_, "> Realignment RMS: "), 1e-5) << output_;
}

TEST_F(RealignTest, TooFewSensorsToFixTheFitFailAndChangeNothing) {
  std::vector<room::RoomSensor> few = OffsetDome();
  few.resize(6);
  CPhotonarchObservations store(ConfigOf(few));
  std::vector<Vec3d> positions = store.sensorModel->positions;
  positions[0][0] += 0.001;
  const std::vector<Vec3d> before = positions;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(store.RealignToModel(&positions));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nRealigning point cloud to original model:\n"
            "ERROR:  Model realignment step did not converge.\n");
  EXPECT_EQ(positions, before);
}

}  // namespace realign_to_model_test
}  // namespace corvan
