#pragma once

#include <cstdint>
#include <vector>

namespace corvan {

// Derivative-free minimiser of a scalar cost over n real parameters: the downhill simplex of
// Nelder and Mead with reflection, expansion, one-dimensional contraction and shrinking towards
// the best vertex. All work arrays are allocated by the constructor; a search allocates nothing.
//
//   SimplexMinimizer minimizer(&Cost, &context, 6, 1e-10);
//   minimizer.maxEvaluations = 1000000;
//   const double spread = minimizer.Minimize(x);  // x: start point in, best point out
//
// The search stops when the relative spread of the costs at the best and worst vertices falls
// below the tolerance, or at the top of a step once maxEvaluations costs have been evaluated (a
// step may overrun the budget by at most n + 2 evaluations). A cost that returns NaN stops the
// search at once: Minimize then returns NaN, and the point it leaves in x must not be used.
// One thread at a time; the cost is called synchronously.
class SimplexMinimizer {
 public:
  using Cost = double (*)(const double* x, void* context);

  // n must be at least 1. maxEvaluations starts at 200 per parameter.
  SimplexMinimizer(Cost cost, void* context, int32_t n, double tolerance);
  SimplexMinimizer(const SimplexMinimizer&) = delete;
  SimplexMinimizer& operator=(const SimplexMinimizer&) = delete;

  // Builds the start simplex around x (each parameter in turn times 1.05, or 2.5e-4 where it is
  // 0), searches, and writes the best vertex to x. Returns the relative spread of the last
  // ranking, which is below the tolerance unless the budget ran out; NaN when the cost gave NaN.
  double Minimize(double* x);

  // Moves the vertex `hi` through the centroid of the others, scaled by the factor (-1 reflects,
  // 2 expands, 0.5 contracts), and keeps the trial point when its cost is lower than the
  // vertex's. Returns the trial point's cost.
  double TryPoint(int32_t hi, double factor);

  int32_t GetEvaluations() const { return evaluations; }  // of the current Minimize
  int32_t GetIterations() const { return iterations; }    // simplex steps of the current Minimize

  int32_t maxEvaluations;
  double tolerance;

 private:
  double Evaluate(const double* x);
  void ComputeColumnSums();

  Cost cost;
  void* context;
  int32_t n;
  int32_t evaluations = 0;
  int32_t iterations = 0;
  bool costWasNaN = false;
  // One block: the n + 1 vertex rows, the trial point, the column sums, the n + 1 values.
  std::vector<double> storage;
  std::vector<double*> vertices;
  double* trial;
  double* columnSums;
  double* values;
};

}  // namespace corvan
