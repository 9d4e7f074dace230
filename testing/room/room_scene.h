#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/room/room_ticks.h"

namespace corvan {
namespace room {

// How a base station tells a tracked device where its sweeps begin.
enum class BaseKind {
  // Two rotors, one per axis, half a period apart: a sync flash every half period, the flash
  // of sync n opening the sweep of axis n % 2.
  kTwoRotor,
  // One rotor that sweeps both axes in each period: a sync flash every period.
  kSingleRotor,
  // The sync rides on the beam; the receiver reports one channel sync per period and one
  // channel hit per sensor crossing. No raw pulses.
  kSyncOnBeam,
};

struct RoomBaseStation {
  BaseKind kind = BaseKind::kTwoRotor;
  // Rotor period: 1/60 s for flashing bases, the channel's own for sync-on-beam.
  int64_t period_ticks = kRotorPeriodTicks;
  // Start of sync number 0; every stream starts at 1 s or later.
  int64_t first_sync_ticks = kEarliestStreamTicks;
  // Whether the base sweeps after sync n, read at n modulo the size: the inverse of the sync's
  // skip bit. Two bases sharing the slots in turn sweep after every second pair of syncs.
  std::vector<bool> sweeps = {true};
  // The BDX bits the base sends, repeated without a gap (a frame from EncodeBdxFrame, say).
  // Bit k of the base's sequence is bdx_bits[(bdx_first_position + k) % size]; an empty
  // sequence sends zeros. Sync n of a two-rotor or sync-on-beam base carries bit n; sync n of
  // a single-rotor base carries bit 2n as its data bit and bit 2n + 1 as its axis bit.
  std::vector<uint8_t> bdx_bits;
  int64_t bdx_first_position = 0;
  // Sync-on-beam only: the channel (0 to 15) and the tag g reported with each channel sync.
  int channel = 0;
  uint32_t tag = 0;
};

// What one sensor of the tracked device sees of one base station. The angle of axis a is
// where the sweep crosses the sensor, measured from the sync that opens the sweep, with one
// rotor period spanning 2 pi: the crossing lies angle / (2 pi) periods after that sync. A
// two-rotor base sweeps the room within the first half of its period (the other rotor's
// sync follows at half a period); a single-rotor or sync-on-beam base crosses a sensor first
// for axis 0, then, at a larger angle, for axis 1.
struct SensorView {
  int base = 0;                            // index into RoomScene::bases
  uint32_t sensor = 0;                     // 0 to 31
  bool sees_sync = true;                   // sees the base's sync flashes
  std::array<bool, 2> hit = {true, true};  // is crossed by the sweep of axis 0, of axis 1
  std::array<double, 2> angle_rad = {0, 0};
};

enum class SyncFlashStyle {
  kWholePulse,  // each sensor reports one pulse as long as the flash
  kEdgePulses,  // each sensor reports two short pulses, at the flash's start and at its end
};

// The tracked device's front end.
struct RoomDevice {
  // Chooses the latency: the extra width its front end adds to the end of every pulse.
  uint32_t sensor_type = 0;
  int64_t sweep_hit_width_ticks = 240;  // the beam's time over a sensor, before latency
  SyncFlashStyle sync_style = SyncFlashStyle::kWholePulse;
  int64_t edge_pulse_width_ticks = 40;  // before latency
};

// Measurement noise, uniform in [-j, +j] ticks, drawn from a generator seeded with `seed`:
// the start of each sensor's sync pulse, the width of each flash, the centre of each hit.
struct RoomNoise {
  uint32_t seed = 1;
  int64_t sync_start_jitter_ticks = 0;
  int64_t sync_width_jitter_ticks = 0;
  int64_t hit_jitter_ticks = 0;
};

struct RoomScene {
  std::vector<RoomBaseStation> bases;
  std::vector<SensorView> views;
  RoomDevice device;
  RoomNoise noise;
};

// Empty when the scene can be generated; otherwise what is wrong with it. The generators
// abort on a scene that fails this check: it is a mistake in the test that built it.
std::string CheckScene(const RoomScene& scene);

// Ready-made bases.
RoomBaseStation TwoRotorBase(int64_t first_sync_ticks = kEarliestStreamTicks);
RoomBaseStation SingleRotorBase(int64_t first_sync_ticks = kEarliestStreamTicks);
RoomBaseStation SyncOnBeamBase(int channel, int64_t first_sync_ticks = kEarliestStreamTicks);

// Two two-rotor bases that share the slots in turn: both flash every half period, the slave
// `slave_offset_ticks` after the master (1/2400 s = 20000 ticks is a usual offset); the master
// sweeps after syncs 0 and 1 of every four (axis 0, then axis 1), the slave after 2 and 3.
std::array<RoomBaseStation, 2> TdmBasePair(int64_t master_first_sync_ticks,
                                           int64_t slave_offset_ticks);
constexpr int64_t kTdmSlaveOffsetTicks = 20000;

}  // namespace room
}  // namespace corvan
