#pragma once

// What one tracked device sees of the scene's base stations: for a window of its own counter,
// the raw pulses of the flashing bases and the channel events of the sync-on-beam ones, with
// the device held at one pose for the window. Angles come from the room's sweep model.

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "testing/room/room_scene.h"
#include "testing/room/room_stream.h"
#include "testing/scene/room_bases.h"
#include "testing/scene/scene_setup.h"

namespace corvan {
namespace scene {

// Which of the scene's bases are switched on (by index), shared by the scene, which a test may
// switch while it runs, and the devices' streams.
class BasePower {
 public:
  explicit BasePower(const std::vector<SceneBase>& bases);
  bool IsOn(size_t base) const;
  void Set(size_t base, bool on);

 private:
  mutable std::mutex mutex_;
  std::vector<bool> on_;
};

class OpticalStream {
 public:
  // Windows are this long: half a rotor period, short enough for a moving device.
  static constexpr int64_t kWindowTicks = room::kRotorPeriodTicks / 2;

  // A base that `power` holds off sends nothing to the device.
  OpticalStream(const std::vector<RoomBaseOfScene>& bases, const SceneDevice& device,
                const SceneNoise& noise, int64_t device_start_ticks, uint32_t stream_seed,
                std::shared_ptr<const BasePower> power);

  struct Window {
    room::PulseStream pulses;         // flashing bases
    room::ChannelEventStream events;  // sync-on-beam bases
  };
  // The syncs that start in [from, to) of the device's counter and what follows them, with the
  // device at `device_in_room`. Each call draws fresh noise.
  Window Generate(int64_t from, int64_t to, const room::RoomPose& device_in_room);

 private:
  std::vector<room::RoomBaseCalibration> calibrations_;
  std::vector<room::RoomPose> room_to_base_;
  std::vector<room::RoomSensor> sensors_;
  room::RoomScene scene_;  // bases, front end and jitters; views are made per window
  bool has_flashing_ = false;
  bool has_sync_on_beam_ = false;
  double angle_sigma_;
  double miss_probability_;
  std::mt19937 rng_;
  std::shared_ptr<const BasePower> power_;
};

}  // namespace scene
}  // namespace corvan
