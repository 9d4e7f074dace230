#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/config/sensor_model.h"
#include "corvanlib/pose/pose_state.h"
#include "corvanlib/pose/sweep_angle.h"
#include "corvanlib/records/optical_frame.h"

namespace corvan {

// Walks samples sorted by id, then axis, one sensor's residuals at a time, in the residuals'
// order: an axis-0 sample followed by the same sensor's axis-1 sample make one visit, any other
// sample one of its own (a sample whose axis is not 0 counts as axis 1). Calls
// visit(index of the visit's first sample, axis 0 seen, axis 1 seen); with both axes the
// axis-1 sample follows at index + 1.
template <typename Visit>
void ForEachSensorOf(const std::vector<OpticalSample>& sorted, Visit visit) {
  for (size_t k = 0; k < sorted.size(); ++k) {
    const OpticalSample& s = sorted[k];
    if (s.axis != 0) {
      visit(k, false, true);
    } else if (k + 1 < sorted.size() && sorted[k + 1].id == s.id && sorted[k + 1].axis == 1) {
      visit(k, true, true);
      ++k;
    } else {
      visit(k, true, false);
    }
  }
}

// The residuals of one static pose solve, laid out for the solver's many evaluations: one entry
// per sensor with its position and the residual slots of the axes it was seen on, and the base's
// calibration terms worked out once. The residuals are those of the functor list that
// CPhotonarchPoseSolver::BuildFunctors makes of the same samples, with the quaternion normaliser
// last: wrapped differences between predicted and measured angles, then (1 - |q|^2) / 4.
//
// Build keeps the storage of earlier builds, so a problem rebuilt for no more samples than
// before allocates nothing. Evaluations only read the problem. Not thread-safe to build while
// another thread evaluates.
class PoseProblem {
 public:
  using State = std::array<double, PoseStateTraits::kSize>;
  static constexpr int kStateSize = PoseStateTraits::kSize;

  // `sorted`: by id, then axis, every id in model.idToIndex; one entry per ForEachSensorOf
  // visit. Without a base, with fewer than 14 calibration values or with a kind outside 1 to 5
  // no sensor can be predicted.
  void Build(const std::vector<OpticalSample>& sorted, const CSensorModel& model,
             const BaseStationInfo* base);

  int32_t num_sensor_residuals() const { return static_cast<int32_t>(targets_.size()); }
  int32_t num_residuals() const { return num_sensor_residuals() + 1; }  // and the normaliser

  // The sum of squared residuals at `state`, whose quaternion is taken as it stands. False,
  // with *cost untouched, when a sensor cannot be predicted or a residual is not a number.
  bool Cost(const State& state, double* cost) const;

  // The residuals at `state` into residuals[0, num_residuals()) and d residual / d state into
  // the rows of `jacobian` (row-major, kStateSize values a row). A sensor that cannot be
  // predicted there sits the evaluation out: its residuals are its targets' own difference
  // (0, or not-a-number for a not-a-number target) and its rows 0.
  void Evaluate(const State& state, double* residuals, double* jacobian) const;

 private:
  struct Sensor {
    Vec3d position;
    int32_t slot[2];  // residual index of the axis-0 and the axis-1 angle; -1 for an axis not seen
  };

  // The angles of the axes `sensor` was seen on, for its place p in the base frame.
  template <typename T>
  bool Predict(const Sensor& sensor, const T p[3], T angles[2]) const;

  // Kind 1's sum of squared sensor residuals at rotation R and translation t.
  double TwoRotorSquares(const double R[9], const double t[3]) const;

  std::vector<Sensor> sensors_;
  std::vector<double> targets_;  // measured angles, by residual index
  // The sensors again, a column per value, for loops that run over several sensors at once.
  std::array<std::vector<double>, 3> position_columns_;
  std::array<std::vector<double>, 2> target_columns_;  // measured angle by axis; 0 where not seen
  std::array<std::vector<double>, 2> seen_columns_;    // 1 where the axis was seen, else 0
  int32_t kind_ = 0;                                   // 1 to 5; 0 when nothing can be predicted
  std::array<TwoRotorAxisTerms, 2> two_rotor_{};
  std::array<PlaneTilt<double>, 2> plane_tilt_{};
  const double* calibration_ = nullptr;  // both axes' 7 values
};

}  // namespace corvan
