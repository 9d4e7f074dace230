#include "corvanlib/pose/pose_problem.h"

#include <algorithm>
#include <cmath>

#include <ceres/jet.h>

#include "corvanlib/pose/wrap_angle_once.h"
#include "corvanlib/records/model_kind.h"

namespace corvan {
namespace {

using S = PoseStateTraits;
static_assert(S::kQx == S::kQw + 1 && S::kQy == S::kQw + 2 && S::kQz == S::kQw + 3,
              "the quaternion is stored scalar first");
static_assert(S::kTy == S::kTx + 1 && S::kTz == S::kTx + 2, "the translation is stored x, y, z");

// The rotation matrix of a unit quaternion q (scalar first), row by row. Worked out once per
// state, it turns each sensor with 9 products, where the quaternion would take 15.
template <typename T>
void RotationMatrix(const T* q, T R[9]) {
  const T& w = q[0];
  const T& x = q[1];
  const T& y = q[2];
  const T& z = q[3];
  R[0] = 1.0 - 2.0 * (y * y + z * z);
  R[1] = 2.0 * (x * y - w * z);
  R[2] = 2.0 * (x * z + w * y);
  R[3] = 2.0 * (x * y + w * z);
  R[4] = 1.0 - 2.0 * (x * x + z * z);
  R[5] = 2.0 * (y * z - w * x);
  R[6] = 2.0 * (x * z - w * y);
  R[7] = 2.0 * (y * z + w * x);
  R[8] = 1.0 - 2.0 * (x * x + y * y);
}

// R·s for a fixed sensor position s.
template <typename T>
void Rotate(const T R[9], const Vec3d& s, T p[3]) {
  for (int i = 0; i < 3; ++i) p[i] = R[3 * i] * s[0] + R[3 * i + 1] * s[1] + R[3 * i + 2] * s[2];
}

// The normaliser's residual, (1 - |q|^2) / 4.
double NormaliserResidual(const double* state) {
  const double* q = state + S::kQw;
  return (1.0 - q[0] * q[0] - q[1] * q[1] - q[2] * q[2] - q[3] * q[3]) * 0.25;
}

}  // namespace

void PoseProblem::Build(const std::vector<OpticalSample>& sorted, const CSensorModel& model,
                        const BaseStationInfo* base) {
  sensors_.clear();
  targets_.clear();
  ForEachSensorOf(sorted, [&](size_t first, bool axis0, bool axis1) {
    Sensor sensor{model.positions[model.idToIndex.at(sorted[first].id)], {-1, -1}};
    size_t next = first;  // the samples of the axes seen follow one another
    for (int axis = 0; axis < 2; ++axis) {
      if (!(axis == 0 ? axis0 : axis1)) continue;
      sensor.slot[axis] = static_cast<int32_t>(targets_.size());
      targets_.push_back(sorted[next++].angle);
    }
    sensors_.push_back(sensor);
  });

  for (auto& column : position_columns_) column.clear();
  for (int axis = 0; axis < 2; ++axis) {
    target_columns_[axis].clear();
    seen_columns_[axis].clear();
  }
  for (const Sensor& sensor : sensors_) {
    for (int i = 0; i < 3; ++i) position_columns_[i].push_back(sensor.position[i]);
    for (int axis = 0; axis < 2; ++axis) {
      const int32_t k = sensor.slot[axis];
      target_columns_[axis].push_back(k < 0 ? 0.0 : targets_[k]);
      seen_columns_[axis].push_back(k < 0 ? 0.0 : 1.0);
    }
  }

  kind_ = 0;
  calibration_ = nullptr;
  if (base == nullptr || base->baseCalibration.size() < BaseStationInfo::kValueCount) return;
  const int32_t kind = ModelKindFromModelId(base->modelId);
  if (kind < 1 || kind > 5) return;
  kind_ = kind;
  calibration_ = base->baseCalibration.data();
  for (int axis = 0; axis < 2; ++axis) {
    const double* c = calibration_ + axis * BaseStationInfo::kValuesPerAxis;
    if (kind_ == 1) {
      two_rotor_[axis] = TwoRotorAxisTermsOf(c);
    } else {
      plane_tilt_[axis] =
          PlaneTiltOf(SinglePlaneLayoutOf(kind_, axis).plane, c[BaseStationInfo::tilt]);
    }
  }
}

template <typename T>
bool PoseProblem::Predict(const Sensor& sensor, const T p[3], T angles[2]) const {
  if (kind_ == 1) {
    TwoRotorSweepAngles(p[0], p[1], p[2], two_rotor_.data(), angles);
    return true;
  }
  if (kind_ == 0) return false;
  for (int axis = 0; axis < 2; ++axis) {
    if (sensor.slot[axis] < 0) continue;
    const SinglePlaneLayout layout = SinglePlaneLayoutOf(kind_, axis);
    if (!SinglePlaneSweepAngle(p[0], T(p[1] - layout.y_offset), T(-p[2]),
                               calibration_ + axis * BaseStationInfo::kValuesPerAxis,
                               SweepCurveCoefficients.data(), axis, plane_tilt_[axis],
                               &angles[axis])) {
      return false;
    }
  }
  return true;
}

namespace {

// Sensors a two-rotor line cost takes at once: arrays of this many angles sit on the stack.
constexpr size_t kTwoRotorChunk = 32;

// One sensor's place (x, y, w = -z) in the base frame at rotation R and translation t, and both
// axes' angles there by TwoRotorSweepAngles' shared arcsines, without a branch or a library
// call. fits is false where the sensor needs the general form: a point not in front of the base,
// or a tilt term beyond the series' reach.
struct TwoRotorPlace {
  double x, y, w;
  double inverse_rho_x, inverse_rho_y;  // 1 / |(x, w)| and 1 / |(y, w)|
  double alpha, beta;                   // atan2(x, w) and atan2(y, w)
  double angle[2];
  bool fits;
};

inline TwoRotorPlace TwoRotorPlaceOf(const double R[9], const double t[3], double sx, double sy,
                                     double sz, const TwoRotorAxisTerms terms[2]) {
  constexpr double kHalfPi = 1.5707963267948966;
  const auto arcsine = [](double s) { return SmallArcsineSeries(s); };
  TwoRotorPlace p;
  p.x = R[0] * sx + R[1] * sy + R[2] * sz + t[0];
  p.y = R[3] * sx + R[4] * sy + R[5] * sz + t[1];
  p.w = -(R[6] * sx + R[7] * sy + R[8] * sz + t[2]);
  p.inverse_rho_x = 1.0 / std::sqrt(p.x * p.x + p.w * p.w);
  p.inverse_rho_y = 1.0 / std::sqrt(p.y * p.y + p.w * p.w);
  p.alpha = AngleFromForward(p.x, p.w, p.inverse_rho_x);
  p.beta = AngleFromForward(p.y, p.w, p.inverse_rho_y);
  p.angle[0] = TwoRotorAxisAngle(p.x, p.y, p.w, p.inverse_rho_x, kHalfPi - p.alpha, p.beta,
                                 terms[0], arcsine);
  p.angle[1] = TwoRotorAxisAngle(-p.y, p.x, p.w, p.inverse_rho_y, kHalfPi + p.beta, p.alpha,
                                 terms[1], arcsine);
  const double tilt0 = std::fabs(terms[0].tan_tilt * p.y * p.inverse_rho_x);
  const double tilt1 = std::fabs(terms[1].tan_tilt * p.x * p.inverse_rho_y);
  // & keeps it branch-free
  p.fits = (p.w > 0.0) & (tilt0 <= kSmallArcsineLimit) & (tilt1 <= kSmallArcsineLimit);
  return p;
}

// Both axes' angles of sensors [0, count) of the columns, in one loop that the compiler runs
// over several sensors at once; fits[i] is 0 where sensor i needs the general form.
__attribute__((flatten)) void TwoRotorColumnAngles(
    const double R[9], const double t[3], const double* sx, const double* sy, const double* sz,
    size_t count, const TwoRotorAxisTerms terms[2], double* __restrict angle0,
    double* __restrict angle1, double* __restrict fits) {
  for (size_t i = 0; i < count; ++i) {
    const TwoRotorPlace p = TwoRotorPlaceOf(R, t, sx[i], sy[i], sz[i], terms);
    angle0[i] = p.angle[0];
    angle1[i] = p.angle[1];
    fits[i] = p.fits ? 1.0 : 0.0;
  }
}

// TwoRotorColumnAngles with the angles' derivatives along the point's x, y and z:
// gradient[axis][coordinate][i].
__attribute__((flatten)) void TwoRotorColumnGradients(
    const double R[9], const double t[3], const double* sx, const double* sy, const double* sz,
    size_t count, const TwoRotorAxisTerms terms[2], double* __restrict angle0,
    double* __restrict angle1, double (*__restrict gradient)[3][kTwoRotorChunk],
    double* __restrict fits) {
  const double k0 = terms[0].tan_tilt;
  const double k1 = terms[1].tan_tilt;
  for (size_t i = 0; i < count; ++i) {
    const TwoRotorPlace p = TwoRotorPlaceOf(R, t, sx[i], sy[i], sz[i], terms);
    const double x = p.x;
    const double y = p.y;
    const double w = p.w;
    const double irx = p.inverse_rho_x;
    const double iry = p.inverse_rho_y;
    angle0[i] = p.angle[0];
    angle1[i] = p.angle[1];
    fits[i] = p.fits ? 1.0 : 0.0;
    const TwoRotorAxisSlopes m0 = TwoRotorAxisSlopesOf(x, y, w, irx, p.beta, terms[0]);
    const TwoRotorAxisSlopes m1 = TwoRotorAxisSlopesOf(-y, x, w, iry, p.alpha, terms[1]);
    const double irx2 = irx * irx;
    const double iry2 = iry * iry;
    const double irx3 = irx2 * irx;
    const double iry3 = iry2 * iry;
    // Axis 0: A = pi/2 - alpha, S = k0 y / rho_x, cross = beta.
    gradient[0][0][i] = m0.along_A * (-w * irx2) + m0.along_S * (-k0 * y * x * irx3);
    gradient[0][1][i] = m0.along_S * (k0 * irx) + m0.along_cross * (w * iry2);
    gradient[0][2][i] = -(m0.along_A * (x * irx2) + m0.along_S * (-k0 * y * w * irx3) +
                          m0.along_cross * (-y * iry2));
    // Axis 1: A = pi/2 + beta, S = k1 x / rho_y, cross = alpha.
    gradient[1][0][i] = m1.along_S * (k1 * iry) + m1.along_cross * (w * irx2);
    gradient[1][1][i] = m1.along_A * (w * iry2) + m1.along_S * (-k1 * x * y * iry3);
    gradient[1][2][i] = -(m1.along_A * (-y * iry2) + m1.along_S * (-k1 * x * w * iry3) +
                          m1.along_cross * (-x * irx2));
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same loops in vectors of four where the processor has them (flatten: every call inlined,
// or a loop would not vectorise). Both forms round alike, as neither fuses a multiplication
// into an addition.
__attribute__((target("avx2"), flatten)) void TwoRotorColumnAnglesWide(
    const double R[9], const double t[3], const double* sx, const double* sy, const double* sz,
    size_t count, const TwoRotorAxisTerms terms[2], double* __restrict angle0,
    double* __restrict angle1, double* __restrict fits) {
  TwoRotorColumnAngles(R, t, sx, sy, sz, count, terms, angle0, angle1, fits);
}

__attribute__((target("avx2"), flatten)) void TwoRotorColumnGradientsWide(
    const double R[9], const double t[3], const double* sx, const double* sy, const double* sz,
    size_t count, const TwoRotorAxisTerms terms[2], double* __restrict angle0,
    double* __restrict angle1, double (*__restrict gradient)[3][kTwoRotorChunk],
    double* __restrict fits) {
  TwoRotorColumnGradients(R, t, sx, sy, sz, count, terms, angle0, angle1, gradient, fits);
}

#endif

// The column loops for this processor.
struct ColumnLoops {
  decltype(&TwoRotorColumnAngles) angles = TwoRotorColumnAngles;
  decltype(&TwoRotorColumnGradients) gradients = TwoRotorColumnGradients;
};

const ColumnLoops& ColumnLoopsHere() {
  static const ColumnLoops loops = [] {
    ColumnLoops chosen;
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
      chosen.angles = TwoRotorColumnAnglesWide;
      chosen.gradients = TwoRotorColumnGradientsWide;
    }
#endif
    return chosen;
  }();
  return loops;
}

}  // namespace

double PoseProblem::TwoRotorSquares(const double R[9], const double t[3]) const {
  const size_t n = sensors_.size();
  // Four running sums keep four chains of additions going.
  constexpr size_t kSums = 4;
  static_assert(kTwoRotorChunk % kSums == 0, "a chunk fills the sums evenly");
  double sums[kSums] = {};
  for (size_t first = 0; first < n; first += kTwoRotorChunk) {
    const size_t count = std::min(kTwoRotorChunk, n - first);
    double angles[2][kTwoRotorChunk];
    double fits[kTwoRotorChunk];
    ColumnLoopsHere().angles(
        R, t, position_columns_[0].data() + first, position_columns_[1].data() + first,
        position_columns_[2].data() + first, count, two_rotor_.data(), angles[0], angles[1], fits);
    for (size_t i = 0; i < count; ++i) {
      if (fits[i] != 0.0) continue;
      double p[3];
      Rotate(R, sensors_[first + i].position, p);
      double both[2];
      TwoRotorSweepAngles(p[0] + t[0], p[1] + t[1], p[2] + t[2], two_rotor_.data(), both);
      angles[0][i] = both[0];
      angles[1][i] = both[1];
    }
    double squares[kTwoRotorChunk] = {};
    const double* target0 = target_columns_[0].data() + first;
    const double* target1 = target_columns_[1].data() + first;
    const double* seen0 = seen_columns_[0].data() + first;
    const double* seen1 = seen_columns_[1].data() + first;
    for (size_t i = 0; i < count; ++i) {
      const double r0 = WrapAngleOnce(angles[0][i] - target0[i]);
      const double r1 = WrapAngleOnce(angles[1][i] - target1[i]);
      squares[i] = (seen0[i] != 0.0 ? r0 * r0 : 0.0) + (seen1[i] != 0.0 ? r1 * r1 : 0.0);
    }
    for (size_t i = 0; i < count; i += kSums) {
      for (size_t lane = 0; lane < kSums; ++lane) sums[lane] += squares[i + lane];
    }
  }
  return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

bool PoseProblem::Cost(const State& state, double* cost) const {
  double R[9];
  RotationMatrix(state.data() + S::kQw, R);
  const double* t = state.data() + S::kTx;
  double sum = 0.0;
  if (kind_ == 1) {
    sum = TwoRotorSquares(R, t);
  } else {
    for (const Sensor& sensor : sensors_) {
      double p[3];
      Rotate(R, sensor.position, p);
      for (int i = 0; i < 3; ++i) p[i] += t[i];
      double angles[2];
      if (!Predict(sensor, p, angles)) return false;
      for (int axis = 0; axis < 2; ++axis) {
        if (sensor.slot[axis] < 0) continue;
        const double r = WrapAngleOnce(angles[axis] - targets_[sensor.slot[axis]]);
        sum += r * r;
      }
    }
  }
  const double r = NormaliserResidual(state.data());
  sum += r * r;
  if (std::isnan(sum)) return false;  // a not-a-number residual carries through the sum
  *cost = sum;
  return true;
}

// Derivatives by the chain rule through the sensor's place p: the rotation is differentiated
// over the 4 quaternion values, the sweep model over the 3 coordinates of p, so that neither
// carries all 7 derivatives; d p / d t is the identity.
void PoseProblem::Evaluate(const State& state, double* residuals, double* jacobian) const {
  using QuaternionJet = ceres::Jet<double, 4>;
  using PointJet = ceres::Jet<double, 3>;
  QuaternionJet q[4];
  for (int j = 0; j < 4; ++j) q[j] = QuaternionJet(state[S::kQw + j], j);
  QuaternionJet R[9];
  RotationMatrix(q, R);
  const double* t = state.data() + S::kTx;
  double R_values[9];
  for (int i = 0; i < 9; ++i) R_values[i] = R[i].a;
  const size_t n = sensors_.size();
  for (size_t first = 0; first < n; first += kTwoRotorChunk) {
    const size_t count = std::min(kTwoRotorChunk, n - first);
    // Two rotors: angles and derivatives along the point, column by column.
    double column_angles[2][kTwoRotorChunk];
    double gradients[2][3][kTwoRotorChunk];
    double fits[kTwoRotorChunk];
    if (kind_ == 1) {
      ColumnLoopsHere().gradients(R_values, t, position_columns_[0].data() + first,
                                  position_columns_[1].data() + first,
                                  position_columns_[2].data() + first, count, two_rotor_.data(),
                                  column_angles[0], column_angles[1], gradients, fits);
    } else {
      std::fill(fits, fits + count, 0.0);
    }
    for (size_t i = 0; i < count; ++i) {
      const Sensor& sensor = sensors_[first + i];
      QuaternionJet rotated[3];
      Rotate(R, sensor.position, rotated);
      PointJet angles[2];
      bool predicted = true;
      if (fits[i] != 0.0) {
        for (int axis = 0; axis < 2; ++axis) {
          angles[axis].a = column_angles[axis][i];
          for (int c = 0; c < 3; ++c) angles[axis].v[c] = gradients[axis][c][i];
        }
      } else {
        PointJet p[3];
        for (int c = 0; c < 3; ++c) p[c] = PointJet(rotated[c].a + t[c], c);
        predicted = Predict(sensor, p, angles);
      }
      for (int axis = 0; axis < 2; ++axis) {
        const int32_t k = sensor.slot[axis];
        if (k < 0) continue;
        double* row = jacobian + k * kStateSize;
        if (!predicted) {
          residuals[k] = WrapAngleOnce(targets_[k] - targets_[k]);
          std::fill(row, row + kStateSize, 0.0);
          continue;
        }
        const PointJet& angle = angles[axis];
        residuals[k] = WrapAngleOnce(angle.a - targets_[k]);
        for (int c = 0; c < 3; ++c) row[S::kTx + c] = angle.v[c];
        for (int j = 0; j < 4; ++j) {
          row[S::kQw + j] = angle.v[0] * rotated[0].v[j] + angle.v[1] * rotated[1].v[j] +
                            angle.v[2] * rotated[2].v[j];
        }
      }
    }
  }
  const int32_t normaliser = num_sensor_residuals();
  residuals[normaliser] = NormaliserResidual(state.data());
  double* row = jacobian + normaliser * kStateSize;
  std::fill(row, row + S::kQw, 0.0);
  for (int i = S::kQw; i < kStateSize; ++i) row[i] = -0.5 * state[i];
}

}  // namespace corvan
