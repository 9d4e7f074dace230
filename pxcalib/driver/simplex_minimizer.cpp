/*
 * Minimises a cost with the downhill simplex method over n + 1 vertices kept in one block
 * allocated by the constructor. Minimize builds the start simplex from the caller's point. Each
 * step then ranks the vertex costs and stops on a small spread, a spent budget or a NaN. Otherwise
 * it reflects the worst vertex and, depending on the result, expands, contracts or shrinks.
 * Evaluate is the only path to the cost, so every call counts towards the budget and can flag a
 * NaN. The column sums follow every accepted vertex move, so the centroid needs no full recount.
 */
#include "pxcalib/driver/simplex_minimizer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace corvan {
namespace {

constexpr double kStartFactor = 1.05;
constexpr double kStartForZero = 2.5e-4;
constexpr double kReflection = -1.0;
constexpr double kExpansion = 2.0;
constexpr double kContraction = 0.5;
constexpr double kShrink = 0.5;
constexpr double kSpreadGuard = 1e-10;  // keeps the spread finite when both costs are 0
constexpr int32_t kEvaluationsPerParameter = 200;

}  // namespace

SimplexMinimizer::SimplexMinimizer(Cost cost, void* context, int32_t n, double tolerance)
    : maxEvaluations(kEvaluationsPerParameter * n),
      tolerance(tolerance),
      cost(cost),
      context(context),
      n(n) {
  if (n < 1) {
    std::fprintf(stderr, "SimplexMinimizer: %d parameters; at least 1 is needed\n", n);
    std::abort();
  }
  const size_t size = static_cast<size_t>(n);
  // The block holds n*(n+4)+1 doubles: (n+1)*n for the vertices, n for the trial point, n for the
  // column sums and n+1 for the values, so n = 2 gives 13. The pointers below point into this
  // block, which is never resized afterwards.
  storage.assign(size * (size + 4) + 1, 0.0);
  vertices.resize(size + 1);
  for (size_t i = 0; i <= size; ++i) vertices[i] = storage.data() + i * size;
  trial = storage.data() + (size + 1) * size;
  columnSums = trial + size;
  values = columnSums + size;
}

double SimplexMinimizer::Evaluate(const double* x) {
  const double y = cost(x, context);
  ++evaluations;
  if (std::isnan(y)) costWasNaN = true;
  return y;
}

void SimplexMinimizer::ComputeColumnSums() {
  for (int32_t j = 0; j < n; ++j) {
    double sum = 0.0;
    for (int32_t i = 0; i <= n; ++i) sum += vertices[i][j];
    columnSums[j] = sum;
  }
}

double SimplexMinimizer::Minimize(double* x) {
  evaluations = 0;
  iterations = 0;
  costWasNaN = false;
  for (int32_t i = 0; i <= n; ++i) {
    for (int32_t j = 0; j < n; ++j) vertices[i][j] = x[j];
  }
  for (int32_t i = 0; i < n; ++i) {
    // Written as two comparisons so that a NaN, like 0, gets the fixed start value.
    const bool nonzero = x[i] < 0.0 || x[i] > 0.0;
    vertices[i + 1][i] = nonzero ? x[i] * kStartFactor : kStartForZero;
  }
  for (int32_t i = 0; i <= n; ++i) values[i] = Evaluate(vertices[i]);
  ComputeColumnSums();

  int32_t lo = 0;
  double spread = 0.0;
  for (;;) {
    lo = 0;
    int32_t hi = 1;
    int32_t nhi = 0;
    if (values[0] > values[1]) {
      hi = 0;
      nhi = 1;
    }
    for (int32_t i = 0; i <= n; ++i) {
      if (values[i] <= values[lo]) lo = i;  // a later vertex wins a tie
      if (values[i] > values[hi]) {
        nhi = hi;
        hi = i;
      } else if (values[i] > values[nhi] && i != hi) {
        nhi = i;
      }
    }
    // This is the relative difference of the best and worst costs. For example, values 1.0 and 1.1
    // give 2*0.1/2.1, about 0.095.
    spread = 2.0 * std::fabs(values[hi] - values[lo]) /
             (std::fabs(values[lo]) + std::fabs(values[hi]) + kSpreadGuard);
    if (costWasNaN) {
      spread = std::nan("");
      break;
    }
    // The test is written negated so that a spread that is not a number also stops the search.
    if (evaluations >= maxEvaluations || !(spread >= tolerance)) break;

    const double reflected = TryPoint(hi, kReflection);
    if (reflected <= values[lo]) {
      // This runs only after the reflection was kept, so it extends from the reflected point
      // further away from the unchanged centroid.
      TryPoint(hi, kExpansion);
    } else if (reflected >= values[nhi]) {
      const double saved = values[hi];
      const double contracted = TryPoint(hi, kContraction);
      // saved is the worst vertex's cost before contraction, which may already be the accepted
      // reflection. Only when contraction fails to beat it does every vertex but lo move halfway
      // towards lo.
      if (contracted >= saved) {
        for (int32_t i = 0; i <= n; ++i) {
          if (i == lo) continue;
          for (int32_t j = 0; j < n; ++j)
            vertices[i][j] = (vertices[i][j] + vertices[lo][j]) * kShrink;
          values[i] = Evaluate(vertices[i]);
        }
        // The shrink moves vertices directly, so the sums that TryPoint keeps up to date
        // incrementally must be rebuilt.
        ComputeColumnSums();
      }
    }
    ++iterations;
  }
  for (int32_t j = 0; j < n; ++j) x[j] = vertices[lo][j];
  return spread;
}

double SimplexMinimizer::TryPoint(int32_t hi, double factor) {
  // trial = (1 - factor) * centroid of the other n vertices + factor * vertex hi. For n = 2 and
  // factor -1, f1 = 1 and f2 = 2, so trial = sum - 2*hi, which is the reflection.
  const double f1 = (1.0 - factor) / n;
  const double f2 = f1 - factor;
  for (int32_t j = 0; j < n; ++j) trial[j] = columnSums[j] * f1 - vertices[hi][j] * f2;
  const double y = Evaluate(trial);
  if (y < values[hi]) {
    values[hi] = y;
    for (int32_t j = 0; j < n; ++j) {
      columnSums[j] += trial[j] - vertices[hi][j];
      vertices[hi][j] = trial[j];
    }
  }
  return y;
}

}  // namespace corvan
