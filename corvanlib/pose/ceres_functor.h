#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace corvan {

// A residual function over parameter blocks, with exact first derivatives. The pose solver
// evaluates lists of these by hand; Ceres' problem and solver classes are not involved.
//
// parameters[b] points at block b's values. A jacobian block is row-major, NumResiduals() rows
// of ParameterBlockSize(b) values: d residual / d parameter. On false nothing was written.
template <typename Scalar>
class ICeresFunctor {
 public:
  virtual ~ICeresFunctor() = default;
  // jacobians, or any entry of it, may be null: that block's derivatives are not written.
  virtual bool EvaluateWithJacobian(const Scalar* const* parameters, Scalar* residuals,
                                    Scalar** jacobians) const = 0;
  virtual bool Evaluate(const Scalar* const* parameters, Scalar* residuals) const = 0;
  virtual int32_t NumResiduals() const = 0;
  virtual int32_t ParameterBlockSize(int32_t block) const = 0;
};

// Wraps a functor F, which holds
//   static constexpr int kNumResiduals;
//   template <typename T> bool operator()(const T* state, T* residuals) const;
// and differentiates it in forward mode over one parameter block of N0 values. Owns F.
//
// The members are defined in ceres_functor_impl.h, which brings in Ceres: a .cpp includes it
// beside F's definition and instantiates the wrapper explicitly for F, so that no other
// translation unit compiles Jets.
template <typename F, typename Scalar, int N0, int N1 = 0, int N2 = 0, int N3 = 0, int N4 = 0,
          int N5 = 0, int N6 = 0, int N7 = 0, int N8 = 0, int N9 = 0>
class CCeresFunctor : public ICeresFunctor<Scalar> {
  static_assert(N0 > 0 && N1 == 0 && N2 == 0 && N3 == 0 && N4 == 0 && N5 == 0 && N6 == 0 &&
                    N7 == 0 && N8 == 0 && N9 == 0,
                "one parameter block");

 public:
  explicit CCeresFunctor(std::unique_ptr<F> functor) : functor_(std::move(functor)) {}

  bool EvaluateWithJacobian(const Scalar* const* parameters, Scalar* residuals,
                            Scalar** jacobians) const override;
  bool Evaluate(const Scalar* const* parameters, Scalar* residuals) const override;
  int32_t NumResiduals() const override { return F::kNumResiduals; }
  int32_t ParameterBlockSize(int32_t block) const override {
    constexpr std::array<int32_t, 10> kSizes = {N0, N1, N2, N3, N4, N5, N6, N7, N8, N9};
    return block >= 0 && block < 10 ? kSizes[block] : 0;
  }

 private:
  std::unique_ptr<F> functor_;
};

// A list of functors evaluated as one: functor k's residuals and jacobian rows follow those of
// functors 0 to k-1. Owns the functors. kBlocks is the number of parameter blocks they share.
template <typename Scalar, int kBlocks>
class CCeresFunctors : public ICeresFunctor<Scalar> {
 public:
  void Add(std::unique_ptr<ICeresFunctor<Scalar>> functor) {
    functors_.push_back(std::move(functor));
  }
  size_t size() const { return functors_.size(); }

  // Calls every functor, even after one has failed; true when all succeeded.
  bool EvaluateWithJacobian(const Scalar* const* parameters, Scalar* residuals,
                            Scalar** jacobians) const override {
    std::array<Scalar*, kBlocks> blocks{};
    if (jacobians != nullptr) {
      for (int b = 0; b < kBlocks; ++b) blocks[b] = jacobians[b];
    }
    bool all = true;
    for (const auto& functor : functors_) {
      const int32_t rows = functor->NumResiduals();
      all &= functor->EvaluateWithJacobian(parameters, residuals,
                                           jacobians != nullptr ? blocks.data() : nullptr);
      residuals += rows;
      for (int b = 0; b < kBlocks; ++b) {
        if (blocks[b] != nullptr) blocks[b] += rows * functor->ParameterBlockSize(b);
      }
    }
    return all;
  }

  bool Evaluate(const Scalar* const* parameters, Scalar* residuals) const override {
    bool all = true;
    for (const auto& functor : functors_) {
      all &= functor->Evaluate(parameters, residuals);
      residuals += functor->NumResiduals();
    }
    return all;
  }

  int32_t NumResiduals() const override {
    int32_t sum = 0;
    for (const auto& functor : functors_) sum += functor->NumResiduals();
    return sum;
  }

  int32_t ParameterBlockSize(int32_t block) const override {
    return functors_.empty() ? 0 : functors_.front()->ParameterBlockSize(block);
  }

  // Functor `index` alone, writing from residuals[0] and row 0 of each jacobian block. False
  // when there is no such functor.
  bool EvaluateOne(int32_t index, const Scalar* const* parameters, Scalar* residuals,
                   Scalar** jacobians) const {
    if (index < 0 || static_cast<size_t>(index) >= functors_.size()) return false;
    return functors_[index]->EvaluateWithJacobian(parameters, residuals, jacobians);
  }

 private:
  std::vector<std::unique_ptr<ICeresFunctor<Scalar>>> functors_;
};

}  // namespace corvan
