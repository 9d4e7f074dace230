/*
 * Turns the scene's base stations into what one device's counter records, one window at a time.
 * BasePower keeps a mutex-guarded on/off flag per base index; the scene sets these flags, and each
 * stream reads them at the start of Generate. The constructor moves every base's timing into the
 * device's counter, keeps the inverse of each base pose and notes which generators are needed.
 * Generate then projects the sensors into every base that is on, adds angle noise and misses,
 * reseeds the room scene and runs the pulse and channel generators over [from, to).
 */
#include "testing/scene/optical_stream.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "corvanlib/platform/math_constants.h"
#include "testing/room/channel_event_generator.h"
#include "testing/room/pulse_generator.h"
#include "testing/room/sensor_sweeps.h"

namespace corvan {
namespace scene {

BasePower::BasePower(const std::vector<SceneBase>& bases) {
  // Flags follow setup order, so an index here is the base index used by IsOn, Set and the
  // stream's calibrations; at() throws std::out_of_range past the last base.
  for (const SceneBase& base : bases) on_.push_back(base.switched_on);
}

bool BasePower::IsOn(size_t base) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return on_.at(base);
}

void BasePower::Set(size_t base, bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_.at(base) = on;
}

OpticalStream::OpticalStream(const std::vector<RoomBaseOfScene>& bases, const SceneDevice& device,
                             const SceneNoise& noise, int64_t device_start_ticks,
                             uint32_t stream_seed, std::shared_ptr<const BasePower> power)
    : sensors_(device.sensors),
      angle_sigma_(noise.angle_sigma_rad),
      miss_probability_(noise.miss_probability),
      rng_(stream_seed),
      power_(std::move(power)) {
  for (const RoomBaseOfScene& base : bases) {
    room::RoomBaseStation station = base.station;
    // Adding the device's start ticks puts each base's syncs at that offset in this device's own
    // counter.
    station.first_sync_ticks += device_start_ticks;
    // These two flags decide which generators Generate runs, so a room of only sync-on-beam bases
    // makes no pulse stream at all.
    has_flashing_ = has_flashing_ || station.kind != room::BaseKind::kSyncOnBeam;
    has_sync_on_beam_ = has_sync_on_beam_ || station.kind == room::BaseKind::kSyncOnBeam;
    scene_.bases.push_back(station);
    calibrations_.push_back(base.calibration);
    // Stored inverted so that Generate reaches each base's frame from the room pose with one
    // composition.
    room_to_base_.push_back(room::InversePose(base.pose));
  }
  scene_.device.sensor_type = device.sensor_type;
  scene_.device.sweep_hit_width_ticks = device.sweep_hit_width_ticks;
  scene_.noise.sync_start_jitter_ticks = noise.sync_start_jitter_ticks;
  scene_.noise.sync_width_jitter_ticks = noise.sync_width_jitter_ticks;
  scene_.noise.hit_jitter_ticks = noise.hit_jitter_ticks;
}

OpticalStream::Window OpticalStream::Generate(int64_t from, int64_t to,
                                              const room::RoomPose& device_in_room) {
  scene_.views.clear();
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  std::vector<bool> on(calibrations_.size());
  // Power is read once per window, before any use, so a switch made by another thread during the
  // call cannot leave pulses and channel events disagreeing about one base.
  for (size_t b = 0; b < calibrations_.size(); ++b) on[b] = power_->IsOn(b);
  for (size_t b = 0; b < calibrations_.size(); ++b) {
    // A flashing base reaches a sensor only through its views: without them, nothing.
    if (!on[b]) continue;
    const room::RoomPose device_in_base = room::ComposePoses(room_to_base_[b], device_in_room);
    std::vector<room::SensorSweep> sweeps =
        room::VisibleSweeps(calibrations_[b], device_in_base, sensors_);
    room::AddAngleNoise(angle_sigma_, &rng_, &sweeps);
    for (room::SensorView view : room::ViewsFromSweeps(static_cast<int>(b), sweeps)) {
      for (int axis = 0; axis < 2; ++axis) {
        double& angle = view.angle_rad[axis];
        // Keeps each angle within [0, 2π); nextafter gives the largest double below 2π, so 2π
        // itself is excluded.
        angle = std::clamp(angle, 0.0, std::nextafter(kTwoPi, 0.0));
        // Each axis misses on its own: with 0.02, about one hit in fifty is dropped. No draw is
        // made at probability zero, so then rng_ feeds only angle noise and the seed.
        if (miss_probability_ > 0 && chance(rng_) < miss_probability_) view.hit[axis] = false;
      }
      scene_.views.push_back(view);
    }
  }
  // The room's generators draw their jitter from the scene's seed: a fresh one per window.
  scene_.noise.seed = static_cast<uint32_t>(rng_());
  Window window;
  if (has_flashing_) window.pulses = room::GeneratePulses(scene_, from, to);
  if (has_sync_on_beam_) {
    window.events = room::GenerateChannelEvents(scene_, from, to);
    // Channel syncs come whatever the device faces: those of a base that is off are dropped.
    room::ChannelEventStream kept;
    // The events and their truth are parallel vectors, so both are filtered with one index to keep
    // them aligned. The syncs are passed on unfiltered.
    for (size_t i = 0; i < window.events.events.size(); ++i) {
      if (!on[window.events.truth[i].base]) continue;
      kept.events.push_back(window.events.events[i]);
      kept.truth.push_back(window.events.truth[i]);
    }
    kept.syncs = std::move(window.events.syncs);
    window.events = std::move(kept);
  }
  return window;
}

}  // namespace scene
}  // namespace corvan
