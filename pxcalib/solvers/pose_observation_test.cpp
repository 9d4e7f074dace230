/*
 * Tests the conversion between the six-number pose and the quaternion form. GetPose is checked on
 * the all-zero pose of a failed solve and on a quarter turn. SetPose must undo GetPose for random
 * rotations whether the quaternion comes as it is, negated or three times as long. Quaternions
 * with a zero vector part must give a zero angle-axis, and HasPose then rests on the translation
 * alone.
 */
#include "pxcalib/solvers/pose_observation.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

namespace corvan {
namespace pose_observation_test {

// A few ulps of the trigonometric functions, amplified near the half turn.
constexpr double kTolerance = 1e-12;

PoseObservation WithPose(const std::array<double, 6>& pose) {
  PoseObservation observation;
  observation.pose = pose;
  return observation;
}

TEST(PoseObservation, GetPoseTurnsAngleAxisIntoAQuaternion) {
  const DoublePose failed = WithPose({0, 0, 0, 0, 0, 0}).GetPose();
  EXPECT_EQ(failed.q, (Quatd{0, 0, 0, 1}));
  EXPECT_EQ(failed.p, (Vec3d{0, 0, 0}));

  // A quarter turn about z: (0, 0, sin(pi/4), cos(pi/4)).
  const DoublePose quarter = WithPose({1, -2, 3, 0, 0, M_PI / 2}).GetPose();
  EXPECT_EQ(quarter.p, (Vec3d{1, -2, 3}));
  EXPECT_NEAR(quarter.q[0], 0.0, kTolerance);
  EXPECT_NEAR(quarter.q[1], 0.0, kTolerance);
  EXPECT_NEAR(quarter.q[2], std::sqrt(0.5), kTolerance);
  EXPECT_NEAR(quarter.q[3], std::sqrt(0.5), kTolerance);
}

TEST(PoseObservation, SetPoseRecoversTheAngleAxis) {
  // A fixed seed, so every run checks the same 200 poses.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  // Angles stop short of pi, where a turn about an axis and a turn about its opposite are the same
  // and the recovered sign could flip.
  std::uniform_real_distribution<double> angle(0.0, 3.1);
  for (int i = 0; i < 200; ++i) {
    std::array<double, 3> axis = {unit(rng), unit(rng), unit(rng)};
    const double norm = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double theta = angle(rng);
    const PoseObservation truth = WithPose({unit(rng), unit(rng), unit(rng), axis[0] / norm * theta,
                                            axis[1] / norm * theta, axis[2] / norm * theta});
    SCOPED_TRACE(i);
    const DoublePose quaternion = truth.GetPose();
    // The same rotation three ways: as it is, negated (w < 0) and at another length.
    DoublePose negated = quaternion;
    DoublePose scaled = quaternion;
    for (int k = 0; k < 4; ++k) {
      negated.q[k] = -quaternion.q[k];
      scaled.q[k] = 3.0 * quaternion.q[k];
    }
    for (const DoublePose& form : {quaternion, negated, scaled}) {
      PoseObservation back;
      back.SetPose(form);
      for (int k = 0; k < 6; ++k) EXPECT_NEAR(back.pose[k], truth.pose[k], kTolerance) << k;
    }
  }
}

TEST(PoseObservation, SetPoseOfTheIdentityOrAZeroVectorPartIsZero) {
  // All nines, so the checks show that SetPose overwrites all six numbers.
  PoseObservation observation = WithPose({9, 9, 9, 9, 9, 9});
  DoublePose identity;
  identity.p = {0.5, 0, 0};
  observation.SetPose(identity);
  EXPECT_EQ(observation.pose, (std::array<double, 6>{0.5, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(observation.HasPose());
  DoublePose minus_identity;
  // w = -2 with a zero vector part: neither its sign nor its length matters, and the default zero
  // translation makes the whole pose zero.
  minus_identity.q = {0, 0, 0, -2};
  observation.SetPose(minus_identity);
  EXPECT_EQ(observation.pose, (std::array<double, 6>{0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(observation.HasPose());  // what a failed solve leaves
}

}  // namespace pose_observation_test
}  // namespace corvan
