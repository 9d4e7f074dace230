#pragma once

// The Jet side of CCeresFunctor. Include from one .cpp per wrapped functor type, next to the
// functor's own definition, and instantiate CCeresFunctor there explicitly.

#include <array>

#include <ceres/jet.h>

#include "corvanlib/pose/ceres_functor.h"

namespace corvan {

template <typename F, typename Scalar, int N0, int N1, int N2, int N3, int N4, int N5, int N6,
          int N7, int N8, int N9>
bool CCeresFunctor<F, Scalar, N0, N1, N2, N3, N4, N5, N6, N7, N8, N9>::EvaluateWithJacobian(
    const Scalar* const* parameters, Scalar* residuals, Scalar** jacobians) const {
  using Jet = ceres::Jet<Scalar, N0>;
  // Fixed buffers: an evaluation allocates nothing.
  std::array<Jet, N0> state;
  for (int i = 0; i < N0; ++i) state[i] = Jet(parameters[0][i], i);
  std::array<Jet, F::kNumResiduals> out;  // Jets start at zero
  if (!(*functor_)(state.data(), out.data())) return false;
  for (int r = 0; r < F::kNumResiduals; ++r) residuals[r] = out[r].a;
  if (jacobians != nullptr && jacobians[0] != nullptr) {
    for (int r = 0; r < F::kNumResiduals; ++r) {
      for (int i = 0; i < N0; ++i) jacobians[0][r * N0 + i] = out[r].v[i];
    }
  }
  return true;
}

template <typename F, typename Scalar, int N0, int N1, int N2, int N3, int N4, int N5, int N6,
          int N7, int N8, int N9>
bool CCeresFunctor<F, Scalar, N0, N1, N2, N3, N4, N5, N6, N7, N8, N9>::Evaluate(
    const Scalar* const* parameters, Scalar* residuals) const {
  return (*functor_)(parameters[0], residuals);
}

}  // namespace corvan
