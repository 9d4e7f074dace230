// The library's whole live path for a room of tracked devices: 32 devices, each seen by the two
// bases of a TDM pair, at a wired device's full report rate (1,000 IMU reports a second, and
// the optical reports their pulses fill, seven pulses each). The reports go through the report
// threads' decoders into one sync-detect source per device (TDM strategy, base identification);
// every frame of an identified base whose calibration has arrived takes the device console's
// pose path: the base's sync history, then one static pose solve per base per frame.
//
// The streams come from the synthetic room (testing/room), encoded into reports by the
// simulator's encoders and fed in-process, as the polling thread would hand them over. One
// iteration is one simulated second of all 32 devices, so its CPU time in seconds is the share
// of one core the path takes. Three runs time the decoding side (report decoding, the source,
// disambiguation, popping frames, BDX records and IMU samples), the pose side (histories and
// solves) and both; the table at the end gives each as a share of one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvanlib/config/base_dynamic_state.h"
#include "corvanlib/config/sensor_model.h"
#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/device_clock.h"
#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/optical_thread.h"
#include "corvanlib/platform/message_sink.h"
#include "corvanlib/pose/photonarch_pose_solver.h"
#include "corvanlib/pose/sensor_sample_filter.h"
#include "corvanlib/pose/sync_history.h"
#include "corvanlib/sync/disambiguation_mode.h"
#include "corvanlib/sources/sync_detect_source.h"
#include "testing/config/room_records.h"
#include "testing/hidsim/hidsim.h"
#include "testing/hidsim/imu_reports.h"
#include "testing/hidsim/pulse_reports.h"
#include "testing/hidsim/tracked_device.h"
#include "testing/room/bdx_frame_encoder.h"
#include "testing/room/bdx_payload_builder.h"
#include "testing/room/pulse_generator.h"
#include "testing/room/room_pose.h"
#include "testing/room/sensor_sweeps.h"
#include "testing/room/sweep_model.h"

namespace corvan {
namespace {

constexpr int kDevices = 32;
// Long enough for both bases' BDX frames to arrive and identification to settle.
constexpr int kWarmUpSeconds = 12;
constexpr int kMeasuredSeconds = 8;
constexpr int64_t kStart = room::kEarliestStreamTicks;
constexpr int64_t kSecond = room::kTicksPerSecond;
constexpr int64_t kImuPeriodTicks = kSecond / 1000;
constexpr std::array<uint32_t, 2> kBaseSerials = {0x0B45E001u, 0x0B45E002u};  // master, slave
constexpr uint8_t kTwoRotorModelId = 5;
constexpr double kConsoleSigma = 0.002;

// --- The room and its report streams -----------------------------------------------------

// A base's BDX payload, with a two-rotor calibration of a real base's size.
room::BdxPayloadFields PayloadOf(uint32_t serial) {
  room::RoomBaseCalibration known = room::KnownBaseCalibration(serial, kTwoRotorModelId);
  room::BdxPayloadFields fields;
  fields.version = 6;
  fields.serialNumber = serial;
  fields.modelId = kTwoRotorModelId;
  for (int axis = 0; axis < 2; ++axis) {
    room::BdxAxisCalibration& a = fields.axes[axis];
    a.tilt = static_cast<float>(known.value(axis, room::kTilt));
    a.phase = static_cast<float>(known.value(axis, room::kPhase));
    a.curve = static_cast<float>(known.value(axis, room::kCurve));
    a.harmonicPhase = static_cast<float>(known.value(axis, room::kHarmonicPhase));
    a.harmonicMagnitude = static_cast<float>(known.value(axis, room::kHarmonicMagnitude));
  }
  return fields;
}

// Where device `d` is seen from base `b`: a grid of places 2 to 3.4 m ahead, turned a little.
room::RoomPose TruthOf(int d, int b) {
  const double x = -0.9 + 0.6 * (d % 4) + 0.2 * b;
  const double y = -0.6 + 0.4 * ((d / 4) % 4) - 0.1 * b;
  const double z = -2.0 - 0.7 * (d / 16) - 0.4 * b;
  return room::PoseFromAxisAngle({0.1 * std::sin(d + b), 0.15 * std::cos(d), 0.05 * b}, {x, y, z});
}

// One report as the polling thread hands it over.
struct Report {
  double host_seconds = 0.0;
  bool optical = false;
  hidsim::Bytes bytes;
};
using ReportSecond = std::vector<Report>;  // in time order

// One device's scene and its report stream, made a simulated second at a time.
class RoomStream {
 public:
  RoomStream(int d, const std::vector<room::RoomSensor>& sensors);

  // The reports of the next simulated second, in time order.
  ReportSecond Next();

  std::array<room::RoomPose, 2> truth;  // the device seen from each base

 private:
  room::RoomScene scene_;
  int64_t next_second_ticks_ = kStart;
  std::vector<room::SyntheticPulse> pending_;  // ended, not yet sent
  hidsim::ImuRing ring_{};
  int64_t imu_sample_ = 0;
};

// Packs pulses, in order of their end, seven to a report 0x21, sent as the seventh ends. The
// pulses that do not fill a report wait in *pending for the next call.
void PackPulses(std::vector<room::SyntheticPulse>* pending, int64_t until_ticks,
                ReportSecond* out) {
  std::sort(pending->begin(), pending->end(), [](const auto& a, const auto& b) {
    return a.end_ticks() != b.end_ticks()   ? a.end_ticks() < b.end_ticks()
           : a.start_ticks != b.start_ticks ? a.start_ticks < b.start_ticks
                                            : a.sensor < b.sensor;
  });
  size_t used = 0;
  while (used + hidsim::kPulsesPerReport21 <= pending->size() &&
         (*pending)[used + hidsim::kPulsesPerReport21 - 1].end_ticks() < until_ticks) {
    std::vector<hidsim::Pulse> pulses;
    for (size_t i = 0; i < hidsim::kPulsesPerReport21; ++i) {
      const room::SyntheticPulse& p = (*pending)[used + i];
      pulses.push_back({static_cast<uint8_t>(p.sensor), static_cast<uint32_t>(p.start_ticks),
                        static_cast<uint16_t>(p.width_ticks)});
    }
    used += hidsim::kPulsesPerReport21;
    out->push_back({room::TicksToSeconds((*pending)[used - 1].end_ticks()), true,
                    hidsim::EncodePulseReport21(pulses)});
  }
  pending->erase(pending->begin(), pending->begin() + static_cast<std::ptrdiff_t>(used));
}

// Report 0x20 carrying IMU sample `n` (and the two before it), sent at its tick.
Report ImuReport(int64_t n, hidsim::ImuRing* ring) {
  hidsim::RawImuSample& slot = (*ring)[n % 3];
  slot.accel = {10, 20, 4000};
  slot.gyro = {1, -2, 3};
  slot.tick = static_cast<uint32_t>(kStart + n * kImuPeriodTicks);
  return {room::TicksToSeconds(kStart + n * kImuPeriodTicks), false,
          hidsim::EncodeImuReport20(*ring)};
}

RoomStream::RoomStream(int d, const std::vector<room::RoomSensor>& sensors) {
  const std::array<room::RoomBaseStation, 2> pair =
      room::TdmBasePair(kStart, room::kTdmSlaveOffsetTicks);
  for (int b = 0; b < 2; ++b) {
    const room::BdxPayloadFields fields = PayloadOf(kBaseSerials[b]);
    room::RoomBaseStation base = pair[b];
    base.bdx_bits = room::EncodeBdxFrame(room::BuildBdxPayload(fields));
    base.bdx_first_position = 37 * b + 3 * d;
    scene_.bases.push_back(base);
    // The angles come from the calibration the base sends, so that the poses solved from it
    // can be held against the truth.
    room::RoomBaseCalibration sent;
    sent.serialNumber = kBaseSerials[b];
    sent.modelId = kTwoRotorModelId;
    sent.baseCalibration = room::CarriedCalibration(fields);
    truth[b] = TruthOf(d, b);
    for (const room::SensorView& view :
         room::ViewsFromSweeps(b, room::VisibleSweeps(sent, truth[b], sensors))) {
      scene_.views.push_back(view);
    }
  }
  scene_.noise = {static_cast<uint32_t>(d + 1), 2, 20, 3};  // seed, sync start, width, hit
}

ReportSecond RoomStream::Next() {
  const int64_t from = next_second_ticks_;
  const int64_t to = from + kSecond;
  next_second_ticks_ = to;
  // Syncs starting in [from, to); hits of their sweeps may end later and wait in pending_.
  const room::PulseStream stream = room::GeneratePulses(scene_, from, to);
  pending_.insert(pending_.end(), stream.pulses.begin(), stream.pulses.end());
  ReportSecond second;
  PackPulses(&pending_, to, &second);
  for (; kStart + imu_sample_ * kImuPeriodTicks < to; ++imu_sample_) {
    second.push_back(ImuReport(imu_sample_, &ring_));
  }
  std::stable_sort(second.begin(), second.end(), [](const Report& a, const Report& b) {
    return a.host_seconds < b.host_seconds;
  });
  return second;
}

std::string SerialOf(int d) {
  char text[16];
  std::snprintf(text, sizeof text, "PXB-%04d", d);
  return text;
}

// --- The live path ------------------------------------------------------------------------

// The sync-detect source with the real TDM strategy, told the room's sensor type (0, no
// latency) as a device would tell it. Its name is not the simulated device's serial, so the
// registry connects it to nothing: its input comes from the report threads below.
class RoomSource : public CSwSyncDetectSource {
 public:
  explicit RoomSource(const std::string& name)
      : CSwSyncDetectSource(name, kDisambiguationTdm, DisambiguationOptions()) {}

 protected:
  IDisambiguator* NewDisambiguator(int32_t mode, const DisambiguationOptions& options,
                                   uint32_t) override {
    return CreateDisambiguator(mode, &options, 0);
  }
};

// One device: its report threads, its source, and the console's per-base pose state.
class LiveDevice {
 public:
  LiveDevice(int d, const CSensorModel* model)
      : serial_(SerialOf(d)),
        imu_(&clock_, serial_.c_str(), 1, 0, 0),
        optical_(&clock_, serial_.c_str(), 2, 0, 0),
        source_("ROOM-" + serial_),
        model_(model) {
    imu_.SetCallback(&source_, &source_);
    imu_.AddImuCallback(&source_, &source_);
    optical_.callback.Set(&source_, &source_);
    solver_.model = model;
    solver_.sigma = kConsoleSigma;
  }
  ~LiveDevice() {
    source_.Stop();
    imu_.device.Close();
  }

  bool Open() {
    source_.Start();
    return imu_.device.Open(true);
  }

  // Decoding side: the next simulated second's reports, handed over in polling passes.
  void StartSecond(ReportSecond reports) {
    reports_ = std::move(reports);
    next_report_ = 0;
  }

  // One polling pass: the reports sent before `until` (device seconds), then the output
  // drained as the program's thread, woken by the pass, would drain it. Keeps the frames for
  // the pose side.
  void Pass(double until) {
    for (; next_report_ < reports_.size() && reports_[next_report_].host_seconds < until;
         ++next_report_) {
      const Report& r = reports_[next_report_];
      CPhotonarchThreadBase& thread =
          r.optical ? static_cast<CPhotonarchThreadBase&>(optical_) : imu_;
      thread.OnReport(r.bytes.data(), static_cast<int32_t>(r.bytes.size()), r.host_seconds, true);
    }
    Drain();
  }

  // Pose side: the device console's path for each frame kept.
  void SolveFrames() {
    for (const OpticalFrame& frame : frames_) OnFrame(frame);
    frames_.clear();
  }

  int solves = 0;
  int frames = 0;
  std::map<uint32_t, PoseResult> last_pose;  // by base serial

 private:
  void Drain() {
    ImuSampleRecord sample;
    while (source_.PopImuSample(&sample)) {
    }
    BaseStationInfo info;
    BaseDynamicState dynamic;
    while (source_.PopBdx(&info, &dynamic)) bases_[info.serialNumber] = info;
    std::string line;
    while (source_.PopMessage(&line)) {
    }
    OpticalFrame frame;
    while (source_.PopFrame(&frame)) frames_.push_back(std::move(frame));
  }

  void OnFrame(const OpticalFrame& frame) {
    ++frames;
    if (!frame.left_sync_is_real || !frame.right_sync_is_real_as_it_gets ||
        frame.high_frame_jitter) {
      return;
    }
    const auto base = bases_.find(frame.serial_number);
    if (frame.serial_number == 0 || base == bases_.end()) return;
    OpticalFrame kept = frame;
    kept.samples.clear();
    FilterSensorSamples(model_, frame.samples, &kept.samples);
    SyncHistory& history = histories_[frame.serial_number];
    history.AddFrame(kept);
    if (!history.GetSamples(-1, &early_, &late_)) return;
    solver_.base = &base->second;
    PoseResult pose;
    ++solves;
    if (solver_.Solve(late_, &pose)) last_pose[frame.serial_number] = pose;
  }

  const std::string serial_;
  DeviceClock clock_;
  CPhotonarchIMUThread imu_;
  CPhotonarchOpticalThread optical_;
  RoomSource source_;
  const CSensorModel* model_;
  ReportSecond reports_;
  size_t next_report_ = 0;
  std::vector<OpticalFrame> frames_;
  std::map<uint32_t, BaseStationInfo> bases_;
  std::map<uint32_t, SyncHistory> histories_;
  std::vector<OpticalSample> early_;
  std::vector<OpticalSample> late_;
  CPhotonarchPoseSolver solver_;
};

// The simulated devices behind the IMU threads, which fetch their range modes at open.
struct SimulatedDevices {
  SimulatedDevices() {
    MessageSink_SetListener(0, [](const char*) {});  // the library's device lines stay quiet
    hidsim::Reset();
    for (int d = 0; d < kDevices; ++d) {
      hidsim::TrackedDeviceOptions options;
      options.serial = SerialOf(d);
      options.imu_rate_hz = 0.0;
      hidsim::AddDevice(std::make_shared<hidsim::TrackedDevice>(options));
    }
    AttachedHid_Refresh(false);
  }
  ~SimulatedDevices() {
    MessageSink_SetListener(0, nullptr);
    hidsim::Reset();
  }
};

enum Stage { kDecoding = 0, kPoses = 1, kWhole = 2 };

// One simulated second of every device: the next second's reports are made first (untimed),
// then handed over in 1 ms polling passes, then the frames go through the pose path.
struct LiveRoom {
  LiveRoom(const std::vector<room::RoomSensor>& sensors, const CSensorModel* model) {
    for (int d = 0; d < kDevices; ++d) {
      streams.push_back(std::make_unique<RoomStream>(d, sensors));
      devices.push_back(std::make_unique<LiveDevice>(d, model));
    }
  }

  void MakeNextSecond() {
    for (int d = 0; d < kDevices; ++d) devices[d]->StartSecond(streams[d]->Next());
  }
  void Decode() {
    constexpr int kPasses = 1000;
    const double start = room::TicksToSeconds(kStart + second * kSecond);
    for (int pass = 1; pass <= kPasses; ++pass) {
      for (const auto& device : devices) device->Pass(start + pass * (1.0 / kPasses));
    }
    ++second;
  }
  void SolvePoses() {
    for (const auto& device : devices) device->SolveFrames();
  }

  std::vector<std::unique_ptr<RoomStream>> streams;
  std::vector<std::unique_ptr<LiveDevice>> devices;
  int second = 0;
};

void BM_LivePath(benchmark::State& state) {
  const Stage stage = static_cast<Stage>(state.range(0));
  SimulatedDevices simulated;
  const std::vector<room::RoomSensor> sensors = room_records::DomeSensors();
  const CSensorModel model(room_records::SensorBlockOf(sensors), CSensorModel::kIdentity);
  LiveRoom room(sensors, &model);
  for (const auto& device : room.devices) {
    if (!device->Open()) {
      state.SkipWithError("a simulated device did not open");
      return;
    }
  }
  for (int s = 0; s < kWarmUpSeconds; ++s) {
    room.MakeNextSecond();
    room.Decode();
    room.SolvePoses();
  }
  for (const auto& device : room.devices) {
    if (device->last_pose.size() != 2) {
      state.SkipWithError("the bases were not identified and solved within the warm-up");
      return;
    }
    device->solves = 0;
    device->frames = 0;
  }

  for (auto _ : state) {
    state.PauseTiming();
    room.MakeNextSecond();
    if (stage != kPoses) state.ResumeTiming();
    room.Decode();
    if (stage == kPoses) state.ResumeTiming();
    if (stage == kDecoding) state.PauseTiming();
    room.SolvePoses();
    if (stage == kDecoding) state.ResumeTiming();
  }

  // Checked outside the timed loop: every device's last poses against the room's truth.
  double worst_mm = 0.0;
  int frames = 0;
  int solves = 0;
  for (int d = 0; d < kDevices; ++d) {
    const LiveDevice& device = *room.devices[d];
    frames += device.frames;
    solves += device.solves;
    for (int b = 0; b < 2; ++b) {
      const PoseResult& p = device.last_pose.at(kBaseSerials[b]);
      const room::RoomPose solved =
          room::FromPoseResultOrder({p.qx, p.qy, p.qz, p.qw, p.tx, p.ty, p.tz});
      worst_mm = std::max(worst_mm, room::PositionErrorMm(solved, room.streams[d]->truth[b]));
    }
  }
  const double seconds = static_cast<double>(state.iterations());
  state.counters["frames_per_s"] = frames / seconds;
  state.counters["solves_per_s"] = solves / seconds;
  state.counters["worst_pose_mm"] = worst_mm;
}
BENCHMARK(BM_LivePath)
    ->ArgName("stage")
    ->Arg(kDecoding)
    ->Arg(kPoses)
    ->Arg(kWhole)
    ->Iterations(kMeasuredSeconds)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

// The console's report, then each stage's median CPU time as a share of one core.
class ShareReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      Row& row = rows_[run.run_name.args];
      row.core_share = run.GetAdjustedCPUTime() / 1000.0;  // ms per simulated second
      row.solves_per_s = run.counters.at("solves_per_s");
      row.frames_per_s = run.counters.at("frames_per_s");
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    static const char* const kNames[] = {"decoding and disambiguation", "pose histories and solves",
                                         "whole live path"};
    std::printf("\n%d devices, two bases each        share of one core   frames/s   solves/s\n",
                kDevices);
    for (const auto& [args, row] : rows_) {
      const int stage = std::stoi(args.substr(args.find(':') + 1));
      std::printf("%-32s %16.1f %%  %9.0f  %9.0f\n", kNames[stage], 100 * row.core_share,
                  row.frames_per_s, row.solves_per_s);
    }
  }

 private:
  struct Row {
    double core_share = 0;
    double frames_per_s = 0;
    double solves_per_s = 0;
  };
  std::map<std::string, Row> rows_;
};

}  // namespace
}  // namespace corvan

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  corvan::ShareReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
