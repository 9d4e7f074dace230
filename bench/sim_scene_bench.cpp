// The simulator's own cost of one simulated second of an optical scene: four tracked devices
// (three wired, one through a receiver), 32 sensors each, moving in a room lit by two
// two-rotor bases. The scene streams in real time, so the alternative to compare with is the
// second itself: `of_real_time` is the fraction of one core that the scene needs.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/hidsim/hidsim.h"
#include "testing/scene/optical_scene.h"

namespace {

using corvan::room::PoseFromAxisAngle;
using namespace corvan::scene;

SceneSetup FourDevicesTwoBases() {
  SceneSetup setup;
  setup.bases.push_back(TwoRotorSceneBase(0x1234ABCD, BaseLookingAt({-1.5, 2.2, 2.0}, {0, 1, 0})));
  setup.bases.push_back(TwoRotorSceneBase(0x0ACE0002, BaseLookingAt({1.5, 2.2, 2.0}, {0, 1, 0})));
  setup.noise.angle_sigma_rad = 5e-5;
  setup.noise.sync_width_jitter_ticks = 20;
  for (int i = 0; i < 4; ++i) {
    SceneDevice device;
    device.serial = "PX-100" + std::to_string(i + 1);
    device.sensors = corvan::room::SensorsOnSphere(32, 0.06);
    device.trajectory =
        Trajectory({{0.0, PoseFromAxisAngle({0, 0, 0}, {0.3 * i - 0.45, 1.0, 0}), false},
                    {10.0, PoseFromAxisAngle({0.5, 1.0, 0.2}, {0.3 * i - 0.45, 1.2, 0.3}), false}});
    if (i == 3) {
      device.link = Link::kReceiver;
      device.linked_serial = 0x2B0C0004;
    }
    setup.devices.push_back(device);
  }
  return setup;
}

void BM_SceneSecond(benchmark::State& state) {
  hidsim::Reset();
  OpticalScene scene(FourDevicesTwoBases());
  scene.Install();
  struct Polled {
    std::shared_ptr<hidsim::SimDevice> model;
    int interfaces;
  };
  std::vector<Polled> polled;
  for (const SceneDevice& device : scene.setup().devices) {
    auto model = scene.SimulatorModel(device.Name());
    polled.push_back({model, static_cast<int>(model->Interfaces().size())});
  }
  double now = hidsim::Now();
  size_t reports_made = 0;
  std::vector<hidsim::Bytes> reports;
  for (auto _ : state) {
    // One simulated second, every interface read once a millisecond as the polling thread does.
    for (int ms = 0; ms < 1000; ++ms) {
      now += 0.001;
      for (const Polled& p : polled) {
        for (int iface = 0; iface < p.interfaces; ++iface) {
          reports.clear();
          p.model->PollInput(iface, now, &reports);
          reports_made += reports.size();
        }
      }
    }
  }
  state.counters["reports_per_sim_second"] =
      benchmark::Counter(static_cast<double>(reports_made) / state.iterations());
  state.counters["of_real_time"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  hidsim::Reset();
}
BENCHMARK(BM_SceneSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
