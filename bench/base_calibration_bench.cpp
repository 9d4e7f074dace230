// The base-station calibration solve (CPhotonarchObservations::CalibrateBasestation) with the
// solver options of the calibration program, on captures of 50 to 400 observations of about
// 24 hits each, for a two-rotor and a single-rotor base. Only the solve is timed: each pass
// starts from a fresh copy of the capture (poses from pose solves with a zero calibration,
// the calibration itself from zero). The solver's progress lines go to /dev/null.
//
// Counters: us/observation (time per observation, flat when the cost is linear in the
// captures' size) and hits/observation.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/silenced_stdout.h"
#include "pxcalib/solvers/base_config_file.h"
#include "pxcalib/solvers/observation_test_support.h"
#include "pxcalib/solvers/photonarch_observations.h"
#include "testing/room/sensor_sweeps.h"
#include "testing/room/sweep_model.h"

namespace corvan {
namespace {

constexpr uint32_t kSerial = 0x0BA5E004u;
constexpr double kNoise = 20e-6;  // radians
constexpr size_t kHits = 24;

// 40 sensors on a cap of a 10 cm sphere, normals within 50 degrees of +z: about 24 face the
// base at a time.
std::vector<room::RoomSensor> CapSensors() {
  constexpr double kPi = 3.141592653589793;
  std::vector<room::RoomSensor> sensors;
  for (int i = 0; i < 40; ++i) {
    const double polar = 0.87 * std::sqrt((i + 0.5) / 40.0);
    const double azimuth = kPi * (3.0 - std::sqrt(5.0)) * i;
    room::RoomSensor s;
    s.id = static_cast<uint32_t>(i);
    s.normal = {std::sin(polar) * std::cos(azimuth), std::sin(polar) * std::sin(azimuth),
                std::cos(polar)};
    for (int k = 0; k < 3; ++k) {
      s.normal[k] = static_cast<float>(s.normal[k]);
      s.position[k] = static_cast<float>(0.1 * s.normal[k]);
    }
    sensors.push_back(s);
  }
  return sensors;
}

// A capture in front of an uncalibrated base, as the program's first capture of a new base.
CPhotonarchObservations Capture(uint8_t modelId, int count) {
  const std::vector<room::RoomSensor> sensors = CapSensors();
  const room::RoomBaseCalibration truth = room::KnownBaseCalibration(kSerial, modelId);
  CPhotonarchObservations store(observation_test::ConfigOf(sensors));
  BaseStationInfo uncalibrated = observation_test::RecordOf(truth);
  uncalibrated.baseCalibration.assign(BaseStationInfo::kValueCount, 0.0);
  store.SetBaseConfig(uncalibrated);
  observation_test::CaptureInFrontOfBase(&store, truth, sensors, count, kNoise, kHits, kHits);
  return store;
}

void Solve(benchmark::State& state, uint8_t modelId) {
  const int count = static_cast<int>(state.range(0));
  const CPhotonarchObservations capture = Capture(modelId, count);
  for (auto _ : state) {
    state.PauseTiming();
    CPhotonarchObservations store = capture;
    state.ResumeTiming();
    bool solved;
    {
      SilencedStdout silence;
      solved = store.CalibrateBasestation(nullptr);
    }
    if (!solved) state.SkipWithError("the calibration did not converge");
  }
  state.counters["us/observation"] = benchmark::Counter(
      count * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["hits/observation"] = static_cast<double>(kHits);
}

void BM_BaseCalibrationTwoRotor(benchmark::State& state) { Solve(state, 0); }
void BM_BaseCalibrationSingleRotor(benchmark::State& state) { Solve(state, 7); }

void ObservationCounts(benchmark::internal::Benchmark* benchmark) {
  for (int count : {50, 100, 200, 400}) benchmark->Arg(count);
  benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_BaseCalibrationTwoRotor)->Apply(ObservationCounts);
BENCHMARK(BM_BaseCalibrationSingleRotor)->Apply(ObservationCounts);

// What "/basecal" does after its capture: the solve of the 200 observations of the demo scene
// (a capture of scripts/demo.sh) and the write of the solved base configuration.
void BM_BaseCalSolveAndWriteDemoCapture(benchmark::State& state) {
  const std::unique_ptr<CPhotonarchObservations> loaded =
      CPhotonarchObservations::LoadFromFile(DEMO_OBSERVATIONS);
  char folder[] = "/tmp/base_calibration_bench_XXXXXX";
  if (!loaded || mkdtemp(folder) == nullptr) {
    state.SkipWithError("cannot read the demo capture");
    return;
  }
  const std::string path = std::string(folder) + "/auto_base.json";
  for (auto _ : state) {
    state.PauseTiming();
    CPhotonarchObservations store = *loaded;
    state.ResumeTiming();
    bool done;
    {
      SilencedStdout silence;
      BaseStationInfo solved;
      done = store.CalibrateBasestation(&solved) && WriteBaseConfigToFile(path, solved);
    }
    if (!done) state.SkipWithError("the solve or the write failed");
  }
  state.counters["observations"] = static_cast<double>(loaded->GetObservationCount());
  std::remove(path.c_str());
  rmdir(folder);
}
BENCHMARK(BM_BaseCalSolveAndWriteDemoCapture)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvan
