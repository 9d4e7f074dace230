#include "testing/room/sweep_model.h"

#include <cmath>

#include "corvanlib/platform/math_constants.h"

namespace corvan {
namespace room {
namespace {

constexpr double kPlaneTilt = kPi / 6;  // each single-rotor light plane leans 30 degrees
// Where a single-rotor plane is mounted off the rotor's centre line, metres along y.
constexpr double kKind3Axis1Offset = 0.00914;
constexpr double kKind45Axis0Offset = 0.00925;
constexpr double kPlaneCurve[4] = {0.0076069798, 5.3685255e-06, 0.0028679863, -8.0108022e-06};

// False for NaN as well.
bool InUnitRange(double v) { return v >= -1.0 && v <= 1.0; }

// One two-rotor axis. The rotor turns about the v axis; u is where its angle counts from and w
// the direction the base looks.
double TwoRotorAxisAngle(double u, double v, double w, const double* c) {
  double a = std::atan2(w, u) - c[kPhase] - std::asin(std::tan(c[kTilt]) * v / std::hypot(u, w));
  a -= c[kHarmonicMagnitude] * std::cos(a + c[kHarmonicPhase]);
  const double elevation = std::atan2(v, w);
  return a + c[kCurve] * elevation * elevation;
}

// One single-rotor axis, swept by the plane leaning `plane_tilt` and sitting at height h
// (the point's y less the plane's offset).
bool SingleRotorAxisAngle(double x, double h, double w, const double* c, int axis,
                          double plane_tilt, double* angle) {
  const double azimuth = std::atan2(w, x);
  const double theta = plane_tilt + c[kTilt];
  const double s = std::tan(theta) * h / std::hypot(x, w);
  if (!InUnitRange(s)) return false;
  const double k =
      c[kCurve] + c[kCurveModMagnitude] * std::sin(azimuth - std::asin(s) + c[kCurveModPhase]);
  const double e = h / (std::sqrt(x * x + h * h + w * w) * std::cos(theta));
  if (!InUnitRange(e)) return false;
  const double el = std::asin(e);
  // The plane's curve P(E) = E²·(c0 + c1·E + c2·E² + c3·E³) and its slope P'(E).
  const double* c4 = kPlaneCurve;
  const double p = el * el * (c4[0] + el * (c4[1] + el * (c4[2] + el * c4[3])));
  const double dp = el * (2 * c4[0] + el * (3 * c4[1] + el * (4 * c4[2] + el * 5 * c4[3])));
  const double u = s + k * p / (std::cos(theta) - std::sin(theta) * k * dp);
  if (!InUnitRange(u)) return false;
  double a = azimuth - std::asin(u);
  a += c[kHarmonicMagnitude] * std::sin(a + c[kHarmonicPhase]);
  // Axis 1's plane follows axis 0's by a third of a turn; only axis 1 carries a phase.
  if (axis == 1) a += -c[kPhase] + 2 * kPi / 3;
  *angle = a + kPi / 6;
  return true;
}

}  // namespace

int RoomModelKind(uint8_t model_id) {
  switch (model_id) {
    case 7:
    case 8: return 2;
    case 10: return 3;
    case 11: return 4;
    case 13:
    case 14:
    case 15: return 5;
    default: return kTwoRotorKind;
  }
}

RoomBaseCalibration KnownBaseCalibration(uint32_t serial, uint8_t model_id) {
  RoomBaseCalibration base;
  base.serialNumber = serial;
  base.modelId = model_id;
  if (RoomModelKind(model_id) == kTwoRotorKind) {
    base.baseCalibration = {0.0042,  0.0110,  0.0015, 0.35,  0.0021, 0.8, 0.0007,
                            -0.0031, -0.0085, 0.0022, -1.10, 0.0017, 1.9, 0.0009};
  } else {
    base.baseCalibration = {0.0036,  0.0150, 0.0120,  0.60, 0.0018, 1.20,  0.0040,
                            -0.0027, 0.0064, -0.0090, 2.30, 0.0014, -0.70, 0.0050};
  }
  return base;
}

bool ModelSweepAngles(int kind, const Vec3& p, const BaseCalibrationValues& calibration,
                      std::array<double, 2>* angles) {
  const double x = p[0], y = p[1], w = -p[2];
  const double* axis0 = calibration.data();
  const double* axis1 = calibration.data() + kValuesPerAxis;
  if (kind == kTwoRotorKind) {
    // The second rotor is the first turned a quarter turn about the view direction.
    (*angles)[0] = TwoRotorAxisAngle(x, y, w, axis0);
    (*angles)[1] = TwoRotorAxisAngle(-y, x, w, axis1);
    return true;
  }
  if (kind < 2 || kind > 5) return false;
  // Kinds 3 and 5 sweep axis 0 with the +30 degree plane, kinds 2 and 4 with the -30 one.
  const bool swapped = kind == 3 || kind == 5;
  const double tilt0 = swapped ? kPlaneTilt : -kPlaneTilt;
  const double h0 = (kind == 4 || kind == 5) ? y - kKind45Axis0Offset : y;
  const double h1 = kind == 3 ? y - kKind3Axis1Offset : y;
  std::array<double, 2> out;
  if (!SingleRotorAxisAngle(x, h0, w, axis0, 0, tilt0, &out[0])) return false;
  if (!SingleRotorAxisAngle(x, h1, w, axis1, 1, -tilt0, &out[1])) return false;
  *angles = out;
  return true;
}

}  // namespace room
}  // namespace corvan
