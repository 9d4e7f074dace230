/*
 * Builds the ground truth for a device seen by one base. SensorsOnSphere places the sensors in the
 * device frame. VisibleSweeps moves each sensor into the base frame with the pose and keeps only
 * those that lie in front of the base, face it, and get two reportable model angles. AddAngleNoise
 * then perturbs those angles. ViewsFromSweeps turns the result into SensorView records for the
 * generators, and CrossingOffsetTicks turns an angle into the tick delay after the opening sync.
 */
#include "testing/room/sensor_sweeps.h"

#include <cmath>

#include "corvanlib/platform/math_constants.h"

namespace corvan {
namespace room {
namespace {


}  // namespace

std::vector<RoomSensor> SensorsOnSphere(int count, double radius_m) {
  // A Fibonacci lattice: equal-area bands in z, each point a golden angle round from the last.
  const double golden_angle = kPi * (3.0 - std::sqrt(5.0));
  std::vector<RoomSensor> sensors;
  for (int i = 0; i < count; ++i) {
    // z stays strictly inside (-1, 1), so r is never zero. With count 24, i = 0 gives z ≈ 0.958
    // and i = 23 gives z ≈ -0.958.
    const double z = 1.0 - 2.0 * (i + 0.5) / count;
    const double r = std::sqrt(1.0 - z * z);
    const double phi = golden_angle * i;
    RoomSensor sensor;
    sensor.id = static_cast<uint32_t>(i);
    sensor.normal = {r * std::cos(phi), r * std::sin(phi), z};
    // The position is the unit normal scaled by the radius, so each normal points straight out
    // from the device origin.
    sensor.position = {radius_m * sensor.normal[0], radius_m * sensor.normal[1],
                       radius_m * sensor.normal[2]};
    sensors.push_back(sensor);
  }
  return sensors;
}

std::vector<SensorSweep> VisibleSweeps(const RoomBaseCalibration& base,
                                       const RoomPose& device_in_base,
                                       const std::vector<RoomSensor>& sensors,
                                       double facing_cosine) {
  // This is the exclusive upper bound on a reportable angle. A two-rotor sweep has only half the
  // period before the other rotor's sync.
  const double max_angle = base.kind() == kTwoRotorKind ? kPi : kTwoPi;
  std::vector<SensorSweep> sweeps;
  for (const RoomSensor& sensor : sensors) {
    SensorSweep sweep;
    sweep.sensor = sensor.id;
    sweep.base_point = TransformPoint(device_in_base, sensor.position);
    // Written as a negation so that a NaN coordinate is rejected as well as a point at or behind
    // the base plane.
    if (!(sweep.base_point[2] < 0)) continue;
    const Vec3 normal = RotatePoint(device_in_base, sensor.normal);
    const Vec3& p = sweep.base_point;
    // The cosine between the turned normal and -p, the direction from the sensor back to the base
    // origin, so 1 means facing the base head-on. Norm(p) is positive here because z < 0.
    sweep.facing = -Dot(p, normal) / (Norm(p) * Norm(normal));
    if (!(sweep.facing > facing_cosine)) continue;
    // The model returns false when the point lies outside the range it can solve; such a sensor is
    // dropped without error.
    if (!ModelSweepAngles(base.kind(), p, base.baseCalibration, &sweep.angle_rad)) continue;
    bool reportable = true;
    // A NaN angle fails both comparisons, so it is dropped as well as any angle out of range.
    for (double a : sweep.angle_rad) reportable = reportable && a >= 0 && a < max_angle;
    if (reportable) sweeps.push_back(sweep);
  }
  return sweeps;
}

void AddAngleNoise(double sigma_rad, std::mt19937* rng, std::vector<SensorSweep>* sweeps) {
  // A zero or negative sigma returns before any draw, leaving the generator's state unchanged for
  // later callers.
  if (sigma_rad <= 0) return;
  std::normal_distribution<double> noise(0.0, sigma_rad);
  for (SensorSweep& sweep : *sweeps) {
    for (double& angle : sweep.angle_rad) angle += noise(*rng);
  }
}

int64_t CrossingOffsetTicks(double angle_rad, int64_t period_ticks) {
  // The angle's share of 2 pi, scaled to the period and rounded to the nearest tick. For example,
  // 2 pi / 3 of 800000 is 266666.67, which rounds to 266667.
  return std::llround(angle_rad / kTwoPi * static_cast<double>(period_ticks));
}

std::vector<SensorView> ViewsFromSweeps(int base_index, const std::vector<SensorSweep>& sweeps) {
  std::vector<SensorView> views;
  for (const SensorSweep& sweep : sweeps) {
    // Only the base, sensor and angles are copied. The view's defaults give both axes hit and the
    // sync seen.
    SensorView view;
    view.base = base_index;
    view.sensor = sweep.sensor;
    view.angle_rad = sweep.angle_rad;
    views.push_back(view);
  }
  return views;
}

}  // namespace room
}  // namespace corvan
