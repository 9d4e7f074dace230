#include "pxcalib/solvers/solve_report.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace corvan {
namespace solve_report_test {

// Never more threads than the machine has, nor than the process may run on.
TEST(SolverThreads, AsksForNoMoreThanCanRun) {
  const int machine = static_cast<int>(std::thread::hardware_concurrency());
  EXPECT_EQ(SolverThreads(1), 1);
  EXPECT_GE(SolverThreads(16), 1);
  if (machine > 0) {
    EXPECT_LE(SolverThreads(16), machine);
  }

  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int held = SolverThreads(16);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(held, 1);
}

}  // namespace solve_report_test
}  // namespace corvan
