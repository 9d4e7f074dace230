#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "corvanlib/config/sensor_model.h"
#include "corvanlib/records/optical_frame.h"

namespace corvan {

// Spread a pose needs, metres: the height of the spanning triangle over its longest side and
// the distance of a further sensor from its plane.
inline constexpr double kSensorSpreadThreshold = 0.0085;

// Where `model` places sensor `id`; false, *position untouched, for an id it does not place.
bool SensorPosition(const CSensorModel& model, int32_t id, Vec3d* position);

// True when the sensors of `ids` span space: some three of them form a triangle at least
// `threshold` high over its longest side, and a fourth lies more than `threshold` off its
// plane. Positions come from `model`; a list holding an id the model does not place spans
// nothing.
bool SensorsSpanSpace(const std::vector<int32_t>& ids, const CSensorModel& model, double threshold);

// The same test on the positions themselves, taken in the order given.
bool PositionsSpanSpace(const std::vector<Vec3d>& positions, double threshold);

// Whether samples (sorted by id, then axis) can fix a pose: at least 4 samples on each axis,
// and sensors that span space, taken first among those seen on both axes, else on each axis
// apart. Samples with an axis other than 0 and 1 are not counted. Keeps its position lists
// between checks, so that a check allocates nothing once it has seen as many sensors.
class SensorCoverage {
 public:
  bool Check(const std::vector<OpticalSample>& sorted, const CSensorModel& model, double threshold);

 private:
  // By sensor, ascending ids: those seen on both axes, and those seen on axis 0 and on axis 1.
  std::vector<Vec3d> both_;
  std::array<std::vector<Vec3d>, 2> seen_;
};

// A check with lists of its own.
bool SensorCoverageCheck(const std::vector<OpticalSample>& samples, const CSensorModel& model,
                         double threshold);

}  // namespace corvan
