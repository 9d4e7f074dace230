/*
 * Checks the calibration residuals against independent references. The fixed-point rotation is
 * compared with Ceres' own rotation, the angle costs with synthetic room sweeps at a known truth,
 * the realignment distance with hand-worked geometry, and the quaternion update with its
 * closed-form tangent. ExpectJacobiansMatchDifferences is the shared check on wrapped cost
 * functions. It evaluates once with Jacobians, then moves each parameter by ±1e-7 and compares
 * each entry with the central difference. The angle costs use a tolerance of 2e-3; the metre-scale
 * realignment uses 1e-6.
 */
#include "pxcalib/solvers/calibration_costs.h"

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <ceres/cost_function.h>
#include <ceres/jet.h>
#include <gtest/gtest.h>

#include "corvanlib/pose/pose_test_support.h"
#include "pxcalib/solvers/calibration_costs_impl.h"
#include "testing/room/sensor_sweeps.h"

namespace corvan {
namespace calibration_costs_test {

// Used for the wrapped-turn and half-turn cases below.
constexpr double kPi = 3.141592653589793;
using pose_test::BaseOfKind;
using pose_test::ModelAt;

// Residuals, and the Jacobians against central differences of the plain evaluation.
void ExpectJacobiansMatchDifferences(const ceres::CostFunction& cost,
                                     std::vector<std::vector<double>> blocks, double tolerance) {
  const int n = cost.num_residuals();
  std::vector<double*> parameters;
  // blocks is taken by value and the pointers alias its vectors, so writing blocks[b][k] below
  // changes what Evaluate sees without rebuilding the pointer array, and the caller's values are
  // never touched.
  for (auto& b : blocks) parameters.push_back(b.data());
  std::vector<double> residuals(n);
  std::vector<std::vector<double>> jacobians;
  std::vector<double*> jacobian_ptrs;
  // Ceres stores each block's Jacobian row-major, one row per residual, so entry (r, k) sits at
  // r·blockSize + k, as read below.
  for (const auto& b : blocks) jacobians.emplace_back(n * b.size());
  for (auto& j : jacobians) jacobian_ptrs.push_back(j.data());
  ASSERT_TRUE(cost.Evaluate(parameters.data(), residuals.data(), jacobian_ptrs.data()));
  // A central difference has truncation error of order h², while rounding grows as h shrinks; 1e-7
  // sits between the two.
  const double h = 1e-7;
  for (size_t b = 0; b < blocks.size(); ++b) {
    for (size_t k = 0; k < blocks[b].size(); ++k) {
      const double keep = blocks[b][k];
      std::vector<double> hi(n), lo(n);
      blocks[b][k] = keep + h;
      ASSERT_TRUE(cost.Evaluate(parameters.data(), hi.data(), nullptr));
      blocks[b][k] = keep - h;
      ASSERT_TRUE(cost.Evaluate(parameters.data(), lo.data(), nullptr));
      // Restoring the value before the next column keeps every difference taken about the original
      // point.
      blocks[b][k] = keep;
      for (int r = 0; r < n; ++r) {
        EXPECT_NEAR(jacobians[b][r * blocks[b].size() + k], (hi[r] - lo[r]) / (2 * h), tolerance)
            << "block " << b << " value " << k << " residual " << r;
      }
    }
  }
}

// Copies a pose array into the vector form the Jacobian check takes per block.
std::vector<double> Block(const std::array<double, 6>& a) { return {a.begin(), a.end()}; }

// The fixed-point rotation is Ceres' rotation of the same point, in value and in every
// derivative, at any angle, small ones and zero included.
TEST(RotateFixedPoint, IsTheRotationOfThePoint) {
  using Jet = ceres::Jet<double, 3>;
  const Vec3d p = {0.03, -0.05, 0.02};
  const std::array<double, 3> cases[] = {
      {0.3, -0.5, 0.2}, {2.9, 0.4, -1.1}, {1e-9, -2e-9, 5e-10}, {0.0, 0.0, 0.0}};
  for (const auto& a : cases) {
    SCOPED_TRACE(testing::Message() << a[0] << " " << a[1] << " " << a[2]);
    // Each angle-axis value seeds its own derivative slot, so v[k] of an output is its derivative
    // against a_k. The point's Jets have no derivative part.
    const Jet angle_axis[3] = {Jet(a[0], 0), Jet(a[1], 1), Jet(a[2], 2)};
    const Jet point[3] = {Jet(p[0]), Jet(p[1]), Jet(p[2])};
    Jet want[3], got[3];
    ceres::AngleAxisRotatePoint(angle_axis, point, want);
    calibration_costs_detail::RotateFixedPoint(angle_axis, p, got);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(got[i].a, want[i].a, 1e-15);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[i].v[k], want[i].v[k], 1e-14) << i << k;
    }
  }
}

TEST(BaseCalibrationCost, MilliradiansOfTheWrappedDifference) {
  // One sensor 1 m down −z, at sensorIndex 0. The first case shows that with zero pose and zero
  // calibration, kind 1 predicts π/2 on both axes.
  const CSensorModel model = ModelAt({{0, 0, -1}});
  struct Case {
    const char* name;
    std::array<double, 2> observed;
    std::array<double, 2> residuals;
  };
  const Case kCases[] = {
      {"at the prediction", {kPi / 2, kPi / 2}, {0, 0}},
      {"one milliradian short", {kPi / 2 - 0.001, kPi / 2}, {1, 0}},
      {"a turn apart wraps", {kPi / 2 - 6.2, kPi / 2}, {1000 * (6.2 - 2 * kPi), 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BaseCalibrationCost cost;
    cost.sensorModel = &model;
    cost.kind = 1;
    cost.observedAngles = c.observed;
    // An all-zero pose is the identity: zero translation and zero angle-axis.
    const double pose[6] = {};
    const double calibration[14] = {};
    double residuals[2];
    ASSERT_TRUE(cost(pose, calibration, residuals));
    EXPECT_NEAR(residuals[0], c.residuals[0], 1e-9);
    EXPECT_NEAR(residuals[1], c.residuals[1], 1e-9);
  }
}

TEST(AngleCosts, SingleRotorOutOfReachGivesNoResiduals) {
  // A sensor 3 m sideways and 1 m down for a kind 2 base: the projection fails, and all three
  // evaluation paths return false.
  const CSensorModel model = ModelAt({{0, 3, -1}});
  BaseCalibrationCost base_cost;
  base_cost.sensorModel = &model;
  base_cost.kind = 2;
  const double zero6[6] = {};
  const double zero14[14] = {};
  double residuals[2];
  EXPECT_FALSE(base_cost(zero6, zero14, residuals));

  const BaseStationInfo base = BaseOfKind(2);
  ModelPointCalibrationCost point_cost;
  point_cost.kind = 2;
  point_cost.base = &base;
  const double sensor[3] = {0, 3, -1};
  EXPECT_FALSE(point_cost(zero6, sensor, residuals));
  // zero6 serves as both relation and pose here, so the related path reaches the same failing
  // projection.
  EXPECT_FALSE(point_cost(zero6, zero6, sensor, residuals));
}

// The room synthesises the hits of a device of 24 sensors from known poses and calibrations:
// at the truth every residual vanishes, and the automatic Jacobians match differences.
TEST(AngleCosts, VanishAtTheRoomsTruthWithJacobiansOfTheModel) {
  const std::vector<room::RoomSensor> sensors = room::SensorsOnSphere(24, 0.06);
  std::vector<Vec3d> positions;
  for (const auto& s : sensors) positions.push_back(s.position);
  const CSensorModel model = ModelAt(positions);
  const room::RoomPose device = room::PoseFromAxisAngle({0.3, -0.5, 0.2}, {0.25, -0.1, -2.1});
  const room::RoomPose relation = room::PoseFromAxisAngle({0.1, 0.6, -0.05}, {-0.4, 0.2, 0.3});
  for (uint8_t model_id : {0, 7, 10, 11, 13}) {
    // Each model id gives a known calibration; its kind drives the base record and every cost
    // built in this iteration.
    const room::RoomBaseCalibration truth = room::KnownBaseCalibration(1, model_id);
    SCOPED_TRACE(testing::Message() << "kind " << truth.kind());
    BaseStationInfo base = BaseOfKind(truth.kind());
    // The base record takes the true calibration, so the fixed-calibration point costs see the
    // same values as the calibration block.
    base.baseCalibration.assign(truth.baseCalibration.begin(), truth.baseCalibration.end());
    const auto sweeps = room::VisibleSweeps(truth, device, sensors);
    // At least four visible sweeps, so the checks below run on real hits.
    ASSERT_GE(sweeps.size(), 4u);
    const std::array<double, 6> pose = room::ToTranslationAngleAxis(device);
    const std::vector<double> calibration(truth.baseCalibration.begin(),
                                          truth.baseCalibration.end());
    for (const room::SensorSweep& sweep : sweeps) {
      BaseCalibrationCost cost;
      cost.sensorModel = &model;
      cost.sensorIndex = static_cast<int>(sweep.sensor);
      cost.kind = truth.kind();
      cost.observedAngles = sweep.angle_rad;
      std::unique_ptr<ceres::CostFunction> wrapped(MakeBaseCalibrationCostFunction(cost));
      double residuals[2];
      const double* blocks[2] = {pose.data(), calibration.data()};
      ASSERT_TRUE(wrapped->Evaluate(blocks, residuals, nullptr));
      // At the truth the residuals vanish to 1e-8 mrad, which ties the room's synthesis to
      // ProjectToSweepAngles.
      EXPECT_NEAR(residuals[0], 0.0, 1e-8);
      EXPECT_NEAR(residuals[1], 0.0, 1e-8);
      // Checks derivatives against both the pose and all 14 calibration values.
      ExpectJacobiansMatchDifferences(*wrapped, {Block(pose), calibration}, 2e-3);

      ModelPointCalibrationCost point_cost;
      point_cost.kind = truth.kind();
      point_cost.base = &base;
      point_cost.observedAngles = sweep.angle_rad;
      std::unique_ptr<ceres::CostFunction> point(MakeModelPointCostFunction(point_cost));
      const Vec3d& s = positions[sweep.sensor];
      // The sensor position from the model becomes a block here, so this cost should also vanish
      // at the truth.
      const double* point_blocks[2] = {pose.data(), s.data()};
      ASSERT_TRUE(point->Evaluate(point_blocks, residuals, nullptr));
      EXPECT_NEAR(residuals[0], 0.0, 1e-8);
      EXPECT_NEAR(residuals[1], 0.0, 1e-8);
      ExpectJacobiansMatchDifferences(*point, {Block(pose), {s.begin(), s.end()}}, 2e-3);
    }

    // A second base B placed by the relation: its hits against relation ∘ pose.
    int seen = 0;
    const std::array<double, 6> related = room::ToTranslationAngleAxis(relation);
    for (size_t k = 0; k < sensors.size(); ++k) {
      // A sensor goes into the primary base by the device pose, then into B by the relation; B's
      // angles are then modelled directly.
      const room::Vec3 in_b =
          room::TransformPoint(relation, room::TransformPoint(device, sensors[k].position));
      std::array<double, 2> angles;
      // Hits that B cannot see, whether the projection fails or gives NaN, are skipped and not
      // counted.
      if (!room::ModelSweepAngles(truth.kind(), in_b, truth.baseCalibration, &angles)) continue;
      if (std::isnan(angles[0]) || std::isnan(angles[1])) continue;
      ++seen;
      ModelPointCalibrationCost cost;
      cost.kind = truth.kind();
      cost.base = &base;
      cost.observedAngles = angles;
      std::unique_ptr<ceres::CostFunction> wrapped(MakeRelatedModelPointCostFunction(cost));
      const double* blocks[3] = {related.data(), pose.data(), positions[k].data()};
      double residuals[2];
      ASSERT_TRUE(wrapped->Evaluate(blocks, residuals, nullptr));
      EXPECT_NEAR(residuals[0], 0.0, 1e-8);
      EXPECT_NEAR(residuals[1], 0.0, 1e-8);
      ExpectJacobiansMatchDifferences(
          *wrapped, {Block(related), Block(pose), {positions[k].begin(), positions[k].end()}},
          2e-3);
    }
    // More than four of B's hits must pass, so the related form is actually exercised for each
    // kind.
    EXPECT_GT(seen, 4);
  }
}

TEST(ModelPointCalibrationCost, ZeroRelationEqualsTheDirectForm) {
  // A non-zero kind 1 calibration, so the comparison does not rest on the all-zero case.
  const BaseStationInfo base = BaseOfKind(
      1, {0.004, 0.01, 0.002, 0.3, 0.002, 0, 0, -0.003, -0.008, 0.002, -1.1, 0.0017, 0, 0});
  ModelPointCalibrationCost cost;
  cost.kind = 1;
  cost.base = &base;
  cost.observedAngles = {1.4, 1.7};
  const double relation[6] = {};
  const double pose[6] = {0.1, -0.2, -1.8, 0.4, -0.3, 0.9};
  const double sensor[3] = {0.03, -0.02, 0.05};
  double direct[2], related[2];
  ASSERT_TRUE(cost(pose, sensor, direct));
  // With a zero relation, q1 is the identity, the composed translation is the pose's own, and the
  // angle-axis round trip through quaternions returns the pose's rotation.
  ASSERT_TRUE(cost(relation, pose, sensor, related));
  EXPECT_NEAR(related[0], direct[0], 1e-9);
  EXPECT_NEAR(related[1], direct[1], 1e-9);
}

TEST(RealignmentResidual, DistanceFromTheShiftedModelPoint) {
  CSensorModel model = ModelAt({{0.1, 0.2, 0.3}});
  // (0, 0.6, 0.8) has unit length, so a shift of s metres moves the target exactly |s| metres.
  model.normals[0] = {0.0, 0.6, 0.8};
  const std::vector<Vec3d> solved = {{0.1, 0.2, 0.3}};
  RealignmentResidual cost;
  cost.solvedPositions = &solved;
  cost.model = &model;
  const double scale = 1.0;
  const double t[3] = {0, 0, 0};
  const double identity[4] = {1, 0, 0, 0};
  const double doubled[4] = {2, 0, 0, 0};
  double r = -1;
  const double no_shift = 0.0;
  ASSERT_TRUE(cost(&scale, &no_shift, t, identity, &r));
  // The solved point equals the model point, so squared is exactly 0. The guard returns 0 itself,
  // which is why EXPECT_EQ is used.
  EXPECT_EQ(r, 0.0);
  const double shift = -0.004;
  // The target is M − 0.004·N; its distance from the unmoved point is 0.004·|N| = 0.004.
  ASSERT_TRUE(cost(&scale, &shift, t, identity, &r));
  EXPECT_NEAR(r, 0.004, 1e-15);
  double r2 = -1;
  // doubled normalises to the identity, so the residual matches the one just computed.
  ASSERT_TRUE(cost(&scale, &shift, t, doubled, &r2));
  EXPECT_NEAR(r2, r, 1e-15);

  // Away from zero the wrapper's Jacobians follow the residual.
  const std::vector<Vec3d> moved = {{0.12, 0.17, 0.33}};
  // Moved off the model point so squared > 0 and sqrt has a derivative. The quaternion block below
  // is not unit length, which puts the normalisation inside the Jacobians.
  cost.solvedPositions = &moved;
  std::unique_ptr<ceres::CostFunction> wrapped(MakeRealignmentCostFunction(cost));
  ExpectJacobiansMatchDifferences(
      *wrapped, {{1.02}, {0.003}, {0.01, -0.02, 0.005}, {0.9, 0.1, -0.2, 0.3}}, 1e-6);
}

TEST(QuaternionPlus, StepOfLengthNTurnsByTwoN) {
  const QuaternionPlus plus;
  // Each value is ±0.5, so x has unit length.
  const double x[4] = {0.5, 0.5, -0.5, 0.5};
  const double zero[3] = {0, 0, 0};
  double out[4];
  // A zero step gives s = (1, 0, 0, 0) exactly, so the output matches x bit for bit.
  ASSERT_TRUE(plus(x, zero, out));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], x[i]);

  const double identity[4] = {1, 0, 0, 0};
  // n = π/2 gives s = (cos π/2, 1, 0, 0). cos π/2 is about 6e-17 in double, well inside the 1e-15
  // tolerance.
  const double half_turn[3] = {kPi / 2, 0, 0};
  ASSERT_TRUE(plus(identity, half_turn, out));
  const double expected[4] = {0, 1, 0, 0};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], expected[i], 1e-15);

  // At a zero step the derivative is the tangent of the unit sphere at x: d/d(delta_k) gives
  // (e_k as a pure quaternion) ⊗ x.
  using Jet = ceres::Jet<double, 3>;
  const Jet jx[4] = {Jet(x[0]), Jet(x[1]), Jet(x[2]), Jet(x[3])};
  // A zero step whose derivative slots 0–2 are seeded, so jout[i].v[k] is d out_i / d delta_k. The
  // value is 0, so the first-order branch runs.
  const Jet jd[3] = {Jet(0.0, 0), Jet(0.0, 1), Jet(0.0, 2)};
  Jet jout[4];
  ASSERT_TRUE(plus(jx, jd, jout));
  const double tangent[3][4] = {
      {-x[1], x[0], -x[3], x[2]}, {-x[2], x[3], x[0], -x[1]}, {-x[3], -x[2], x[1], x[0]}};
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(jout[i].v[k], tangent[k][i], 1e-15) << k << i;
  }
}

}  // namespace calibration_costs_test
}  // namespace corvan
