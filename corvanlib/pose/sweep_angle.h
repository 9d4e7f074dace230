#pragma once

#include <cmath>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/pose/sweep_model_constants.h"

namespace corvan {

// The angle, in radians, at which a base station's sweep of one axis passes a point (x, y, z)
// of the base's frame. The base looks along -z: points in front of it have z < 0.
// `calibration` points at the axis' 7 values, in BaseStationInfo::CalibrationValue order.
//
// Generic over the scalar: plain doubles, or automatic-differentiation scalars whose
// comparisons look at the value alone (Ceres' Jet). Pure functions, safe on any thread.

// One axis of a two-rotor base in the axis' own coordinates: u across the sweep, v along the
// rotor, w = -z. Never fails: an arcsine argument outside [-1, 1] gives a not-a-number angle,
// which the caller has to reckon with. C is the calibration's scalar (double or T); tan_tilt is
// tan(calibration[tilt]), for callers that evaluate one calibration many times.
template <typename T, typename C>
T TwoRotorSweepAngle(const T& u, const T& v, const T& w, const C* calibration, const C& tan_tilt) {
  using std::asin;
  using std::atan2;
  using std::cos;
  using std::sqrt;
  const C* c = calibration;
  T a = atan2(w, u) - c[BaseStationInfo::phase] - asin(tan_tilt * v / sqrt(u * u + w * w));
  a = a - c[BaseStationInfo::harmonicMagnitude] * cos(a + c[BaseStationInfo::harmonicPhase]);
  const T cross = atan2(v, w);
  return a + c[BaseStationInfo::curve] * (cross * cross);
}

template <typename T, typename C>
T TwoRotorSweepAngle(const T& u, const T& v, const T& w, const C* calibration) {
  using std::tan;
  return TwoRotorSweepAngle(u, v, w, calibration, C(tan(calibration[BaseStationInfo::tilt])));
}

// What TwoRotorSweepAngles needs of one axis' calibration, worked out once.
struct TwoRotorAxisTerms {
  const double* calibration = nullptr;  // the axis' 7 values
  double tan_tilt = 0.0;
  double cos_shift = 1.0;  // cos and sin of harmonicPhase - phase
  double sin_shift = 0.0;
};

inline TwoRotorAxisTerms TwoRotorAxisTermsOf(const double* calibration) {
  const double shift =
      calibration[BaseStationInfo::harmonicPhase] - calibration[BaseStationInfo::phase];
  return {calibration, std::tan(calibration[BaseStationInfo::tilt]), std::cos(shift),
          std::sin(shift)};
}

// atan2(lateral, forward) for forward > 0, with inverse_rho = 1 / |(lateral, forward)|, through
// an arcsine, which costs a fraction of atan2. Its argument stays within +-0.71, where the
// arcsine is well conditioned: beyond 45 degrees the angle is taken from the forward side.
// Doubles take the overload below.
template <typename T>
T AngleFromForward(const T& lateral, const T& forward, const T& inverse_rho) {
  using std::asin;
  constexpr double kHalfPi = 1.5707963267948966;
  if (lateral <= forward && -lateral <= forward) return asin(lateral * inverse_rho);
  const T from_lateral_axis = asin(forward * inverse_rho);
  return lateral > 0.0 ? kHalfPi - from_lateral_axis : from_lateral_axis - kHalfPi;
}

// asin(a) - a for |a| <= 0.387 (a^2 <= 0.15): a times a polynomial in a^2 interpolated at
// Chebyshev nodes, within 1.2e-15 of its own size there. It stays below 3% of a, so a plus it is
// within a few tenths of an ulp of the true arcsine. No branch, so that a loop over many points
// vectorises.
inline double ModestArcsineTail(double a) {
  constexpr double c0 = 0.16666666666666652;
  constexpr double c1 = 0.07500000000021573;
  constexpr double c2 = 0.04464285709555694;
  constexpr double c3 = 0.030381948455082502;
  constexpr double c4 = 0.02237198703712017;
  constexpr double c5 = 0.017356982547016148;
  constexpr double c6 = 0.013902362362003692;
  constexpr double c7 = 0.012117371805910992;
  constexpr double c8 = 0.00674421673437517;
  constexpr double c9 = 0.01675551287684418;
  const double z = a * a;
  const double z2 = z * z;
  const double z4 = z2 * z2;
  // Estrin's scheme: short chains of dependent operations.
  const double low = (c0 + c1 * z) + z2 * (c2 + c3 * z);
  const double mid = (c4 + c5 * z) + z2 * (c6 + c7 * z);
  const double high = c8 + c9 * z;
  return a * z * (low + z4 * (mid + z4 * high));
}

// atan2(lateral, forward) for forward > 0 in doubles, without a branch or a library call: the
// angle within 22.5 degrees of the forward axis, of the lateral axis or of the diagonal between
// them, whichever holds it, is an arcsine of at most sin(22.5 degrees), which ModestArcsineTail
// covers. The offsets of pi/2 and pi/4 are added in two parts, so that their rounding is not
// added to the angle. Within an ulp or two of the library's atan2; a not-a-number lateral or
// inverse_rho gives a not-a-number angle.
inline double AngleFromForward(double lateral, double forward, double inverse_rho) {
  constexpr double kSin22_5 = 0.38268343236508978;
  constexpr double kHalfSqrt2 = 0.70710678118654757;
  constexpr double kHalfPiHigh = 1.5707963267948966;
  constexpr double kHalfPiLow = 6.123233995736766e-17;
  constexpr double kQuarterPiHigh = 0.78539816339744828;
  constexpr double kQuarterPiLow = 3.061616997868383e-17;
  const double l = std::fabs(lateral);
  const double sine = l * inverse_rho;
  const double cosine = forward * inverse_rho;
  // Both tests can hold only for a not-a-number sine, which the sum below passes on.
  const bool near_forward = sine <= kSin22_5;
  const bool near_lateral = cosine <= kSin22_5;
  // sin(angle - 45 degrees) = (sine - cosine) / sqrt(2)
  const double diagonal = (l - forward) * inverse_rho * kHalfSqrt2;
  const double off_forward = near_lateral ? -cosine : diagonal;
  const double a = near_forward ? sine : off_forward;
  const double high = near_forward ? 0.0 : near_lateral ? kHalfPiHigh : kQuarterPiHigh;
  const double low = near_forward ? 0.0 : near_lateral ? kHalfPiLow : kQuarterPiLow;
  const double nan_of_sine = sine - sine;  // 0, or not-a-number
  return std::copysign(high + (a + ((low + nan_of_sine) + ModestArcsineTail(a))), lateral);
}

// asin(s) for |s| <= 1/16 by the series to its s^13 term (the rest is below 2e-19 of s), summed
// in pairs of terms to keep the chain of dependent operations short. No range check.
inline double SmallArcsineSeries(double s) {
  // (2n)! / (4^n (n!)^2 (2n + 1)), the coefficient of s^(2n + 1), for n = 1 to 6.
  constexpr double c1 = 1.0 / 6;
  constexpr double c2 = 3.0 / 40;
  constexpr double c3 = 5.0 / 112;
  constexpr double c4 = 35.0 / 1152;
  constexpr double c5 = 63.0 / 2816;
  constexpr double c6 = 231.0 / 13312;
  const double z = s * s;
  const double z2 = z * z;
  const double sum = (c1 + c2 * z) + z2 * ((c3 + c4 * z) + z2 * (c5 + c6 * z));
  return s + s * z * sum;
}

// The series' reach.
constexpr double kSmallArcsineLimit = 0.0625;

// asin(s) of the two-rotor model's tilt term, which a small tilt keeps small: within
// kSmallArcsineLimit by the series, at a fraction of the library call. Larger arguments, and
// Jets, take the library's arcsine.
inline double SmallArcsine(double s) {
  if (!(s <= kSmallArcsineLimit && s >= -kSmallArcsineLimit)) return std::asin(s);
  return SmallArcsineSeries(s);
}

template <typename T>
T SmallArcsine(const T& s) {
  using std::asin;
  return asin(s);
}

// TwoRotorSweepAngle of one axis, given the angles it would take from atan2: A = atan2(w, u) and
// cross = atan2(v, w), with inverse_rho = 1 / |(u, w)|. The harmonic's cosine follows from the
// sines and cosines at hand: cos(a + harmonicPhase) = cos(A - B + harmonicPhase - phase), with
// B = asin(S), cos(A) = u / rho, sin(A) = w / rho, cos(B) = sqrt(1 - S^2).
// `arcsine` takes asin of the tilt term S = tan(tilt) v / rho.
template <typename T, typename Arcsine>
T TwoRotorAxisAngle(const T& u, const T& v, const T& w, const T& inverse_rho, const T& A,
                    const T& cross, const TwoRotorAxisTerms& terms, Arcsine arcsine) {
  using std::sqrt;
  const double* c = terms.calibration;
  const T S = terms.tan_tilt * v * inverse_rho;
  const T cos_B = sqrt(1.0 - S * S);
  T a = A - c[BaseStationInfo::phase] - arcsine(S);
  const T harmonic =
      ((u * cos_B + w * S) * terms.cos_shift - (w * cos_B - u * S) * terms.sin_shift) * inverse_rho;
  a = a - c[BaseStationInfo::harmonicMagnitude] * harmonic;
  return a + c[BaseStationInfo::curve] * (cross * cross);
}

// How TwoRotorAxisAngle(u, v, w, inverse_rho, A, cross, terms) moves with its inputs: by
// along_A dA + along_S dS + along_cross dcross, with S = tan(tilt) v / rho its tilt term.
struct TwoRotorAxisSlopes {
  double along_A;
  double along_S;
  double along_cross;
};

inline TwoRotorAxisSlopes TwoRotorAxisSlopesOf(double u, double v, double w, double inverse_rho,
                                               double cross, const TwoRotorAxisTerms& terms) {
  const double* c = terms.calibration;
  const double S = terms.tan_tilt * v * inverse_rho;
  const double cos_B = std::sqrt(1.0 - S * S);
  // sin(A - B + harmonicPhase - phase): the harmonic is its cosine.
  const double sine =
      ((w * cos_B - u * S) * terms.cos_shift + (u * cos_B + w * S) * terms.sin_shift) * inverse_rho;
  const double along_A = 1.0 + c[BaseStationInfo::harmonicMagnitude] * sine;
  return {along_A, -along_A / cos_B, 2.0 * c[BaseStationInfo::curve] * cross};
}

// A point of the base's frame, with the lengths TwoRotorSweepAngles takes from it: worked out
// first, for a batch of points, they keep their square roots and divisions apart from the
// arcsines that wait for them.
template <typename T>
struct TwoRotorPoint {
  T x, y, w;                       // w = -z
  T inverse_rho_x, inverse_rho_y;  // 1 / |(x, w)| and 1 / |(y, w)|; set ahead of the base
};

template <typename T>
TwoRotorPoint<T> TwoRotorPointOf(const T& x, const T& y, const T& z) {
  using std::sqrt;
  TwoRotorPoint<T> point{x, y, T(-z), T(0.0), T(0.0)};
  if (point.w > 0.0) {
    point.inverse_rho_x = 1.0 / sqrt(x * x + point.w * point.w);
    point.inverse_rho_y = 1.0 / sqrt(y * y + point.w * point.w);
  }
  return point;
}

// Both axes' TwoRotorSweepAngle of one point of the base's frame, within a few units of the
// last place. For a point in front of the base (z < 0) the axes share their atan2 terms: with
// w = -z, atan2(w, x) = pi/2 - atan2(x, w) and atan2(w, -y) = pi/2 + atan2(y, w), so two
// arcsines serve both, where the general form takes four atan2, a tangent and a cosine per
// axis. Elsewhere it is the general form.
template <typename T>
void TwoRotorSweepAngles(const TwoRotorPoint<T>& point, const TwoRotorAxisTerms terms[2],
                         T angles[2]) {
  constexpr double kHalfPi = 1.5707963267948966;
  const T& x = point.x;
  const T& y = point.y;
  const T& w = point.w;
  if (!(w > 0.0)) {
    angles[0] = TwoRotorSweepAngle(x, y, w, terms[0].calibration, terms[0].tan_tilt);
    angles[1] = TwoRotorSweepAngle(T(-y), x, w, terms[1].calibration, terms[1].tan_tilt);
    return;
  }
  const T alpha = AngleFromForward(x, w, point.inverse_rho_x);  // atan2(x, w)
  const T beta = AngleFromForward(y, w, point.inverse_rho_y);   // atan2(y, w)
  const auto arcsine = [](const T& s) { return SmallArcsine(s); };
  angles[0] =
      TwoRotorAxisAngle(x, y, w, point.inverse_rho_x, T(kHalfPi - alpha), beta, terms[0], arcsine);
  angles[1] = TwoRotorAxisAngle(T(-y), x, w, point.inverse_rho_y, T(kHalfPi + beta), alpha,
                                terms[1], arcsine);
}

template <typename T>
void TwoRotorSweepAngles(const T& x, const T& y, const T& z, const TwoRotorAxisTerms terms[2],
                         T angles[2]) {
  TwoRotorSweepAngles(TwoRotorPointOf(x, y, z), terms, angles);
}

// tan, cos and sin of a single-rotor light plane's tilt: PlaneTiltOffsets[plane] + tilt.
template <typename C>
struct PlaneTilt {
  C tan;
  C cos;
  C sin;
};

template <typename C>
PlaneTilt<C> PlaneTiltOf(int plane, const C& tilt) {
  using std::cos;
  using std::sin;
  using std::tan;
  const C theta = PlaneTiltOffsets[plane] + tilt;
  return {tan(theta), cos(theta), sin(theta)};
}

// One axis of a single-rotor base swept by a light plane of tilt `plane_tilt`: x and w = -z are
// the point's own, h its height above that plane. `curve` holds the four coefficients of the
// curve polynomial. False, with *angle untouched, when an arcsine argument leaves [-1, 1]
// (not-a-number included).
template <typename T, typename C>
bool SinglePlaneSweepAngle(const T& x, const T& h, const T& w, const C* calibration,
                           const double* curve, int axis, const PlaneTilt<C>& plane_tilt,
                           T* angle) {
  using std::asin;
  using std::atan2;
  using std::sin;
  using std::sqrt;
  const C* c = calibration;
  const T A = atan2(w, x);
  const T S = plane_tilt.tan * h / sqrt(x * x + w * w);
  if (!(S >= -1.0 && S <= 1.0)) return false;
  const T K = c[BaseStationInfo::curve] + c[BaseStationInfo::curveModMagnitude] *
                                              sin(A - asin(S) + c[BaseStationInfo::curveModPhase]);
  const T e = h / (sqrt(x * x + h * h + w * w) * plane_tilt.cos);
  if (!(e >= -1.0 && e <= 1.0)) return false;
  const T E = asin(e);

  const T E2 = E * E;
  const T E3 = E2 * E;
  const T Q = E2 * (curve[0] + curve[1] * E + curve[2] * E2 + curve[3] * E3);
  const T Q_slope =
      2.0 * curve[0] * E + 3.0 * curve[1] * E2 + 4.0 * curve[2] * E3 + 5.0 * curve[3] * (E2 * E2);
  const T U = S + K * Q / (plane_tilt.cos - plane_tilt.sin * K * Q_slope);
  if (!(U >= -1.0 && U <= 1.0)) return false;

  const T a = A - asin(U);
  T result = a + c[BaseStationInfo::harmonicMagnitude] * sin(a + c[BaseStationInfo::harmonicPhase]);
  if (axis == 1) result = result - c[BaseStationInfo::phase] + kSinglePlaneAxis1Offset;
  *angle = result + kSinglePlaneAngleOffset;
  return true;
}

// The same, light plane `plane` (index into PlaneTiltOffsets).
template <typename T, typename C>
bool SinglePlaneSweepAngle(const T& x, const T& h, const T& w, const C* calibration,
                           const double* curve, int axis, int plane, T* angle) {
  return SinglePlaneSweepAngle(x, h, w, calibration, curve, axis,
                               PlaneTiltOf(plane, calibration[BaseStationInfo::tilt]), angle);
}

// Kind 1, two rotors, in the base's frame. Never fails (see TwoRotorSweepAngle).
template <typename T, typename C>
T SweepAngleV1(int axis, const T& x, const T& y, const T& z, const C* calibration) {
  // Axis 1 is axis 0 turned a quarter turn about the view direction.
  if (axis == 0) return TwoRotorSweepAngle(x, y, T(-z), calibration);
  return TwoRotorSweepAngle(T(-y), x, T(-z), calibration);
}

// Kinds 2 to 5, one rotor with two tilted planes. False, with *angle untouched, for a kind
// outside 2 to 5 or when an arcsine argument leaves [-1, 1] (not-a-number included).
template <typename T, typename C>
bool SweepAngleV2(int kind, int axis, const T& x, const T& y, const T& z, const C* calibration,
                  T* angle) {
  const SinglePlaneLayout layout = SinglePlaneLayoutOf(kind, axis);
  if (layout.plane < 0) return false;
  return SinglePlaneSweepAngle(x, T(y - layout.y_offset), T(-z), calibration,
                               SweepCurveCoefficients.data(), axis, layout.plane, angle);
}

// The model of `kind` (1 to 5) for one axis: SweepAngleV1 for kind 1, else SweepAngleV2.
template <typename T, typename C>
bool SweepAngle(int kind, int axis, const T point[3], const C* calibration, T* angle) {
  if (kind == 1) {
    *angle = SweepAngleV1(axis, point[0], point[1], point[2], calibration);
    return true;
  }
  return SweepAngleV2(kind, axis, point[0], point[1], point[2], calibration, angle);
}

}  // namespace corvan
