#pragma once

// For the sources that run the store's least-squares solves (this header pulls in Ceres).

#include <string>
#include <vector>

#include <ceres/loss_function.h>
#include <ceres/problem.h>
#include <ceres/solver.h>

namespace corvan {

// The robust loss of the calibration solves: Cauchy with scale 0.1 on milliradian residuals.
// The caller owns it (normally by handing it to the problem).
ceres::LossFunction* CreateCalibrationLoss();

// The calibration solves' settings; they differ only in when a step is too small to go on.
ceres::Solver::Options CalibrationSolverOptions(double parameter_tolerance);

// The smaller of `wanted` and the threads the installed Ceres can run on this machine and the
// processors this process may use (never below 1). Ceres warns on every solve that asks for
// more than the machine's threads.
int SolverThreads(int wanted);

// Prints calibration values as "    %.8g,\n" each, with a blank line before the second half
// (axis 1's values) and one after the last.
void PrintCalibrationListing(const std::vector<double>& values);

// Prints the RMS of the per-hit residual lengths (milliradians) and Ceres' one-line report,
// and keeps the full report in *fullReport. Every residual block holds two residuals.
void PrintSolveReport(const ceres::Solver::Summary& summary, const ceres::Problem& problem,
                      std::string* fullReport);

}  // namespace corvan
