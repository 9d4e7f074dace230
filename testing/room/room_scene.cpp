/*
 * Checks a scene before pulses are generated and builds ready-made base stations. CheckScene
 * collects every problem it finds, one line each prefixed by the base or view index, and returns
 * an empty string when none is found; GeneratePulses aborts when the string is not empty. The
 * factories set the kind, start time and, where needed, channel, period or sweep pattern, and
 * leave every other field at its default.
 */
#include "testing/room/room_scene.h"

#include <cmath>
#include <sstream>

#include "corvanlib/platform/math_constants.h"
#include "testing/room/sync_code.h"

namespace corvan {
namespace room {
namespace {

std::string BaseProblem(const RoomBaseStation& base) {
  if (base.period_ticks <= 0) return "period_ticks is not positive";
  // Streams start no earlier than kEarliestStreamTicks; this message is what the death test
  // expects.
  if (base.first_sync_ticks < kEarliestStreamTicks) return "first sync is earlier than 1 s";
  if (base.sweeps.empty()) return "sweeps is empty";
  if (base.bdx_first_position < 0) return "bdx_first_position is negative";
  for (uint8_t bit : base.bdx_bits) {
    // The frame is stored one bit per byte, so each byte must be 0 or 1.
    if (bit > 1) return "bdx_bits holds a byte other than 0 or 1";
  }
  // The channel is checked only for sync-on-beam bases; the other kinds ignore it.
  if (base.kind == BaseKind::kSyncOnBeam &&
      (base.channel < 0 || base.channel >= kSobChannelCount)) {
    return "channel is outside 0 to 15";
  }
  return "";
}

std::string ViewProblem(const RoomScene& scene, const SensorView& view) {
  if (view.base < 0 || view.base >= static_cast<int>(scene.bases.size())) {
    return "base index out of range";
  }
  if (view.sensor > 31) return "sensor is above 31";
  for (int axis = 0; axis < 2; ++axis) {
    const double angle = view.angle_rad[axis];
    // Only axes that cross the sensor need an angle, and the negated test also rejects NaN.
    if (view.hit[axis] && !(angle >= 0 && angle < kTwoPi)) return "angle outside [0, 2 pi)";
  }
  return "";
}

}  // namespace

std::string CheckScene(const RoomScene& scene) {
  std::ostringstream problem;
  for (size_t i = 0; i < scene.bases.size(); ++i) {
    const std::string text = BaseProblem(scene.bases[i]);
    if (!text.empty()) problem << "base " << i << ": " << text << "\n";
  }
  for (size_t i = 0; i < scene.views.size(); ++i) {
    const std::string text = ViewProblem(scene, scene.views[i]);
    if (!text.empty()) problem << "view " << i << ": " << text << "\n";
  }
  if (scene.device.sweep_hit_width_ticks <= 0) problem << "sweep hit width is not positive\n";
  if (scene.device.edge_pulse_width_ticks <= 0) problem << "edge pulse width is not positive\n";
  if (scene.noise.sync_start_jitter_ticks < 0 || scene.noise.sync_width_jitter_ticks < 0 ||
      scene.noise.hit_jitter_ticks < 0) {
    problem << "a jitter is negative\n";
  }
  // An empty string means no problem was found.
  return problem.str();
}

RoomBaseStation TwoRotorBase(int64_t first_sync_ticks) {
  RoomBaseStation base;
  base.kind = BaseKind::kTwoRotor;
  base.first_sync_ticks = first_sync_ticks;
  return base;
}

RoomBaseStation SingleRotorBase(int64_t first_sync_ticks) {
  RoomBaseStation base;
  base.kind = BaseKind::kSingleRotor;
  base.first_sync_ticks = first_sync_ticks;
  return base;
}

RoomBaseStation SyncOnBeamBase(int channel, int64_t first_sync_ticks) {
  RoomBaseStation base;
  base.kind = BaseKind::kSyncOnBeam;
  base.channel = channel;
  // The period comes from the channel, so a sync-on-beam base's timing depends on its channel.
  base.period_ticks = SobChannelPeriodTicks(channel);
  base.first_sync_ticks = first_sync_ticks;
  return base;
}

std::array<RoomBaseStation, 2> TdmBasePair(int64_t master_first_sync_ticks,
                                           int64_t slave_offset_ticks) {
  RoomBaseStation master = TwoRotorBase(master_first_sync_ticks);
  // Each base repeats its pattern by sync number; the two patterns are complements, so in every
  // slot exactly one base sweeps.
  master.sweeps = {true, true, false, false};
  RoomBaseStation slave = TwoRotorBase(master_first_sync_ticks + slave_offset_ticks);
  slave.sweeps = {false, false, true, true};
  return {master, slave};
}

}  // namespace room
}  // namespace corvan
