/*
 * Produces the receiver's event stream for sync-on-beam bases. Syncs for each such base come from
 * ScheduleSyncs and are merged in start order. Each sync then yields one sync event plus one hit
 * per matching sensor view and axis, and every event is paired with a PulseTruth at the same
 * index. One mt19937 seeded from the scene draws all jitter in loop order (sync, axis, view), so a
 * scene and window always give the same stream. Events and truths are finally reordered together
 * by time.
 */
#include "testing/room/channel_event_generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <tuple>

#include "corvanlib/platform/math_constants.h"
#include "testing/room/sync_schedule.h"

namespace corvan {
namespace room {
namespace {

// Sorts an index permutation instead of the events, so events and truths can be moved in step.
// Ties on time put syncs first, because false sorts before true. Channel and sensor come next, and
// the original index decides any remaining tie.
void SortByTime(ChannelEventStream* stream) {
  std::vector<size_t> order(stream->events.size());
  std::iota(order.begin(), order.end(), 0);
  const std::vector<ChannelEvent>& events = stream->events;
  const auto key = [&events](size_t i) {
    const ChannelEvent& e = events[i];
    return std::make_tuple(e.ticks, e.half_tick, e.kind != ChannelEvent::Kind::kSync, e.channel,
                           e.sensor, i);
  };
  std::sort(order.begin(), order.end(), [&key](size_t a, size_t b) { return key(a) < key(b); });
  ChannelEventStream sorted;
  // Syncs move over untouched, so each truth's sync index still points at its sync.
  sorted.syncs = std::move(stream->syncs);
  for (size_t i : order) {
    sorted.events.push_back(stream->events[i]);
    sorted.truth.push_back(stream->truth[i]);
  }
  *stream = std::move(sorted);
}

}  // namespace

ChannelEventStream GenerateChannelEvents(const RoomScene& scene, int64_t from_ticks,
                                         int64_t to_ticks) {
  const std::string problem = CheckScene(scene);
  if (!problem.empty()) {
    std::fprintf(stderr, "GenerateChannelEvents: bad scene:\n%s", problem.c_str());
    std::abort();
  }
  ChannelEventStream stream;
  for (int b = 0; b < static_cast<int>(scene.bases.size()); ++b) {
    // Flashing bases are skipped here and handled by GeneratePulses.
    if (scene.bases[b].kind != BaseKind::kSyncOnBeam) continue;
    const std::vector<SyncTruth> syncs = ScheduleSyncs(scene, b, from_ticks, to_ticks);
    stream.syncs.insert(stream.syncs.end(), syncs.begin(), syncs.end());
  }
  // Must precede event creation, because truth.sync and hit times index this sorted list. The
  // stable sort keeps base order among syncs that start on the same tick.
  std::stable_sort(
      stream.syncs.begin(), stream.syncs.end(),
      [](const SyncTruth& a, const SyncTruth& b) { return a.start_ticks < b.start_ticks; });

  // The generator is seeded from the scene. Adding or removing a view or sync shifts every later
  // jitter draw.
  std::mt19937 rng(scene.noise.seed);
  const int64_t jitter = scene.noise.hit_jitter_ticks;
  for (int i = 0; i < static_cast<int>(stream.syncs.size()); ++i) {
    const SyncTruth& sync = stream.syncs[i];
    const RoomBaseStation& base = scene.bases[sync.base];
    ChannelEvent event;
    event.kind = ChannelEvent::Kind::kSync;
    event.channel = base.channel;
    event.data_bit = static_cast<uint32_t>(sync.data_bit);
    event.tag = base.tag;
    event.ticks = sync.start_ticks;
    PulseTruth truth;
    truth.kind = PulseKind::kChannelSync;
    truth.base = sync.base;
    truth.sync = i;
    stream.events.push_back(event);
    stream.truth.push_back(truth);

    for (int axis = 0; axis < 2; ++axis) {
      for (const SensorView& view : scene.views) {
        if (view.base != sync.base || !view.hit[axis]) continue;
        // A jitter bound of 0 skips the draw, so the generator is not consumed. Otherwise the draw
        // is uniform over [-jitter, jitter] inclusive.
        const int64_t noise =
            jitter == 0 ? 0 : std::uniform_int_distribution<int64_t>(-jitter, jitter)(rng);
        // The angle is taken as a fraction of the rotor turn: angle pi with period 949000 lands
        // 474500 ticks after the sync start.
        const double crossing =
            static_cast<double>(sync.start_ticks) +
            view.angle_rad[axis] / kTwoPi * static_cast<double>(base.period_ticks) +
            static_cast<double>(noise);
        // Works in half ticks: a crossing of 1000.3 doubles to 2000.6 and rounds to 2001. That
        // gives ticks 1000 with half_tick set.
        const int64_t half_ticks = std::llround(2.0 * crossing);
        ChannelEvent hit;
        hit.kind = ChannelEvent::Kind::kHit;
        hit.channel = base.channel;
        hit.sensor = view.sensor;
        hit.ticks = half_ticks / 2;  // the crossing is never negative
        hit.half_tick = (half_ticks % 2) != 0;
        PulseTruth hit_truth;
        hit_truth.kind = PulseKind::kChannelHit;
        hit_truth.base = sync.base;
        hit_truth.sync = i;
        hit_truth.sensor = view.sensor;
        hit_truth.axis = axis;
        hit_truth.angle_rad = view.angle_rad[axis];
        stream.events.push_back(hit);
        stream.truth.push_back(hit_truth);
      }
    }
  }
  // Sorting runs once at the end, after all syncs have emitted their events in sync order.
  SortByTime(&stream);
  return stream;
}

}  // namespace room
}  // namespace corvan
