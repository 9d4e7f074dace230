/*
 * Tests the pose residual functors through CCeresFunctor and CCeresFunctors. It checks predicted
 * angles against hand-worked cases, checks that a failure leaves every output untouched, and
 * checks the normaliser's residual and gradient. It also compares Jet derivatives with central
 * differences and checks how a functor list concatenates residual rows and keeps evaluating after
 * one member fails. WrapAngleOnce is checked here as well. Output buffers are pre-filled with a
 * sentinel, so any slot that still holds it was never written.
 */
#include "corvanlib/pose/pose_functors.h"

#include <array>
#include <cmath>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "corvanlib/pose/pose_test_support.h"
#include "corvanlib/pose/wrap_angle_once.h"
#include "corvanlib/records/model_kind.h"

// g++ 12 at -O3 guesses the functors' dynamic type, inlines CCeresFunctors' members into calls
// on a single CCeresFunctor and then reports reads past that smaller object on the path it
// never takes.
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace corvan {
namespace pose_functors_test {

using pose_test::BaseOfKind;
using pose_test::ModelAt;
using State = std::array<double, 7>;
using Both = PoseFunctors::CSensorPositionAngular<0, 1>;
using Axis0 = PoseFunctors::CSensorPositionAngular<0, -1>;
using Axis1 = PoseFunctors::CSensorPositionAngular<-1, 0>;
using Normalizer = PoseFunctors::CQuaternionNormalizer;

constexpr double kPi = 3.141592653589793;
// No evaluation in these tests produces this value, so a slot still equal to it after a call was
// not written by that call.
constexpr double kSentinel = -123.0;

// Wraps a functor as the double-valued interface over one 7-value block that CCeresFunctors and
// the tests call; ownership of the functor moves into the wrapper.
template <class F>
std::unique_ptr<ICeresFunctor<double>> Wrapped(std::unique_ptr<F> functor) {
  return std::make_unique<CCeresFunctor<F, double, 7>>(std::move(functor));
}

template <class F>
std::unique_ptr<ICeresFunctor<double>> SensorFunctor(const CSensorModel& model, int32_t index,
                                                     const BaseStationInfo* base) {
  // Without a base record the kind defaults to 1, so base->modelId is never read through a null
  // pointer and the functor's own null check is what fails.
  const int32_t kind = base != nullptr ? ModelKindFromModelId(base->modelId) : 1;
  return Wrapped(std::make_unique<F>(&model, index, kind, base));
}

// tx, ty, tz, then the rotation by `angle` about the unit `axis`.
State StateOf(const Vec3d& t, const Vec3d& axis = {0, 0, 1}, double angle = 0.0) {
  // Half-angle form. For a quarter turn about z: w = cos(pi/4) ≈ 0.707 and z = sin(pi/4) ≈ 0.707,
  // which has unit length when the axis has unit length.
  const double s = std::sin(angle / 2);
  return {t[0], t[1], t[2], std::cos(angle / 2), axis[0] * s, axis[1] * s, axis[2] * s};
}

TEST(WrapAngleOnce, CorrectsOnceEachWay) {
  struct Case {
    double in, out;
  };
  // Each input is shifted by 2 pi at most once, and exactly ±pi stay as they are. 3.5 pi loses one
  // 2 pi and ends at 1.5 pi, which is still outside (-pi, pi].
  const Case kCases[] = {
      {0.5, 0.5},
      {kPi + 0.1, -kPi + 0.1},
      {kPi, kPi},
      {-kPi, -kPi},
      {3 * kPi, kPi},
      {3.5 * kPi, 1.5 * kPi},  // one correction only
      {-kPi - 0.1, kPi - 0.1},
      {-3.5 * kPi, -1.5 * kPi},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_NEAR(WrapAngleOnce(c.in), c.out, 1e-12);
  }
  // A NaN input passes through unchanged rather than being wrapped into some value.
  EXPECT_TRUE(std::isnan(WrapAngleOnce(std::nan(""))));
}

// Sensor positions in the device frame and the angles a zero-calibrated two-rotor base sees
// with the device 1 m in front of it, worked out by hand.
TEST(SensorPositionAngular, PredictsAnglesOfTheTransformedSensor) {
  // Sensor 0 sits at the device origin; sensor 1 sits 1 m along the device's x axis.
  const CSensorModel model = ModelAt({{0, 0, 0}, {1, 0, 0}});
  const BaseStationInfo base = BaseOfKind(1);
  struct Case {
    const char* name;
    int32_t sensor;
    State state;
    double angle0, angle1;
  };
  // Example "sensor 1 m right": the point is (1, 0, -1). Axis 0 moves from pi/2, the value
  // straight ahead, to pi/4; axis 1 sees no vertical offset and stays at pi/2.
  const Case kCases[] = {
      {"origin straight ahead", 0, StateOf({0, 0, -1}), kPi / 2, kPi / 2},
      {"sensor 1 m right", 1, StateOf({0, 0, -1}), kPi / 4, kPi / 2},
      // A quarter turn about z takes the sensor to (0, 1, 0): the point (0, 1, -1).
      {"turned a quarter about z", 1, StateOf({0, 0, -1}, {0, 0, 1}, kPi / 2), kPi / 2,
       3 * kPi / 4},
      // A quarter turn about y takes it to (0, 0, -1): the point (0, 0, -2).
      {"turned a quarter about y", 1, StateOf({0, 0, -1}, {0, 1, 0}, kPi / 2), kPi / 2, kPi / 2},
      {"translated left", 0, StateOf({-1, 0, -1}), 3 * kPi / 4, kPi / 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // One pointer per parameter block, as Ceres passes them; these functors take a single 7-value
    // block.
    const double* parameters[] = {c.state.data()};
    double both[2] = {kSentinel, kSentinel};
    ASSERT_TRUE(SensorFunctor<Both>(model, c.sensor, &base)->Evaluate(parameters, both));
    EXPECT_NEAR(both[0], c.angle0, 1e-12);
    EXPECT_NEAR(both[1], c.angle1, 1e-12);

    // A single-axis functor writes only slot 0, whichever axis it observes, so slot 1 must keep
    // the sentinel. The same buffer is reused for Axis1 for that reason.
    double one[2] = {kSentinel, kSentinel};
    ASSERT_TRUE(SensorFunctor<Axis0>(model, c.sensor, &base)->Evaluate(parameters, one));
    EXPECT_NEAR(one[0], c.angle0, 1e-12);
    EXPECT_EQ(one[1], kSentinel);
    ASSERT_TRUE(SensorFunctor<Axis1>(model, c.sensor, &base)->Evaluate(parameters, one));
    EXPECT_NEAR(one[0], c.angle1, 1e-12);
    EXPECT_EQ(one[1], kSentinel);
  }
}

TEST(SensorPositionAngular, FailsWithoutWritingAnything) {
  const CSensorModel model = ModelAt({{0, 0, 0}});
  const BaseStationInfo zero = BaseOfKind(1);
  BaseStationInfo short_record = zero;
  // One value short of the 14 the functor needs, which makes this the largest record it still
  // refuses.
  short_record.baseCalibration.resize(13);
  const BaseStationInfo single_rotor = BaseOfKind(2);
  struct Case {
    const char* name;
    const BaseStationInfo* base;
    int32_t kind;
    State state;
  };
  const Case kCases[] = {
      {"no base record", nullptr, 1, StateOf({0, 0, -1})},
      {"13 calibration values", &short_record, 1, StateOf({0, 0, -1})},
      {"kind 0", &zero, 0, StateOf({0, 0, -1})},
      {"kind 6", &zero, 6, StateOf({0, 0, -1})},
      // Axis 0 leaves the single-rotor domain; axis 1's slot stays as it was.
      {"axis 0 out of its domain", &single_rotor, 2, StateOf({0, 3, -1})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const double* parameters[] = {c.state.data()};
    // The kind is passed in directly instead of being read from the base, so kinds 0 and 6 can be
    // tried against an otherwise valid record.
    CCeresFunctor<Both, double, 7> functor(std::make_unique<Both>(&model, 0, c.kind, c.base));
    double residuals[2] = {kSentinel, kSentinel};
    // 14 entries = 2 residuals × 7 parameters. The Jet path must also leave every one of them
    // untouched when it fails.
    std::array<double, 14> jacobian;
    jacobian.fill(kSentinel);
    double* blocks[] = {jacobian.data()};
    EXPECT_FALSE(functor.Evaluate(parameters, residuals));
    EXPECT_FALSE(functor.EvaluateWithJacobian(parameters, residuals, blocks));
    EXPECT_EQ(residuals[0], kSentinel);
    EXPECT_EQ(residuals[1], kSentinel);
    for (double v : jacobian) EXPECT_EQ(v, kSentinel);
  }
}

TEST(QuaternionNormalizer, HoldsTheQuaternionAtUnitLength) {
  CCeresFunctor<Normalizer, double, 7> functor(std::make_unique<Normalizer>());
  EXPECT_EQ(functor.NumResiduals(), 1);
  struct Case {
    State state;
    double residual;
  };
  // (0.5, 0.5, 0.5, 0.5) has |q|^2 = 1, giving residual 0; the zero quaternion gives 0.25. The
  // translation never matters, so the first three jacobian entries are 0, and entry i of the
  // quaternion is the derivative of (1 - |q|^2) / 4, which is -q_i / 2.
  const Case kCases[] = {
      {{5, 6, 7, 1, 0, 0, 0}, 0.0},
      {{0, 0, 0, 2, 0, 0, 0}, -0.75},
      {{0, 0, 0, 0.5, 0.5, 0.5, 0.5}, 0.0},
      {{0, 0, 0, 0, 0, 0, 0}, 0.25},
  };
  for (const Case& c : kCases) {
    const double* parameters[] = {c.state.data()};
    double residual = kSentinel;
    std::array<double, 7> row;
    double* blocks[] = {row.data()};
    ASSERT_TRUE(functor.EvaluateWithJacobian(parameters, &residual, blocks));
    EXPECT_DOUBLE_EQ(residual, c.residual);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(row[i], 0.0);
    for (int i = 3; i < 7; ++i) EXPECT_DOUBLE_EQ(row[i], -0.5 * c.state[i]);
  }
}

// The Jet derivatives against central differences of the plain evaluation, for every kind,
// with calibration values away from zero so that every term takes part.
TEST(SensorPositionAngular, JacobianMatchesFiniteDifferences) {
  const CSensorModel model = ModelAt({{0.03, -0.02, 0.05}});
  const std::vector<double> calibration = {0.02,  0.1, 0.05,  0.3, 0.004, 0.7,  0.02,
                                           -0.01, 0.2, -0.04, 1.1, 0.003, -0.5, 0.015};
  // The fixed seed makes every run draw the same five states for each kind.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> offset(-0.3, 0.3);
  for (int kind = 1; kind <= 5; ++kind) {
    const BaseStationInfo base = BaseOfKind(kind, calibration);
    const auto functor = SensorFunctor<Both>(model, 0, &base);
    for (int trial = 0; trial < 5; ++trial) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " trial " << trial);
      // The axis (0.6, 0.48, 0.64) has unit length (0.36 + 0.2304 + 0.4096 = 1). z = -2 ± 0.3
      // keeps the sensor in front of the base.
      State state =
          StateOf({offset(rng), offset(rng), -2 + offset(rng)}, {0.6, 0.48, 0.64}, offset(rng));
      state[3] *= 1.1;  // off unit length: the rotation's form is used as it stands
      const double* parameters[] = {state.data()};
      double residuals[2];
      std::array<double, 14> jacobian;
      double* blocks[] = {jacobian.data()};
      ASSERT_TRUE(functor->EvaluateWithJacobian(parameters, residuals, blocks));
      for (int i = 0; i < 7; ++i) {
        // Central differences err by about h^2, roughly 1e-12 here, while rounding contributes
        // about 1e-16 / 1e-6. Both are far below the 1e-7 tolerance.
        constexpr double kStep = 1e-6;
        State plus = state, minus = state;
        plus[i] += kStep;
        minus[i] -= kStep;
        double rp[2], rm[2];
        const double* pp[] = {plus.data()};
        const double* pm[] = {minus.data()};
        ASSERT_TRUE(functor->Evaluate(pp, rp));
        ASSERT_TRUE(functor->Evaluate(pm, rm));
        for (int r = 0; r < 2; ++r) {
          // The jacobian is row-major: residual r, parameter i sits at r * 7 + i.
          EXPECT_NEAR(jacobian[r * 7 + i], (rp[r] - rm[r]) / (2 * kStep), 1e-7)
              << "residual " << r << " parameter " << i;
        }
      }
    }
  }
}

TEST(CeresFunctor, NullJacobianWritesResidualsOnly) {
  const CSensorModel model = ModelAt({{0, 0, 0}});
  const BaseStationInfo base = BaseOfKind(1);
  const auto functor = SensorFunctor<Both>(model, 0, &base);
  const State state = StateOf({0, 0, -1});
  const double* parameters[] = {state.data()};
  double residuals[2] = {kSentinel, kSentinel};
  // A null entry in the block array and a null block array both mean residuals only, the two ways
  // Ceres asks for no derivatives.
  double* no_block[] = {nullptr};
  ASSERT_TRUE(functor->EvaluateWithJacobian(parameters, residuals, no_block));
  EXPECT_NEAR(residuals[0], kPi / 2, 1e-12);
  residuals[0] = kSentinel;
  ASSERT_TRUE(functor->EvaluateWithJacobian(parameters, residuals, nullptr));
  EXPECT_NEAR(residuals[0], kPi / 2, 1e-12);

  EXPECT_EQ(functor->NumResiduals(), 2);
  EXPECT_EQ(functor->ParameterBlockSize(0), 7);
  // Every block index past 0 reports size 0, so the wrapper describes exactly one parameter block.
  for (int block = 1; block <= 9; ++block) EXPECT_EQ(functor->ParameterBlockSize(block), 0);
}

// [both axes of sensor 0] [axis 0 of sensor 1] [normaliser]: residuals and jacobian rows in
// list order, matching each functor evaluated alone.
class CeresFunctorsTest : public testing::Test {
 protected:
  CeresFunctorsTest() {
    list_.Add(SensorFunctor<Both>(model_, 0, &base_));
    list_.Add(SensorFunctor<Axis0>(model_, 1, &base_));
    list_.Add(Wrapped(std::make_unique<Normalizer>()));
  }

  const CSensorModel model_ = ModelAt({{0.05, 0, 0}, {0, 0.05, 0.01}});
  // Kind 2 is a single-rotor base, so a raised state can push one sensor out of its domain in the
  // failure test below.
  const BaseStationInfo base_ = BaseOfKind(2);
  CCeresFunctors<double, 1> list_;
  const State state_ = StateOf({0.1, 0.2, -1.5}, {0, 1, 0}, 0.3);
};

TEST_F(CeresFunctorsTest, ConcatenatesResidualsAndJacobianRows) {
  EXPECT_EQ(list_.NumResiduals(), 4);
  EXPECT_EQ(list_.ParameterBlockSize(0), 7);
  const double* parameters[] = {state_.data()};
  std::array<double, 4> residuals;
  std::array<double, 28> jacobian;
  double* blocks[] = {jacobian.data()};
  ASSERT_TRUE(list_.EvaluateWithJacobian(parameters, residuals.data(), blocks));

  // Rows start at 0, 2 and 3: the first functor has two rows, the second and the normaliser one
  // each, for the 4 that NumResiduals reports.
  const int first_row[] = {0, 2, 3};
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(f);
    std::array<double, 2> alone;
    std::array<double, 14> alone_jacobian;
    double* alone_blocks[] = {alone_jacobian.data()};
    // EvaluateOne writes a functor's rows from the start of the given buffers, so adding first_row
    // lines its output up with the concatenated result.
    ASSERT_TRUE(list_.EvaluateOne(f, parameters, alone.data(), alone_blocks));
    const int rows = (f == 0) ? 2 : 1;
    for (int r = 0; r < rows; ++r) {
      EXPECT_EQ(residuals[first_row[f] + r], alone[r]);
      for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(jacobian[(first_row[f] + r) * 7 + i], alone_jacobian[r * 7 + i]);
      }
    }
  }
  std::array<double, 4> plain;
  ASSERT_TRUE(list_.Evaluate(parameters, plain.data()));
  // Evaluating without a jacobian must reproduce the residuals bit for bit, not just
  // approximately.
  EXPECT_EQ(plain, residuals);
}

TEST_F(CeresFunctorsTest, EvaluatesEveryFunctorAfterAFailure) {
  // Raised 2.56 m: sensor 1, at (0, 2.61, -1.49), is out of the single-rotor domain on axis 0;
  // sensor 0, at (0.05, 2.56, -1.5), is just inside it.
  const State state = StateOf({0, 2.56, -1.5});
  const double* parameters[] = {state.data()};
  std::array<double, 4> residuals;
  residuals.fill(kSentinel);
  // The list reports failure but still runs every member. Functor 0's two rows are written, the
  // failing functor's slot 2 keeps the sentinel, and the normaliser's slot 3 is 0 because a zero
  // angle gives a unit quaternion.
  EXPECT_FALSE(list_.Evaluate(parameters, residuals.data()));
  EXPECT_NE(residuals[0], kSentinel);
  EXPECT_NE(residuals[1], kSentinel);
  EXPECT_EQ(residuals[2], kSentinel);
  EXPECT_DOUBLE_EQ(residuals[3], 0.0);  // the normaliser after it still ran
}

TEST_F(CeresFunctorsTest, EvaluateOneRefusesAnIndexPastTheEnd) {
  const double* parameters[] = {state_.data()};
  double residuals[2] = {kSentinel, kSentinel};
  // Indices past either end fail without writing anything.
  EXPECT_FALSE(list_.EvaluateOne(3, parameters, residuals, nullptr));
  EXPECT_FALSE(list_.EvaluateOne(-1, parameters, residuals, nullptr));
  EXPECT_EQ(residuals[0], kSentinel);
  // Functor 1 has a single row, so only residuals[0] may change.
  EXPECT_TRUE(list_.EvaluateOne(1, parameters, residuals, nullptr));
  EXPECT_NE(residuals[0], kSentinel);
  EXPECT_EQ(residuals[1], kSentinel);

  // An empty list has no rows and no parameter blocks, so even index 0 is past its end.
  CCeresFunctors<double, 1> empty;
  EXPECT_EQ(empty.NumResiduals(), 0);
  EXPECT_EQ(empty.ParameterBlockSize(0), 0);
  EXPECT_FALSE(empty.EvaluateOne(0, parameters, residuals, nullptr));
}

}  // namespace pose_functors_test
}  // namespace corvan
