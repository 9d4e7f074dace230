#include "pxcalib/solvers/solve_report.h"

#include <cmath>
#include <cstdio>

namespace corvan {

ceres::LossFunction* CreateCalibrationLoss() { return new ceres::CauchyLoss(0.1); }

void PrintSolveReport(const ceres::Solver::Summary& summary, const ceres::Problem& problem,
                      std::string* fullReport) {
  const int blocks = problem.NumResidualBlocks();
  const double rmse = blocks > 0 ? std::sqrt(2.0 * summary.final_cost / blocks) : 0.0;
  printf("solved, final cost (RMSE) = %.3g\n", rmse);
  printf("%s\n", summary.BriefReport().c_str());
  *fullReport = summary.FullReport();
}

}  // namespace corvan
