// The console's live path: what its listener operations cost the USB polling thread with every
// switch off, and how fast its worker drains a two-base stream with the sync and sample lines
// printed (into /dev/null).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/silenced_stdout.h"
#include "photonarch_console/photonarch_console.h"
#include "photonarch_console/photonarch_console_test_peer.h"

namespace corvan {
namespace {

// A device at full rate: IMU samples and optical hits a second.
constexpr int kImuPerSecond = 1000;
constexpr int kHitsPerSecond = 10000;
constexpr int kDevices = 4;

ConsoleOptions Options() {
  ConsoleOptions options;
  options.settleMs = 0;
  return options;
}

void BM_ImuSampleSwitchesOff(benchmark::State& state) {
  CPhotonarchConsole console(Options());
  double time = 1.0;
  for (auto _ : state) {
    console.OnImuSample(time, 0.1, 0.2, 9.8, 0.01, 0.02, 0.03, 0);
    time += 0.001;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImuSampleSwitchesOff);

void BM_OpticalSampleSwitchesOff(benchmark::State& state) {
  CPhotonarchConsole console(Options());
  double time = 1.0;
  int sensor = 0;
  for (auto _ : state) {
    console.OnOpticalSample(sensor, time, 0.000005);
    sensor = (sensor + 1) & 31;
    time += 0.0001;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpticalSampleSwitchesOff);

// One second of four devices at full rate, all on one thread as the polling thread sees them.
// "polling_share" is the part of that second the console's operations take.
void BM_FourDevicesForOneSecond(benchmark::State& state) {
  CPhotonarchConsole console(Options());
  double busy = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int device = 0; device < kDevices; ++device) {
      for (int i = 0; i < kImuPerSecond; ++i) {
        console.OnImuSample(1.0 + i * 0.001, 0.1, 0.2, 9.8, 0.01, 0.02, 0.03, 0);
      }
      for (int i = 0; i < kHitsPerSecond; ++i) {
        console.OnOpticalSample(i & 31, 1.0 + i * 0.0001, 0.000005);
      }
    }
    busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["polling_share"] = busy / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FourDevicesForOneSecond)->Unit(benchmark::kMillisecond);

// A two-base stream: the bases take turns, 120 frames a second of 16 hits each.
constexpr double kFramePeriod = 1.0 / 120;
constexpr int kHitsPerFrame = 16;

std::vector<OpticalFrame> TwoBaseFrames(int count) {
  std::vector<OpticalFrame> frames;
  for (int n = 0; n < count; ++n) {
    OpticalFrame frame;
    frame.serial_number = (n / 2) % 2 == 0 ? 0x1234ABCD : 0x0ACE0002;
    frame.axis = n % 2;
    frame.left_sync_time = 1.0 + n * kFramePeriod;
    frame.right_sync_time = frame.left_sync_time + kFramePeriod;
    frame.sync_width = 0.0001;
    frame.expected_sync_width = 0.0001;
    frame.left_sync_is_real = true;
    frame.right_sync_is_real_as_it_gets = true;
    for (int i = 0; i < kHitsPerFrame; ++i) {
      OpticalSample sample;
      sample.id = i;
      sample.axis = frame.axis;
      sample.time = frame.left_sync_time + 0.002 + i * 0.0001;
      sample.angle = -0.3 + i * 0.04;
      sample.width = 0.000005;
      frame.samples.push_back(sample);
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

// The worker's passes over one simulated second of frames. "times_real_time": simulated
// seconds drained per wall second; at ten or more the source's 16-frame queue, which fills by
// one frame every 8.3 ms, is emptied a frame a pass long before it could overflow.
void BM_WorkerDrainsTwoBases(benchmark::State& state) {
  const std::vector<OpticalFrame> second = TwoBaseFrames(120);
  auto script = std::make_shared<SourceScript>();
  CPhotonarchConsole console(Options());
  PhotonarchConsoleTestPeer peer(&console);
  peer.InstallSource(std::make_unique<ScriptedSource>(
      "bench source", std::make_shared<ScriptedSourceLog>(), script));
  peer.Set(PhotonarchConsoleTestPeer::Switches::On({&PhotonarchConsoleTestPeer::Switches::dump,
                                                    &PhotonarchConsoleTestPeer::Switches::sync,
                                                    &PhotonarchConsoleTestPeer::Switches::sample}));
  const SilencedStdout silenced;
  double busy = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const OpticalFrame& frame : second) script->Frame(frame);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < second.size(); ++i) peer.WorkerPass();
    busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["times_real_time"] = static_cast<double>(state.iterations()) / busy;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(second.size()));
}
BENCHMARK(BM_WorkerDrainsTwoBases)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvan
