#include "pxcalib/solvers/circle3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "pxcalib/solvers/observation_test_support.h"
#include "pxcalib/solvers/photonarch_observations.h"

namespace corvan {
namespace circle3d_test {

using observation_test::ConfigOf;
using observation_test::DomeSensors;

constexpr uint32_t kSerial = 0x13572468u;

Eigen::Vector3d E(const Vec3d& v) { return {v[0], v[1], v[2]}; }

// `count` points evenly over `span` radians of the circle, each moved by Gaussian noise of
// `noise` metres per coordinate.
std::vector<Vec3d> PointsOnCircle(const Vec3d& centre, double radius, const Vec3d& normal,
                                  double span, int count, double noise, uint32_t seed) {
  const Eigen::Vector3d n = E(normal).normalized();
  const Eigen::Vector3d u = n.unitOrthogonal();
  const Eigen::Vector3d v = n.cross(u);
  std::mt19937 rng(seed);
  std::normal_distribution<double> jitter(0.0, noise);
  std::vector<Vec3d> out;
  for (int i = 0; i < count; ++i) {
    const double a = -span / 2 + span * i / (count - 1);
    const Eigen::Vector3d p = E(centre) + radius * (std::cos(a) * u + std::sin(a) * v);
    out.push_back({p[0] + jitter(rng), p[1] + jitter(rng), p[2] + jitter(rng)});
  }
  return out;
}

// The origins as a store's observations; after every `failedEvery`-th of them (0: none) one
// observation whose pose solve failed (all-zero pose).
CPhotonarchObservations StoreOf(const std::vector<Vec3d>& origins, int failedEvery = 0) {
  CPhotonarchObservations store(ConfigOf(DomeSensors()));
  BaseStationInfo base;
  base.valid = true;
  base.serialNumber = kSerial;
  base.baseCalibration.assign(BaseStationInfo::kValueCount, 0.0);
  store.SetBaseConfig(base);
  store.primaryBaseSerial = kSerial;
  for (size_t i = 0; i < origins.size(); ++i) {
    PoseObservation observation;
    observation.time = 1.0 + 0.1 * static_cast<double>(i);
    DoublePose pose;
    pose.q = {0.1, -0.2, 0.05, 1.0};
    pose.p = origins[i];
    observation.SetPose(pose);
    store.bases[kSerial].AddObservation(observation);
    if (failedEvery > 0 && i % failedEvery == 0) {
      observation.pose = {};
      store.bases[kSerial].AddObservation(observation);
    }
  }
  return store;
}

double NormalErrorRad(const Vec3d& a, const Vec3d& b) {
  // The fitted normal is the plane's, up to sign.
  return std::acos(std::min(1.0, std::fabs(E(a).normalized().dot(E(b).normalized()))));
}

// Origins on a known circle, with noise, give that circle back from the store.
TEST(EstimateCircleFromPoses, RecoversTheCircle) {
  struct Case {
    const char* name;
    Vec3d centre;
    double radius;
    Vec3d normal;
    double span;  // radians of arc covered
    int count;
    double noise;     // metres per coordinate
    int failedEvery;  // a failed pose solve after every so many poses (0: none)
    double centreMm;  // tolerances
    double radiusMm;
    double normalMrad;
  };
  const Case cases[] = {
      {"half turn", {0.1, -0.2, -2.0}, 0.3, {0.0, 0.0, 1.0}, 3.1, 20, 0.0, 0, 1e-3, 1e-3, 1e-3},
      {"tilted turn", {-0.4, 0.3, -2.5}, 0.25, {0.3, -0.5, 0.8}, 6.0, 60, 5e-4, 0, 0.5, 0.5, 5.0},
      {"short arc", {0.2, 0.1, -1.8}, 0.4, {0.0, 1.0, 0.2}, 1.5, 40, 3e-4, 0, 3.0, 3.0, 5.0},
      {"small circle", {0.0, 0.0, -3.0}, 0.05, {1.0, 0.2, 0.1}, 5.0, 30, 2e-4, 0, 0.5, 0.5, 15.0},
      // Failed solves put no point at the base's origin, metres off the arc.
      {"failed solves", {0.2, 0.1, -1.8}, 0.4, {0.0, 1.0, 0.2}, 1.5, 40, 3e-4, 4, 3.0, 3.0, 5.0},
      // Three points fix a circle; the estimate needs no more.
      {"three points", {0.1, -0.2, -2.0}, 0.3, {0.2, 0.1, 1.0}, 2.0, 3, 0.0, 1, 1e-3, 1e-3, 1e-3},
      {"five points", {-0.1, 0.2, -2.2}, 0.2, {-0.3, 0.2, 1.0}, 3.0, 5, 0.0, 0, 1e-3, 1e-3, 1e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto points = PointsOnCircle(c.centre, c.radius, c.normal, c.span, c.count, c.noise, 5);
    const CPhotonarchObservations store = StoreOf(points, c.failedEvery);
    Circle3d circle;
    double rms = 0.0;
    std::string report = "stale";
    ASSERT_TRUE(EstimateCircleFromPoses(&circle, &rms, &report, store)) << report;
    EXPECT_NE(report.find("Ceres Solver Report"), std::string::npos);
    EXPECT_LT((E(circle.centre) - E(c.centre)).norm() * 1000, c.centreMm);
    EXPECT_LT(std::fabs(circle.radius - c.radius) * 1000, c.radiusMm);
    EXPECT_LT(NormalErrorRad(circle.normal, c.normal) * 1000, c.normalMrad);
    EXPECT_NEAR(E(circle.normal).norm(), 1.0, 1e-12);
    EXPECT_GT(circle.radius, 0.0);
    // Three coordinates of noise, about two of them across the circle.
    EXPECT_LT(rms, 2.0 * c.noise + 1e-6);
  }
}

TEST(EstimateCircleFromPoses, TooFewPosesFailAndKeepTheMarker) {
  // Failed solves between the poses add no point.
  for (int count : {0, 2}) {
    SCOPED_TRACE(count);
    std::vector<Vec3d> points;
    if (count > 0) points = PointsOnCircle({0, 0, -2}, 0.3, {0, 0, 1}, 2.0, count, 0.0, 1);
    const CPhotonarchObservations store = StoreOf(points, 1);
    Circle3d circle;
    double rms = 0.0;
    std::string report;
    EXPECT_FALSE(EstimateCircleFromPoses(&circle, &rms, &report, store));
    EXPECT_EQ(report, "ERROR:  Insufficient datapoints for circle fit.\n");
    EXPECT_EQ(rms, 1234.0);
  }
}

TEST(FitCircle3d, FailureLeavesTheOutputs) {
  Circle3d circle;
  circle.radius = 0.7;
  double rms = 5.0;
  const auto points = PointsOnCircle({0, 0, -2}, 0.3, {0, 0, 1}, 2.0, 2, 0.0, 1);
  EXPECT_FALSE(FitCircle3d(&circle, &rms, nullptr, points));
  EXPECT_EQ(rms, 5.0);
  EXPECT_EQ(circle.radius, 0.7);
  // No plane to start from: the fit cannot begin.
  circle.normal = {0.0, 0.0, 0.0};
  const auto many = PointsOnCircle({0, 0, -2}, 0.3, {0, 0, 1}, 2.0, 10, 0.0, 1);
  std::string report;
  EXPECT_FALSE(FitCircle3d(&circle, &rms, &report, many));
  EXPECT_EQ(rms, 5.0);
  EXPECT_TRUE(std::isfinite(circle.centre[0]));
}

TEST(FitPlane, FindsThePlaneOrNone) {
  // Points of the plane 2x - y + 2z + 6 = 0, normalised: (2, -1, 2, 6) / 3.
  std::vector<Vec3d> on_plane;
  for (double x : {-1.0, 0.5, 2.0}) {
    for (double y : {-2.0, 1.0}) on_plane.push_back({x, y, (-6.0 - 2 * x + y) / 2});
  }
  Plane3d plane = FitPlane(on_plane);
  const double sign = plane[3] > 0 ? 1.0 : -1.0;
  EXPECT_NEAR(sign * plane[0], 2.0 / 3, 1e-9);
  EXPECT_NEAR(sign * plane[1], -1.0 / 3, 1e-9);
  EXPECT_NEAR(sign * plane[2], 2.0 / 3, 1e-9);
  EXPECT_NEAR(sign * plane[3], 2.0, 1e-9);

  // Three points: their own plane.
  plane = FitPlane({on_plane[0], on_plane[1], on_plane[4]});
  EXPECT_NEAR(std::fabs(plane[0]), 2.0 / 3, 1e-9);
  EXPECT_NEAR(std::fabs(plane[3]), 2.0, 1e-9);

  const Plane3d none = {0.0, 0.0, 0.0, 0.0};
  EXPECT_EQ(FitPlane({{0, 0, 0}, {1, 1, 1}}), none);
  EXPECT_EQ(FitPlane({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}), none);
}

TEST(Circle3dResidual, IsTheDistanceFromTheCircle) {
  // Circle about (1, 2, 3), radius 2, normal z.
  const double centre[3] = {1.0, 2.0, 3.0};
  const double scaled_normal[3] = {0.0, 0.0, 2.0};
  struct Case {
    Vec3d point;
    double distance;
  };
  const Case cases[] = {
      {{3.0, 2.0, 3.0}, 0.0},              // on the circle
      {{1.0, 5.0, 3.0}, 1.0},              // outside, in the plane
      {{2.0, 2.0, 7.0}, std::sqrt(17.0)},  // above, inside the radius
      {{1.0, 2.0, 3.0}, 2.0},              // the centre
      {{1.0, 2.0, 0.0}, std::sqrt(13.0)},  // on the axis
  };
  for (const Case& c : cases) {
    Circle3dResidual residual;
    residual.point = c.point;
    double r = -1.0;
    ASSERT_TRUE(residual(centre, scaled_normal, &r));
    EXPECT_NEAR(r, c.distance, 1e-12);
  }
}

}  // namespace circle3d_test
}  // namespace corvan
