#pragma once

#include <cstdint>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/config/sensor_model.h"
#include "corvanlib/pose/ceres_functor.h"
#include "corvanlib/pose/pose_state.h"

namespace corvan {

// The residual functors the static pose solver fits with, for a state laid out by
// StateTraits. Each predicts angles (radians) rather than differences: the caller subtracts
// the measured angles. Evaluated through CCeresFunctor (double and Jet forms are instantiated
// in pose_functors.cpp for PoseStateTraits). They only read what they point at.
template <class StateTraits>
class CPhotonarchModel {
 public:
  class Functors {
   public:
    // The sweep angles of one sensor. A0 and A1 are the residual slots of the axis-0 and the
    // axis-1 angle, -1 for an axis not observed. Fails, writing nothing, when the base is
    // missing or holds fewer than 14 calibration values, when the kind is not 1 to 5, or when
    // the single-rotor model leaves its domain; axis 1 is not tried once axis 0 failed.
    template <int A0, int A1>
    class CSensorPositionAngular {
     public:
      static constexpr int kNumResiduals = (A0 >= 0 ? 1 : 0) + (A1 >= 0 ? 1 : 0);

      // sensor_index: the sensor's place in model->positions (its idToIndex entry).
      // kind: ModelKindFromModelId of the base's modelId.
      CSensorPositionAngular(const CSensorModel* model, int32_t sensor_index, int32_t kind,
                             const BaseStationInfo* base)
          : model_(model), sensor_index_(sensor_index), kind_(kind), base_(base) {}

      template <typename T>
      bool operator()(const T* state, T* residuals) const;

     private:
      const CSensorModel* model_;
      int32_t sensor_index_;
      int32_t kind_;
      const BaseStationInfo* base_;
    };

    // Holds the quaternion near unit length: (1 - |q|^2) / 4.
    class CQuaternionNormalizer {
     public:
      static constexpr int kNumResiduals = 1;

      template <typename T>
      bool operator()(const T* state, T* residuals) const;
    };
  };
};

using PoseFunctors = CPhotonarchModel<PoseStateTraits>::Functors;

extern template class CCeresFunctor<PoseFunctors::CSensorPositionAngular<0, 1>, double, 7>;
extern template class CCeresFunctor<PoseFunctors::CSensorPositionAngular<0, -1>, double, 7>;
extern template class CCeresFunctor<PoseFunctors::CSensorPositionAngular<-1, 0>, double, 7>;
extern template class CCeresFunctor<PoseFunctors::CQuaternionNormalizer, double, 7>;

}  // namespace corvan
