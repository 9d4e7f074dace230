// The multi-device capture: its capture loop on four simulated devices lit by two bases in
// real time (every sweep of every base must reach the frame lists); BuildObservations on four
// devices' 10 s of frames against the same on one device's (the threads run side by side, so
// four should cost little more than one); and the resident memory of continuous mode over 100
// back-to-back tests against a scripted controller. The last two take frames of the synthetic
// room from sources filled beforehand. The program's own lines go to /dev/null.

#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/silenced_stdout.h"
#include "pxcalib/driver/continuous_mode.h"
#include "pxcalib/driver/multi_capture_session.h"
#include "pxcalib/driver/program_state.h"
#include "pxcalib/driver/tracked_device_selection.h"
#include "pxcalib/solvers/observation_test_support.h"
#include "testing/hidsim/hidsim.h"
#include "testing/peers/scripted_peer.h"
#include "testing/peers/wire_frames.h"
#include "testing/scene/optical_scene.h"
#include "testing/support/fake_photonarch_source.h"
#include "testing/support/temporary_folder.h"

namespace corvan {
namespace {

constexpr uint32_t kBase = 0x1234ABCD;

// Sweeps of a device turning slowly in front of the base: every sweep pair is an observation.
std::vector<OpticalFrame> TurningDevice(double seconds, unsigned seed) {
  const double phase = 0.3 * seed;
  auto pose = [phase](double t) {
    const double s = t - 1.0;
    return room::PoseFromAxisAngle({0.2 * std::sin(0.5 * s + phase), -0.15, 0.3 + 0.2 * s},
                                   {0.3 * std::sin(0.3 * s + phase), 0.05, -2.0 + 0.02 * s});
  };
  observation_test::FrameStream stream(room::KnownBaseCalibration(kBase, 0),
                                       observation_test::DomeSensors(0.1), pose, 1.0, 20e-6,
                                       seed);
  std::vector<OpticalFrame> frames(static_cast<size_t>(seconds / observation_test::kPeriod * 2));
  for (OpticalFrame& frame : frames) frame = stream.Next();
  return frames;
}

std::vector<DeviceConfig> Configs(int devices) {
  std::vector<DeviceConfig> configs;
  for (int i = 0; i < devices; ++i) {
    DeviceConfig config = observation_test::ConfigOf(observation_test::DomeSensors(0.1));
    config.device_serial_number = "PX-100" + std::to_string(i + 1);
    configs.push_back(config);
  }
  return configs;
}

// Holds its frames back through the sync wait, which drops what it polls: the first two frame
// pops after the base's record (the sync pass and the flush after it) find none.
class AfterSyncSource : public FakePhotonarchSource {
 public:
  bool PopBdx(BaseStationInfo* info, BaseDynamicState* dynamic) override {
    const bool popped = FakePhotonarchSource::PopBdx(info, dynamic);
    if (popped) withheld_ = 2;
    return popped;
  }
  bool PopFrame(OpticalFrame* frame) override {
    if (withheld_ > 0) {
      --withheld_;
      return false;
    }
    return FakePhotonarchSource::PopFrame(frame);
  }

 private:
  int withheld_ = 0;
};

// Each source holds the base's record and the device's frames.
PhotonarchSourceFactory Queued(const std::vector<std::vector<OpticalFrame>>* frames) {
  auto next = std::make_shared<size_t>(0);
  return [frames, next](const std::string&, const std::string&, DisambiguationOptions*) {
    auto source = std::make_unique<AfterSyncSource>();
    source->bdx.push_back(observation_test::RecordOf(room::KnownBaseCalibration(kBase, 0)));
    const std::vector<OpticalFrame>& mine = (*frames)[(*next)++ % frames->size()];
    source->frames.assign(mine.begin(), mine.end());
    return std::unique_ptr<IPhotonarchSource>(std::move(source));
  };
}

// A capture object whose frame lists hold `devices` devices' frames, ready to build.
std::unique_ptr<CMultiCaptureSession> Captured(const std::vector<std::vector<OpticalFrame>>& frames,
                                               int devices, const std::string& folder) {
  auto capture =
      std::make_unique<CMultiCaptureSession>(Configs(devices), "auto", Queued(&frames));
  capture->outputDirectory = folder;
  capture->StartAll();
  size_t held = 0;
  do {
    held = 0;
    capture->PollAll();
    for (size_t i = 0; i < capture->deviceCount(); ++i) held += capture->frames(i).size();
  } while (held < static_cast<size_t>(devices) * frames.front().size());
  return capture;
}

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

struct Spent {
  double wall = 0;
  double cpu = 0;  // every thread of the process
};

void Time(const std::function<bool()>& call, Spent* spent, bool* ok) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu = ProcessCpuSeconds();
  *ok = call() && *ok;
  spent->cpu += ProcessCpuSeconds() - cpu;
  spent->wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wall time of one device's BuildObservations and of four devices', in one run; the ratio is
// what a fourth of the solve threads' parallelism buys.
void BM_BuildObservationsFourAgainstOne(benchmark::State& state) {
  ResetProgramState();
  std::vector<std::vector<OpticalFrame>> frames;
  for (unsigned i = 0; i < 4; ++i) frames.push_back(TurningDevice(10.0, i + 1));
  TemporaryFolder folder("multi_capture_bench");
  auto one = Captured(frames, 1, folder.path());
  auto four = Captured(frames, 4, folder.path());
  Spent oneSpent;
  Spent fourSpent;
  bool ok = true;
  for (auto _ : state) {
    SilencedStdout silenced;
    Time([&] { return one->BuildObservations(); }, &oneSpent, &ok);
    Time([&] { return four->BuildObservations(); }, &fourSpent, &ok);
  }
  if (!ok) state.SkipWithError("BuildObservations failed");
  const double n = static_cast<double>(state.iterations());
  state.counters["one_device_s"] = oneSpent.wall / n;
  state.counters["four_devices_s"] = fourSpent.wall / n;
  state.counters["four/one"] = fourSpent.wall / oneSpent.wall;
  // Processor time over wall time: how many of the four threads ran at once.
  state.counters["four_parallelism"] = fourSpent.cpu / fourSpent.wall;
  state.counters["one_parallelism"] = oneSpent.cpu / oneSpent.wall;
  state.counters["four/one_cpu"] = fourSpent.cpu / oneSpent.cpu;
  state.counters["frames/device"] = static_cast<double>(frames.front().size());
}
BENCHMARK(BM_BuildObservationsFourAgainstOne)->Unit(benchmark::kMillisecond)->UseRealTime();

// Frames a device's list lacks, per base and axis: gaps between consecutive sweeps of one axis
// of one base longer than its usual spacing. Before a base is identified its frames are dropped by design; the
// count starts at its first identified frame.
int MissingFrames(const std::vector<OpticalFrame>& frames, int* kept) {
  std::map<std::pair<uint32_t, int32_t>, std::vector<double>> syncs;
  for (const OpticalFrame& frame : frames) {
    syncs[{frame.serial_number, frame.axis}].push_back(frame.left_sync_time);
  }
  int missing = 0;
  *kept = 0;
  for (auto& [sweep, times] : syncs) {
    std::sort(times.begin(), times.end());
    *kept += static_cast<int>(times.size());
    if (times.size() < 3) continue;
    std::vector<double> gaps;
    for (size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    std::vector<double> sorted = gaps;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double usual = sorted[sorted.size() / 2];
    for (double gap : gaps) {
      if (gap > 1.5 * usual) missing += static_cast<int>(std::lround(gap / usual)) - 1;
    }
  }
  return missing;
}

// Polls until every device's frames come from both bases (each decoded), at most 30 s.
bool BothBasesIdentified(CMultiCaptureSession* capture) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < limit) {
    capture->PollAll();
    bool all = true;
    for (size_t i = 0; i < capture->deviceCount(); ++i) {
      std::map<uint32_t, int> bases;
      for (const OpticalFrame& frame : capture->frames(i)) ++bases[frame.serial_number];
      all = all && bases.size() == 2;
    }
    if (all) return true;
  }
  return false;
}

scene::SceneSetup FourDevicesTwoBases() {
  scene::SceneSetup setup;
  setup.bases.push_back(scene::TwoRotorSceneBase(
      kBase, scene::BaseLookingAt({-1.5, 2.2, 2.0}, {0, 1, 0})));
  setup.bases.push_back(scene::TwoRotorSceneBase(
      0x0ACE0002, scene::BaseLookingAt({1.5, 2.2, 2.0}, {0, 1, 0})));
  for (int i = 0; i < 4; ++i) {
    scene::SceneDevice device;
    device.serial = "PX-100" + std::to_string(i + 1);
    device.sensor_type = 0;
    device.sensors = room::SensorsOnSphere(32, 0.06);
    device.trajectory =
        scene::Trajectory::Static(room::PoseFromAxisAngle({0, 0, 0}, {0.3 * i - 0.45, 1.0, 0}));
    setup.devices.push_back(device);
  }
  return setup;
}

// Three seconds of the capture loop (PollAll without a pause, as the capture runs it) once the
// sources run; the share of one core it took, and the frames it kept against those the
// bases swept.
void BM_CaptureLoopFourDevicesTwoBases(benchmark::State& state) {
  ResetProgramState();
  hidsim::Reset();
  scene::OpticalScene scene(FourDevicesTwoBases());
  scene.Install();
  std::vector<DeviceConfig> configs;
  {
    SilencedStdout silenced;
    EnumerateTrackedDevices(&configs, nullptr);
  }
  if (configs.size() != 4) {
    state.SkipWithError("the four simulated devices were not found");
    return;
  }
  int kept = 0;
  int missing = 0;
  Spent spent;
  for (auto _ : state) {
    CMultiCaptureSession capture(configs, "auto");
    SilencedStdout silenced;
    bool ok = true;
    state.PauseTiming();
    if (!capture.StartAll() || !BothBasesIdentified(&capture)) {
      state.SkipWithError("the sources did not start or found no two bases");
      break;
    }
    capture.StartAll();  // empties the frame lists; the sources run on
    state.ResumeTiming();
    Time(
        [&] {
          const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
          while (std::chrono::steady_clock::now() < end) capture.PollAll();
          return capture.StopAll();
        },
        &spent, &ok);
    for (size_t i = 0; i < capture.deviceCount(); ++i) {
      int device = 0;
      missing += MissingFrames(capture.frames(i), &device);
      kept += device;
    }
  }
  hidsim::Reset();
  state.counters["frames_kept"] = kept;
  state.counters["frames_missing"] = missing;
  state.counters["kept/swept"] = static_cast<double>(kept) / (kept + missing);
  state.counters["loop_cores"] = spent.cpu / spent.wall;
}
BENCHMARK(BM_CaptureLoopFourDevicesTwoBases)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

double ResidentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  double size = 0;
  double resident = 0;
  statm >> size >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Continuous mode through 100 tests, one connection each (new test, ready, motion done,
// complete, results written), then the leave message; resident memory after the 10th and the
// 100th test.
void BM_ContinuousModeResidentMemory(benchmark::State& state) {
  ResetProgramState();
  const std::vector<std::vector<OpticalFrame>> frames = {TurningDevice(0.5, 1),
                                                         TurningDevice(0.5, 2)};
  TemporaryFolder folder("multi_capture_bench");
  double at10 = 0;
  double at100 = 0;
  std::string failure;
  for (auto _ : state) {
    auto first = std::make_unique<peers::ScriptedPeer>(0, peers::Framing::kRemoteControl);
    ContinuousModeLimits limits;
    limits.port = first->port();
    limits.connectRetrySeconds = 0.005;
    std::thread controller([&, peer = std::move(first)]() mutable {
      for (int test = 1; test <= 101; ++test) {
        if (!peer) peer = std::make_unique<peers::ScriptedPeer>(limits.port,
                                                                peers::Framing::kRemoteControl);
        peers::PeerScript script;
        if (test <= 100) {
          script.Send(peers::RemoteControlBody(103, {folder.path(), "none"}))
              .Expect(peers::RemoteControlBody(2))
              .Send(peers::RemoteControlBody(104), 20)
              .Expect(peers::RemoteControlBody(3))
              .Expect(peers::RemoteControlBody(4))
              .ExpectClose();
        } else {
          script.Send(peers::RemoteControlBody(101)).ExpectClose();
        }
        peer->Start(script);
        const peers::PeerResult result = peer->Finish(30000);
        if (!result.passed && failure.empty()) {
          failure = "test " + std::to_string(test) + ": " + result.failure;
        }
        peer.reset();
        if (test == 10) at10 = ResidentMegabytes();
        if (test == 100) at100 = ResidentMegabytes();
      }
    });
    {
      SilencedStdout silenced;
      RunContinuousMulticapture(Configs(2), "auto", limits, Queued(&frames));
    }
    controller.join();
  }
  if (!failure.empty()) state.SkipWithError(failure.c_str());
  state.counters["rss_test10_MB"] = at10;
  state.counters["rss_test100_MB"] = at100;
  state.counters["growth_MB"] = at100 - at10;
}
BENCHMARK(BM_ContinuousModeResidentMemory)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace corvan
