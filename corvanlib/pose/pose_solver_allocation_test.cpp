// The static pose solver keeps its working storage between solves: once it has solved a set of
// samples, solving that many again, or fewer, allocates nothing. Every allocation goes through
// malloc (operator new and Eigen's alike), so this binary counts malloc calls.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "corvanlib/pose/photonarch_pose_solver.h"
#include "testing/config/room_records.h"
#include "testing/room/room_pose.h"
#include "testing/room/sensor_sweeps.h"
#include "testing/room/sweep_model.h"

// The sanitizers bring their own malloc, which this one would bypass.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORVAN_COUNTS_MALLOC 0
#else
#define CORVAN_COUNTS_MALLOC 1
namespace {
bool g_counting = false;
long g_mallocs = 0;
}  // namespace

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* malloc(std::size_t size) {
  if (g_counting) ++g_mallocs;
  return __libc_malloc(size);
}
#endif

namespace corvan {
namespace pose_solver_allocation_test {

// Unused where the sanitizers own malloc.
[[maybe_unused]] std::vector<OpticalSample> SamplesOf(
    const room::RoomBaseCalibration& base, const room::RoomPose& truth,
    const std::vector<room::RoomSensor>& sensors) {
  std::vector<OpticalSample> out;
  for (const room::SensorSweep& sweep : room::VisibleSweeps(base, truth, sensors)) {
    for (int axis = 0; axis < 2; ++axis) {
      OpticalSample s;
      s.id = static_cast<int32_t>(sweep.sensor);
      s.axis = axis;
      s.angle = sweep.angle_rad[axis];
      out.push_back(s);
    }
  }
  return out;
}

TEST(PoseSolverAllocation, SolvesAfterTheFirstAllocateNothing) {
#if !CORVAN_COUNTS_MALLOC
  GTEST_SKIP() << "malloc belongs to the sanitizer in this build";
#else
  const std::vector<room::RoomSensor> sensors = room_records::DomeSensors();
  const CSensorModel model(room_records::SensorBlockOf(sensors), CSensorModel::kIdentity);
  const room::RoomBaseCalibration room_base = room::KnownBaseCalibration(0x5EED0001u, 0);
  const BaseStationInfo base = room_records::RecordOf(room_base);
  const std::vector<OpticalSample> wide =
      SamplesOf(room_base, room::PoseFromAxisAngle({0, 0, 0}, {0.3, 0.2, -2.2}), sensors);
  std::vector<OpticalSample> fewer =
      SamplesOf(room_base, room::PoseFromAxisAngle({0.2, -0.1, 0}, {-0.4, 0.1, -1.6}), sensors);
  fewer.resize(fewer.size() - 4);
  const std::vector<OpticalSample> too_few(wide.begin(), wide.begin() + 4);
  ASSERT_LE(fewer.size(), wide.size());

  // The counter sees what a vector allocates.
  g_mallocs = 0;
  g_counting = true;
  auto probe = std::make_unique<std::vector<double> >(100);
  g_counting = false;
  ASSERT_EQ(g_mallocs, 2);

  CPhotonarchPoseSolver solver;
  solver.model = &model;
  solver.base = &base;
  solver.sigma = 0.002;
  PoseResult result;
  ASSERT_TRUE(solver.Solve(wide, &result));  // the first solve sizes the storage

  struct Case {
    const char* name;
    const std::vector<OpticalSample>* samples;
    const PoseResult* initial;
    int32_t status;
  };
  PoseResult start = result;
  start.tx += 0.1;
  const Case kCases[] = {
      {"the same set again", &wide, nullptr, kPoseSolved},
      {"fewer samples", &fewer, nullptr, kPoseSolved},
      {"from a start", &wide, &start, kPoseSolved},
      {"refused for too few", &too_few, nullptr, kPoseTooFewSamples},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    g_mallocs = 0;
    g_counting = true;
    solver.Solve(*c.samples, &result, c.initial);
    g_counting = false;
    EXPECT_EQ(solver.status, c.status);
    EXPECT_EQ(g_mallocs, 0);
  }
#endif
}

}  // namespace pose_solver_allocation_test
}  // namespace corvan
