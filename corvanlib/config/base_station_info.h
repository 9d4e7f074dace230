#pragma once

#include <cstdint>
#include <vector>

namespace corvan {

// What identifies a base station and what the sweep-angle model needs, as its BDX data tells
// it. A value type: copies carry the calibration vector with them.
struct BaseStationInfo {
  // Index of a calibration value within its axis; axis 1's values follow axis 0's, so value v
  // of axis a sits at a * kValuesPerAxis + v once the vector is normalised.
  enum CalibrationValue : int {
    tilt = 0,           // tilt of the swept plane, radians
    phase = 1,          // sweep angle offset, radians
    curve = 2,          // curvature of the swept plane
    harmonicPhase = 3,  // phase of the once-per-turn correction, radians
    harmonicMagnitude = 4,
    curveModPhase = 5,  // curvature modulation, single-rotor kinds only
    curveModMagnitude = 6,
  };
  static constexpr int kValuesPerAxis = 7;
  static constexpr int kValueCount = 2 * kValuesPerAxis;

  // Back to the defaults below.
  void Reset();

  // Brings baseCalibration to exactly kValuesPerAxis values per axis, the first half of the
  // vector being axis 0's: short axes are padded with zeros, long ones lose their extra values
  // provided every one of them is 0. False, with the vector unchanged, for an odd count or a
  // non-zero extra value.
  bool NormalizeCalibration();

  bool valid = false;  // holds a decoded or loaded configuration
  uint32_t serialNumber = 0;
  std::vector<double> baseCalibration;
  uint8_t modelId = 0;     // see ModelKindFromModelId
  uint8_t bdxVersion = 4;  // payload version of the BDX data, 1 to 8
};

}  // namespace corvan
