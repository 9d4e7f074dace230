/*
 * Produces sensor-level pulses for the scene's flashing bases in a window. Syncs from
 * ScheduleSyncs are merged by start time. PulseWriter then walks them in order, adding flash
 * pulses for each sync and sweep hits when the sync sweeps. Every pulse is appended together with
 * a PulseTruth at the same index. The writer owns one mt19937 seeded from the scene, so the order
 * of calls and views fixes every jitter draw. Pulses and truths are finally reordered together by
 * pulse end.
 */
#include "testing/room/pulse_generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <tuple>

#include "corvanlib/platform/math_constants.h"
#include "testing/room/sync_code.h"
#include "testing/room/sync_schedule.h"

namespace corvan {
namespace room {
namespace {

// Keeps a reference to the scene and a pointer to the stream, so both must outlive it. Its calls
// must follow the stream's sorted sync order to reproduce the same draws.
class PulseWriter {
 public:
  PulseWriter(const RoomScene& scene, PulseStream* stream)
      : scene_(scene),
        stream_(stream),
        rng_(scene.noise.seed),
        latency_(SensorLatencyTicks(scene.device.sensor_type)) {}

  // Draws one flash width per sync and stores it in the sync, so all sensors of that sync share
  // it. Each sensor then gets its own start-jitter draw. Only views of this base with sees_sync
  // produce pulses.
  void AddFlash(int sync_index) {
    SyncTruth& sync = stream_->syncs[sync_index];
    sync.flash_width_ticks = sync.code_width_ticks + Jitter(scene_.noise.sync_width_jitter_ticks);
    const RoomDevice& device = scene_.device;
    for (const SensorView& view : scene_.views) {
      if (view.base != sync.base || !view.sees_sync) continue;
      const int64_t start = sync.start_ticks + Jitter(scene_.noise.sync_start_jitter_ticks);
      PulseTruth truth;
      truth.base = sync.base;
      truth.sync = sync_index;
      truth.sensor = view.sensor;
      truth.axis = sync.axis;
      // Whole-pulse style emits one pulse covering the flash. The other style emits two short
      // pulses, one at the flash's start and one at its end.
      if (device.sync_style == SyncFlashStyle::kWholePulse) {
        truth.kind = PulseKind::kSyncFlash;
        // Sensor latency lengthens the pulse but does not move its start.
        Add({view.sensor, start, sync.flash_width_ticks + latency_}, truth);
      } else {
        truth.kind = PulseKind::kSyncEdge;
        const int64_t width = device.edge_pulse_width_ticks + latency_;
        Add({view.sensor, start, width}, truth);
        // The closing edge sits one flash width after the jittered start.
        Add({view.sensor, start + sync.flash_width_ticks, width}, truth);
      }
    }
  }

  // Each hit is centred on the crossing: width 10 at crossing 5000.3 starts at llround(4995.3) =
  // 4995.
  void AddSweep(int sync_index, int axis) {
    const SyncTruth& sync = stream_->syncs[sync_index];
    const double period = static_cast<double>(scene_.bases[sync.base].period_ticks);
    const int64_t width = scene_.device.sweep_hit_width_ticks;
    for (const SensorView& view : scene_.views) {
      if (view.base != sync.base || !view.hit[axis]) continue;
      const double crossing = static_cast<double>(sync.start_ticks) +
                              view.angle_rad[axis] / kTwoPi * period +
                              static_cast<double>(Jitter(scene_.noise.hit_jitter_ticks));
      const int64_t start = std::llround(crossing - 0.5 * static_cast<double>(width));
      PulseTruth truth;
      truth.kind = PulseKind::kSweepHit;
      truth.base = sync.base;
      truth.sync = sync_index;
      truth.sensor = view.sensor;
      truth.axis = axis;
      truth.angle_rad = view.angle_rad[axis];
      // Latency is added after centring, so it only extends the pulse's tail.
      Add({view.sensor, start, width + latency_}, truth);
    }
  }

 private:
  // A bound of 0 returns without drawing, so zero-jitter settings leave the generator's sequence
  // unchanged.
  int64_t Jitter(int64_t bound) {
    if (bound == 0) return 0;
    return std::uniform_int_distribution<int64_t>(-bound, bound)(rng_);
  }

  // Appends to pulses and truth together, which keeps their indices paired.
  void Add(const SyntheticPulse& pulse, const PulseTruth& truth) {
    stream_->pulses.push_back(pulse);
    stream_->truth.push_back(truth);
  }

  const RoomScene& scene_;
  PulseStream* stream_;
  std::mt19937 rng_;
  int64_t latency_;
};

void SortByEndTime(PulseStream* stream) {
  std::vector<size_t> order(stream->pulses.size());
  std::iota(order.begin(), order.end(), 0);
  const std::vector<SyntheticPulse>& pulses = stream->pulses;
  // Orders by end, then start, then sensor, with the original index making ties deterministic.
  std::sort(order.begin(), order.end(), [&pulses](size_t a, size_t b) {
    const SyntheticPulse& p = pulses[a];
    const SyntheticPulse& q = pulses[b];
    return std::make_tuple(p.end_ticks(), p.start_ticks, p.sensor, a) <
           std::make_tuple(q.end_ticks(), q.start_ticks, q.sensor, b);
  });
  PulseStream sorted;
  // Syncs move over untouched, so truth.sync indices stay valid.
  sorted.syncs = std::move(stream->syncs);
  for (size_t i : order) {
    sorted.pulses.push_back(stream->pulses[i]);
    sorted.truth.push_back(stream->truth[i]);
  }
  *stream = std::move(sorted);
}

}  // namespace

PulseStream GeneratePulses(const RoomScene& scene, int64_t from_ticks, int64_t to_ticks) {
  const std::string problem = CheckScene(scene);
  if (!problem.empty()) {
    std::fprintf(stderr, "GeneratePulses: bad scene:\n%s", problem.c_str());
    std::abort();
  }
  PulseStream stream;
  for (int b = 0; b < static_cast<int>(scene.bases.size()); ++b) {
    // Sync-on-beam bases are left to GenerateChannelEvents.
    if (scene.bases[b].kind == BaseKind::kSyncOnBeam) continue;
    const std::vector<SyncTruth> syncs = ScheduleSyncs(scene, b, from_ticks, to_ticks);
    stream.syncs.insert(stream.syncs.end(), syncs.begin(), syncs.end());
  }
  // Sorted before any pulse is written, because truth.sync stores indices into this list.
  std::stable_sort(
      stream.syncs.begin(), stream.syncs.end(),
      [](const SyncTruth& a, const SyncTruth& b) { return a.start_ticks < b.start_ticks; });

  PulseWriter writer(scene, &stream);
  for (int i = 0; i < static_cast<int>(stream.syncs.size()); ++i) {
    // The flash is added before the sweeps, which fixes the order of jitter draws within a sync.
    writer.AddFlash(i);
    const SyncTruth& sync = stream.syncs[i];
    if (!sync.sweeps) continue;
    // A negative axis means both axes sweep, axis 0 first.
    if (sync.axis >= 0) {
      writer.AddSweep(i, sync.axis);
    } else {
      writer.AddSweep(i, 0);
      writer.AddSweep(i, 1);
    }
  }
  SortByEndTime(&stream);
  return stream;
}

}  // namespace room
}  // namespace corvan
