// The IMU calibration's work on a long recording: the auto-exit check that "/imucal" runs every
// 0.2 s over everything captured so far, and the solve of "/reimucal". The check must stay far
// below the 1 s of samples the data source queues, or samples are lost while it runs.

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "corvanlib/platform/message_sink.h"
#include "pxcalib/driver/imu/imu_calibration_solve.h"
#include "pxcalib/driver/imu/imu_capture_progress.h"
#include "testing/imu/synthetic_imu_stream.h"

namespace corvan {
namespace {

constexpr double kRateHz = 1000.0;

// 120 s at 1 kHz: six orientations of 18 s each, turned over for 2 s before each.
const std::vector<ImuSampleRecord>& Recording() {
  static const std::vector<ImuSampleRecord> samples = [] {
    const std::array<double, 3> kUp[] = {{0, 0, 1},  {0, 0, -1}, {1, 0, 0},
                                         {-1, 0, 0}, {0, 1, 0},  {0, -1, 0}};
    SyntheticImuStream stream({{0.12, -0.08, 0.2}, {1.02, 0.97, 1.01}, {0.01, -0.02, 0.005}},
                              kRateHz, 9);
    for (const std::array<double, 3>& up : kUp) {
      stream.Moving(2.0);
      stream.Still(18.0, up);
    }
    return stream.samples();
  }();
  return samples;
}

void BM_AutoExitCheckOf120Seconds(benchmark::State& state) {
  const std::vector<ImuSampleRecord>& samples = Recording();
  for (auto _ : state) benchmark::DoNotOptimize(CheckImuCaptureProgress(samples));
  if (CheckImuCaptureProgress(samples).orthogonalWindows != 6) state.SkipWithError("not six");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(samples.size()));
}
BENCHMARK(BM_AutoExitCheckOf120Seconds)->Unit(benchmark::kMillisecond);

void BM_SolveOf120Seconds(benchmark::State& state) {
  const std::vector<ImuSampleRecord>& samples = Recording();
  MessageSink_SetListener(0, [](const char*) {});  // the solve's progress lines
  bool solved = true;
  for (auto _ : state) {
    ImuCalibration calibration;
    solved = SolveImuCalibration(samples, &calibration, nullptr) && solved;
  }
  MessageSink_SetListener(0, nullptr);
  if (!solved) state.SkipWithError("no solve");
}
BENCHMARK(BM_SolveOf120Seconds)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvan
