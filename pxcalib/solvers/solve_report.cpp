#include "pxcalib/solvers/solve_report.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#if defined(__SANITIZE_THREAD__)
// Ceres comes from the distribution's static library, built without ThreadSanitizer: the
// reference count that orders a worker's last touch of a parallel loop's shared state before
// another thread frees it is an atomic the sanitizer cannot see, so that free reads as a race.
// Only frames of that library's own thread code match; a race in a cost function it calls is
// still reported (its frames are ours). Linked wherever a solve asks for threads.
extern "C" const char* __tsan_default_suppressions() {
  return "race:ceres::internal::ParallelFor\n"
         "race:ceres::internal::(anonymous namespace)::SharedState\n"
         "race:ceres::internal::ThreadTokenProvider\n"
         "race:ceres::internal::BlockUntilFinished\n"
         "race:ceres::internal::ThreadPool\n"
         "race:ceres::internal::ConcurrentQueue\n";
}
#endif

namespace corvan {

ceres::LossFunction* CreateCalibrationLoss() { return new ceres::CauchyLoss(0.1); }

ceres::Solver::Options CalibrationSolverOptions(double parameter_tolerance) {
  ceres::Solver::Options options;
  options.linear_solver_type = ceres::ITERATIVE_SCHUR;
  options.max_num_iterations = 1000;
  options.function_tolerance = 1e-9;
  options.gradient_tolerance = 1e-13;
  options.parameter_tolerance = parameter_tolerance;
  options.num_threads = SolverThreads(16);  // the linear solver shares the solver's threads
  options.minimizer_progress_to_stdout = true;
  return options;
}

int SolverThreads(int wanted) {
#if defined(CERES_NO_THREADS)
  (void)wanted;
  return 1;
#else
  // Ceres' own bound is the machine's thread count (none when unknown, 0); a process held to
  // fewer processors gains nothing from more threads than it may run at once.
  int available = static_cast<int>(std::thread::hardware_concurrency());
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int usable = CPU_COUNT(&allowed);
    if (usable > 0 && (available == 0 || usable < available)) available = usable;
  }
  return std::max(1, available > 0 ? std::min(wanted, available) : wanted);
#endif
}

void PrintCalibrationListing(const std::vector<double>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i == values.size() / 2) printf("\n");
    printf("    %.8g,\n", values[i]);
  }
  printf("\n");
}

void PrintSolveReport(const ceres::Solver::Summary& summary, const ceres::Problem& problem,
                      std::string* fullReport) {
  const int blocks = problem.NumResidualBlocks();
  const double rmse = blocks > 0 ? std::sqrt(2.0 * summary.final_cost / blocks) : 0.0;
  printf("solved, final cost (RMSE) = %.3g\n", rmse);
  printf("%s\n", summary.BriefReport().c_str());
  *fullReport = summary.FullReport();
}

}  // namespace corvan
