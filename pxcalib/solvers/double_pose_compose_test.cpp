/*
 * Checks pose composition against the room library's point transforms, and angle-axis recovery
 * from quaternions of any sign and scale. Each runs over 50 seeded random cases.
 */
#include "pxcalib/solvers/double_pose_compose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "testing/room/room_pose.h"

namespace corvan {
namespace double_pose_compose_test {

DoublePose FromRoom(const room::RoomPose& pose) {
  const auto v = room::ToPoseResultOrder(pose);
  // The first four values fill the quaternion, and the last three fill the translation.
  return {{v[0], v[1], v[2], v[3]}, {v[4], v[5], v[6]}};
}

room::RoomPose ToRoom(const DoublePose& pose) { return {pose.q, pose.p}; }

// Mapping a point through the composition equals mapping it through b, then a.
TEST(DoublePoseCompose, MapsLikeBThenA) {
  // The fixed seed gives the same cases on each run.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> unit(-2.0, 2.0);
  for (int k = 0; k < 50; ++k) {
    const room::RoomPose a = room::PoseFromAxisAngle({unit(rng), unit(rng), unit(rng)},
                                                     {unit(rng), unit(rng), unit(rng)});
    const room::RoomPose b = room::PoseFromAxisAngle({unit(rng), unit(rng), unit(rng)},
                                                     {unit(rng), unit(rng), unit(rng)});
    const room::Vec3 s = {unit(rng), unit(rng), unit(rng)};
    const DoublePose ab = DoublePoseCompose(FromRoom(a), FromRoom(b));
    const room::Vec3 expected = room::TransformPoint(a, room::TransformPoint(b, s));
    const room::Vec3 got = room::TransformPoint(ToRoom(ab), s);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], expected[i], 1e-12) << k;
    double norm = 0;
    for (double c : ab.q) norm += c * c;
    // The product of two unit quaternions must stay unit length.
    EXPECT_NEAR(norm, 1.0, 1e-12);
  }
}

TEST(QuaternionXyzwToAngleAxis, InvertsTheRotation) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> unit(-1.5, 1.5);
  for (int k = 0; k < 50; ++k) {
    // Components up to 1.5 keep the angle at most 1.5 times root 3, about 2.6, below pi, so the
    // angle-axis is unique and must come back exactly.
    const room::Vec3 axis_angle = {unit(rng), unit(rng), unit(rng)};
    DoublePose pose = FromRoom(room::PoseFromAxisAngle(axis_angle, {0, 0, 0}));
    // Scaled and negated forms are the same rotation.
    for (double scale : {1.0, -1.0, 3.0}) {
      Quatd q = pose.q;
      for (double& c : q) c *= scale;
      const Vec3d got = QuaternionXyzwToAngleAxis(q);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], axis_angle[i], 1e-12) << k << " " << scale;
    }
  }
  // With a zero vector part and w = 2, the result is zero whatever w is.
  const Vec3d zero = QuaternionXyzwToAngleAxis({0.0, 0.0, 0.0, 2.0});
  EXPECT_EQ(zero, (Vec3d{0.0, 0.0, 0.0}));
}

}  // namespace double_pose_compose_test
}  // namespace corvan
