#include "pxcalib/driver/simplex_minimizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace corvan {
namespace simplex_minimizer_test {

constexpr double kTolerance = 1e-10;  // what the IMU solve asks for

// A bowl with its minimum at `centre`, axes weighted differently, and a floor of `floor`.
struct Bowl {
  std::vector<double> centre;
  std::vector<double> weight;
  double floor = 0.0;
  std::vector<std::vector<double>> calls;  // every point evaluated, in order

  static double Cost(const double* x, void* context) {
    Bowl* bowl = static_cast<Bowl*>(context);
    bowl->calls.emplace_back(x, x + bowl->centre.size());
    double sum = bowl->floor;
    for (size_t i = 0; i < bowl->centre.size(); ++i) {
      sum += bowl->weight[i] * (x[i] - bowl->centre[i]) * (x[i] - bowl->centre[i]);
    }
    return sum;
  }
};

double Rosenbrock(const double* x, void*) {
  return 100.0 * (x[1] - x[0] * x[0]) * (x[1] - x[0] * x[0]) + (1.0 - x[0]) * (1.0 - x[0]);
}

double Constant(const double*, void*) { return 4.0; }

double NaNCost(const double*, void*) { return std::numeric_limits<double>::quiet_NaN(); }

// The bowl around 3, but undefined beyond 2: the search has to step into the NaN.
double NaNBeyondTwo(const double* x, void*) {
  return x[0] > 2.0 ? std::numeric_limits<double>::quiet_NaN() : (x[0] - 3.0) * (x[0] - 3.0);
}

TEST(SimplexMinimizer, FindsTheMinimumOfABowl) {
  struct Case {
    const char* name;
    Bowl bowl;
    std::vector<double> start;
    double position_tolerance;
  };
  const Case kCases[] = {
      // One parameter from 0: the second vertex starts at 2.5e-4.
      {"n = 1 from zero", {{3.0}, {1.0}, 0.0, {}}, {0.0}, 1e-4},
      {"three weighted axes", {{1.0, -2.0, 0.5}, {1.0, 10.0, 0.1}, 0.0, {}}, {0.0, 0.0, 0.0}, 1e-3},
      {"six parameters above a floor",
       {{1.01, 0.98, 1.02, 0.1, -0.2, 0.05}, {1, 2, 3, 4, 5, 6}, 0.25, {}},
       {1, 1, 1, 0, 0, 0},
       1e-3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bowl bowl = c.bowl;
    const int32_t n = static_cast<int32_t>(bowl.centre.size());
    SimplexMinimizer minimizer(&Bowl::Cost, &bowl, n, kTolerance);
    EXPECT_EQ(minimizer.maxEvaluations, 200 * n);
    minimizer.maxEvaluations = 1000000;
    std::vector<double> x = c.start;
    const double spread = minimizer.Minimize(x.data());

    EXPECT_LT(spread, kTolerance);  // stopped by the tolerance, not the budget
    EXPECT_LT(minimizer.GetEvaluations(), 1000000);
    EXPECT_EQ(static_cast<size_t>(minimizer.GetEvaluations()), bowl.calls.size());
    EXPECT_GT(minimizer.GetIterations(), 0);
    for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(x[i], bowl.centre[i], c.position_tolerance) << i;
  }
}

TEST(SimplexMinimizer, FollowsTheRosenbrockValley) {
  SimplexMinimizer minimizer(&Rosenbrock, nullptr, 2, kTolerance);
  minimizer.maxEvaluations = 100000;
  double x[2] = {-1.2, 1.0};
  EXPECT_LT(minimizer.Minimize(x), kTolerance);
  // The valley is flat along its floor: the point is looser than the cost.
  EXPECT_LT(Rosenbrock(x, nullptr), 1e-8);
  EXPECT_NEAR(x[0], 1.0, 1e-3);
  EXPECT_NEAR(x[1], 1.0, 2e-3);
}

TEST(SimplexMinimizer, StartSimplexStepsEachParameterInTurn) {
  Bowl bowl{{0, 0, 0}, {1, 1, 1}, 0.0, {}};
  SimplexMinimizer minimizer(&Bowl::Cost, &bowl, 3, kTolerance);
  minimizer.maxEvaluations = 4;  // the start vertices use it all up
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double x[3] = {1.0, 0.0, -2.0};
  minimizer.Minimize(x);
  ASSERT_EQ(bowl.calls.size(), 4u);
  EXPECT_EQ(bowl.calls[0], (std::vector<double>{1.0, 0.0, -2.0}));
  EXPECT_EQ(bowl.calls[1], (std::vector<double>{1.05, 0.0, -2.0}));
  EXPECT_EQ(bowl.calls[2], (std::vector<double>{1.0, 2.5e-4, -2.0}));
  EXPECT_EQ(bowl.calls[3], (std::vector<double>{1.0, 0.0, -2.1}));
  EXPECT_EQ(minimizer.GetIterations(), 0);
  // The best start vertex comes back: the one nearest the centre.
  EXPECT_EQ(std::vector<double>(x, x + 3), (std::vector<double>{1.0, 0.0, -2.0}));

  // A NaN parameter starts like a 0.
  bowl.calls.clear();
  double y[3] = {nan, 1.0, 1.0};
  minimizer.Minimize(y);
  ASSERT_EQ(bowl.calls.size(), 4u);
  EXPECT_EQ(bowl.calls[1][0], 2.5e-4);
}

TEST(SimplexMinimizer, StopsWhenTheBudgetIsSpent) {
  for (int32_t budget : {3, 50, 101}) {
    SCOPED_TRACE(budget);
    SimplexMinimizer minimizer(&Rosenbrock, nullptr, 2, kTolerance);
    minimizer.maxEvaluations = budget;
    double x[2] = {-1.2, 1.0};
    const double spread = minimizer.Minimize(x);
    EXPECT_GE(spread, kTolerance);
    // Tested at the top of each step only: one step (reflection, contraction and a shrink of n
    // vertices) may run over.
    EXPECT_GE(minimizer.GetEvaluations(), budget);
    EXPECT_LE(minimizer.GetEvaluations(), budget - 1 + 2 + 2);
    // The point is the best vertex: never worse than the start.
    const double start[2] = {-1.2, 1.0};
    EXPECT_LE(Rosenbrock(x, nullptr), Rosenbrock(start, nullptr));
  }
}

TEST(SimplexMinimizer, AConstantCostStopsAtOnceOnTheLastStartVertex) {
  SimplexMinimizer minimizer(&Constant, nullptr, 3, kTolerance);
  double x[3] = {1.0, 2.0, 0.0};
  EXPECT_EQ(minimizer.Minimize(x), 0.0);
  EXPECT_EQ(minimizer.GetEvaluations(), 4);
  EXPECT_EQ(minimizer.GetIterations(), 0);
  // A later vertex wins a tie: the last start vertex steps the last parameter.
  EXPECT_EQ(std::vector<double>(x, x + 3), (std::vector<double>{1.0, 2.0, 2.5e-4}));
}

TEST(SimplexMinimizer, ANaNCostStopsTheSearchAsAFailure) {
  {
    SCOPED_TRACE("NaN from the start");
    SimplexMinimizer minimizer(&NaNCost, nullptr, 2, kTolerance);
    double x[2] = {1.0, 1.0};
    EXPECT_TRUE(std::isnan(minimizer.Minimize(x)));
    EXPECT_EQ(minimizer.GetEvaluations(), 3);
    EXPECT_EQ(minimizer.GetIterations(), 0);
  }
  {
    SCOPED_TRACE("NaN on the way");
    SimplexMinimizer minimizer(&NaNBeyondTwo, nullptr, 1, kTolerance);
    minimizer.maxEvaluations = 1000000;
    double x[1] = {0.0};
    EXPECT_TRUE(std::isnan(minimizer.Minimize(x)));
    EXPECT_LT(minimizer.GetEvaluations(), 200);  // not stuck retrying the NaN point
    EXPECT_LE(x[0], 2.0);
  }
}

}  // namespace simplex_minimizer_test
}  // namespace corvan
