#pragma once

#include <array>
#include <cstdint>

#include "testing/room/room_pose.h"

namespace corvan {
namespace room {

// The room's own forward model of a base station: where its sweeps cross a point, written from
// the base station's description and never from the library's solvers, so that a solver test
// compares against an independent truth.
//
// Frame: the base frame of room_pose.h (base at the origin, looking along -z). The pose solver
// and the calibration solvers use this same frame and the same equations; they differ only in
// how a pose is written (see ToPoseResultOrder and ToTranslationAngleAxis).
//
// Angles are radians, unwrapped, measured from the sync that opens the sweep with one rotor
// turn spanning 2 pi (SensorView's convention). With an all-zero calibration a point straight
// ahead is crossed at pi/2 on both axes of a two-rotor base, and at 2 pi/3 (axis 0) and
// 4 pi/3 (axis 1) by the single rotor.

// Model kinds: 1 is the two-rotor base; 2 to 5 the single rotor with two light planes tilted
// by -30 and +30 degrees, differing in which plane sweeps which axis and in a small plane offset.
constexpr int kTwoRotorKind = 1;
int RoomModelKind(uint8_t model_id);

// The seven calibration values of one axis, in their stored order; axis 1's follow axis 0's.
enum AxisValue {
  kTilt = 0,
  kPhase = 1,
  kCurve = 2,
  kHarmonicPhase = 3,
  kHarmonicMagnitude = 4,
  kCurveModPhase = 5,
  kCurveModMagnitude = 6,
};
constexpr int kValuesPerAxis = 7;
using BaseCalibrationValues = std::array<double, 2 * kValuesPerAxis>;

// A base station as the library's base record would hold it (same field names), so that a
// test can copy it across.
struct RoomBaseCalibration {
  uint32_t serialNumber = 0;
  uint8_t modelId = 0;
  BaseCalibrationValues baseCalibration = {};

  int kind() const { return RoomModelKind(modelId); }
  double& value(int axis, AxisValue v) { return baseCalibration[axis * kValuesPerAxis + v]; }
};

// A fixed calibration of a real base's size for the given model id (kind 1 or the single rotor):
// every term non-zero, those the kind ignores too, so that a test sees each one act or not.
RoomBaseCalibration KnownBaseCalibration(uint32_t serial, uint8_t model_id);

// The two sweep angles at which the base crosses `base_point`. False, with *angles unchanged,
// for a kind outside 1 to 5 or where a single-rotor plane never reaches the point (an arcsine
// argument outside [-1, 1]); axis 1 is then not evaluated. The two-rotor kind never fails: out
// of its domain an angle is NaN.
bool ModelSweepAngles(int kind, const Vec3& base_point, const BaseCalibrationValues& calibration,
                      std::array<double, 2>* angles);

}  // namespace room
}  // namespace corvan
