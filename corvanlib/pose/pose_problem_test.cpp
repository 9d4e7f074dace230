#include "corvanlib/pose/pose_problem.h"

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "corvanlib/pose/photonarch_pose_solver.h"
#include "corvanlib/pose/pose_functors.h"
#include "corvanlib/pose/pose_test_support.h"
#include "corvanlib/pose/wrap_angle_once.h"

namespace corvan {
namespace pose_problem_test {

using pose_test::BaseOfKind;
using pose_test::ModelAt;
using State = PoseProblem::State;
constexpr int kStateSize = PoseProblem::kStateSize;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The reference: the solver's functor list with the normaliser, evaluated as one, and the
// residuals formed from its predictions as the solver forms them.
struct Reference {
  bool all_predicted = false;
  std::vector<double> residuals;
  std::vector<double> jacobian;
};

Reference ReferenceOf(const std::vector<OpticalSample>& samples, const CSensorModel& model,
                      const BaseStationInfo& base, const State& state) {
  auto functors = CPhotonarchPoseSolver::BuildFunctors(samples, model, &base);
  functors->Add(std::make_unique<CCeresFunctor<PoseFunctors::CQuaternionNormalizer, double, 7>>(
      std::make_unique<PoseFunctors::CQuaternionNormalizer>()));
  Reference out;
  const size_t m = samples.size() + 1;
  std::vector<double> predictions(m, 0.0);
  for (size_t k = 0; k + 1 < m; ++k) predictions[k] = samples[k].angle;
  out.jacobian.assign(m * kStateSize, 0.0);
  const double* parameters[] = {state.data()};
  double* blocks[] = {out.jacobian.data()};
  out.all_predicted = functors->EvaluateWithJacobian(parameters, predictions.data(), blocks);
  for (size_t k = 0; k < m; ++k) {
    out.residuals.push_back(k + 1 < m ? WrapAngleOnce(predictions[k] - samples[k].angle)
                                      : predictions[k]);
  }
  return out;
}

// Sensors spread over a 12 cm box, some seen on one axis only, and measured angles near what
// the base sees, so that residuals are small and wrapped.
class PoseProblemTest : public testing::Test {
 protected:
  PoseProblemTest()
      : model_(ModelAt({{0.00, 0.00, 0.00},
                        {0.06, 0.01, 0.02},
                        {-0.05, 0.04, 0.01},
                        {0.02, -0.06, 0.03},
                        {-0.03, -0.02, 0.06},
                        {0.04, 0.05, -0.02}})) {
    for (int32_t id = 0; id < 6; ++id) {
      for (int axis = 0; axis < 2; ++axis) {
        if ((id == 2 && axis == 1) || (id == 4 && axis == 0)) continue;
        OpticalSample s;
        s.id = id;
        s.axis = axis;
        s.angle = 1.5 + 0.01 * id - 0.02 * axis;
        samples_.push_back(s);
      }
    }
  }

  Reference ReferenceAt(const BaseStationInfo& base, const State& state) const {
    return ReferenceOf(samples_, model_, base, state);
  }

  const CSensorModel model_;
  std::vector<OpticalSample> samples_;
};

// The problem's residuals, derivatives and cost are the functors', for every kind and for
// states that put sensors in front of the base, off to a wide side (beyond 45 degrees on both
// axes), and behind it, where the two-rotor model takes its general form; with small tilts, and
// with tilts whose arcsine term leaves the series' reach off to the side.
TEST_F(PoseProblemTest, AgreesWithTheFunctors) {
  const std::array<double, 14> gentle = {0.031, 0.012,  -0.004, 0.4,  0.0031, 0.7,  0.002,
                                         -0.02, -0.009, 0.006,  -1.1, 0.0025, -0.3, 0.0015};
  const std::array<double, 14> steep = {0.3,   0.012,  -0.004, 0.4,  0.0031, 0.7,  0.002,
                                        -0.25, -0.009, 0.006,  -1.1, 0.0025, -0.3, 0.0015};
  struct Case {
    const char* name;
    State state;  // tx, ty, tz, qw, qx, qy, qz
  };
  const Case kCases[] = {
      {"ahead", {0.1, -0.2, -2.0, 0.99, 0.05, -0.1, 0.02}},
      {"wide on both axes", {2.5, -2.2, -1.0, 0.97, 0.1, 0.2, -0.05}},
      {"straddling the base's plane", {0.3, 0.2, -0.01, 1.0, 0.0, 0.0, 0.0}},
      {"behind", {0.3, 0.2, 1.5, 0.9, 0.2, 0.3, 0.1}},
  };
  for (int kind = 1; kind <= 5; ++kind) {
    for (const auto* calibration : {&gentle, &steep}) {
      const BaseStationInfo base =
          BaseOfKind(kind, std::vector<double>(calibration->begin(), calibration->end()));
      PoseProblem problem;
      problem.Build(samples_, model_, &base);
      ASSERT_EQ(problem.num_residuals(), static_cast<int32_t>(samples_.size()) + 1);
      for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "kind " << kind << ", " << c.name
                                        << (calibration == &steep ? ", steep" : ""));
        const Reference reference = ReferenceAt(base, c.state);
        std::vector<double> residuals(problem.num_residuals(), kNaN);
        std::vector<double> jacobian(residuals.size() * kStateSize, kNaN);
        problem.Evaluate(c.state, residuals.data(), jacobian.data());
        // Two-rotor angles come from arcsines in place of atan2 and cosines: a few units of
        // the last place.
        for (size_t k = 0; k < residuals.size(); ++k) {
          SCOPED_TRACE(k);
          if (std::isnan(reference.residuals[k])) {
            EXPECT_TRUE(std::isnan(residuals[k]));
            continue;
          }
          EXPECT_NEAR(residuals[k], reference.residuals[k], 1e-14);
          for (int i = 0; i < kStateSize; ++i) {
            EXPECT_NEAR(jacobian[k * kStateSize + i], reference.jacobian[k * kStateSize + i],
                        1e-12 * (1 + std::fabs(reference.jacobian[k * kStateSize + i])))
                << "d/d state " << i;
          }
        }
        double reference_cost = 0.0;
        bool reference_has_nan = false;
        for (double r : reference.residuals) {
          reference_cost += r * r;
          reference_has_nan |= std::isnan(r);
        }
        double cost = -1.0;
        const bool costed = problem.Cost(c.state, &cost);
        EXPECT_EQ(costed, reference.all_predicted && !reference_has_nan);
        if (costed) {
          EXPECT_NEAR(cost, reference_cost, 1e-13 * (1 + reference_cost));
        }
      }
    }
  }
}

// A sensor the single-rotor model cannot reach sits the evaluation out: residual 0, rows 0,
// while the others are evaluated; the cost fails.
TEST_F(PoseProblemTest, SensorOutOfTheModelsDomainSitsOut) {
  const BaseStationInfo base = BaseOfKind(2);
  PoseProblem problem;
  problem.Build(samples_, model_, &base);
  // The base looks straight down on the device from 5 cm: tan(30 deg) * h / |(x, z)| passes 1
  // for the sensors at the sides.
  const State state = {0.0, -0.03, -0.05, 1.0, 0.0, 0.0, 0.0};
  const Reference reference = ReferenceAt(base, state);
  ASSERT_FALSE(reference.all_predicted);
  std::vector<double> residuals(problem.num_residuals(), kNaN);
  std::vector<double> jacobian(residuals.size() * kStateSize, kNaN);
  problem.Evaluate(state, residuals.data(), jacobian.data());
  int sat_out = 0;
  for (size_t k = 0; k + 1 < residuals.size(); ++k) {
    EXPECT_EQ(residuals[k], reference.residuals[k]) << k;
    bool zero_row = true;
    for (int i = 0; i < kStateSize; ++i) zero_row &= jacobian[k * kStateSize + i] == 0.0;
    if (residuals[k] == 0.0 && zero_row) ++sat_out;
  }
  EXPECT_GT(sat_out, 0);
  double cost = -1.0;
  EXPECT_FALSE(problem.Cost(state, &cost));
  EXPECT_EQ(cost, -1.0);
}

TEST_F(PoseProblemTest, NoUsableCalibrationPredictsNothing) {
  BaseStationInfo short_record = BaseOfKind(1);
  short_record.baseCalibration.pop_back();
  const State ahead = {0.0, 0.0, -2.0, 1.0, 0.0, 0.0, 0.0};
  for (const BaseStationInfo* base : {static_cast<const BaseStationInfo*>(nullptr),
                                      static_cast<const BaseStationInfo*>(&short_record)}) {
    PoseProblem problem;
    problem.Build(samples_, model_, base);
    double cost = -1.0;
    EXPECT_FALSE(problem.Cost(ahead, &cost));
    std::vector<double> residuals(problem.num_residuals(), kNaN);
    std::vector<double> jacobian(residuals.size() * kStateSize, kNaN);
    problem.Evaluate(ahead, residuals.data(), jacobian.data());
    for (size_t k = 0; k + 1 < residuals.size(); ++k) EXPECT_EQ(residuals[k], 0.0);
    EXPECT_EQ(residuals.back(), 0.0);  // the normaliser still speaks: |q| = 1
  }
}

// More sensors than the two-rotor loops take at once (32): every chunk lines up with its own
// sensors, in the cost and in the Jacobian pass.
TEST(PoseProblemChunks, MoreSensorsThanAChunkAgreeWithTheFunctors) {
  std::vector<Vec3d> positions;
  std::vector<OpticalSample> samples;
  for (int32_t id = 0; id < 45; ++id) {
    positions.push_back({0.01 * (id % 7) - 0.03, 0.012 * (id % 5) - 0.02, 0.004 * (id % 3)});
    for (int axis = 0; axis < 2; ++axis) {
      if ((id % 9 == 4 && axis == 1) || (id % 11 == 6 && axis == 0)) continue;
      OpticalSample s;
      s.id = id;
      s.axis = axis;
      s.angle = 1.4 + 0.003 * id - 0.05 * axis;
      samples.push_back(s);
    }
  }
  const CSensorModel model = ModelAt(positions);
  const BaseStationInfo base = BaseOfKind(1, {0.004, 0.011, 0.0015, 0.35, 0.0021, 0.8, 0.0007,
                                              -0.003, -0.008, 0.002, -1.1, 0.0017, 1.9, 0.0009});
  const State state = {0.2, -0.1, -2.2, 0.98, 0.05, -0.1, 0.03};
  PoseProblem problem;
  problem.Build(samples, model, &base);
  const Reference reference = ReferenceOf(samples, model, base, state);
  ASSERT_TRUE(reference.all_predicted);
  std::vector<double> residuals(problem.num_residuals(), kNaN);
  std::vector<double> jacobian(residuals.size() * kStateSize, kNaN);
  problem.Evaluate(state, residuals.data(), jacobian.data());
  double reference_cost = 0.0;
  for (size_t k = 0; k < residuals.size(); ++k) {
    SCOPED_TRACE(k);
    reference_cost += reference.residuals[k] * reference.residuals[k];
    EXPECT_NEAR(residuals[k], reference.residuals[k], 1e-14);
    for (int i = 0; i < kStateSize; ++i) {
      EXPECT_NEAR(jacobian[k * kStateSize + i], reference.jacobian[k * kStateSize + i],
                  1e-12 * (1 + std::fabs(reference.jacobian[k * kStateSize + i])));
    }
  }
  double cost = -1.0;
  ASSERT_TRUE(problem.Cost(state, &cost));
  EXPECT_NEAR(cost, reference_cost, 1e-13 * (1 + reference_cost));
}

}  // namespace pose_problem_test
}  // namespace corvan
