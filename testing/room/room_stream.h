#pragma once

#include <cstdint>
#include <vector>

namespace corvan {
namespace room {

// One raw optical pulse as the tracked device reports it.
struct SyntheticPulse {
  uint32_t sensor = 0;
  int64_t start_ticks = 0;
  int64_t width_ticks = 0;  // latency included
  int64_t end_ticks() const { return start_ticks + width_ticks; }
};

// One event of the receiver's sync-on-beam demodulator.
struct ChannelEvent {
  enum class Kind { kSync, kHit };
  Kind kind = Kind::kSync;
  int channel = 0;
  uint32_t sensor = 0;    // hits only
  uint32_t data_bit = 0;  // syncs only: the BDX bit (o)
  uint32_t tag = 0;       // syncs only: g
  // Time of the sync, or of the hit's centre, in half-tick steps as the receiver reports it:
  // ticks plus half a tick when half_tick is set.
  int64_t ticks = 0;
  bool half_tick = false;
  double seconds() const;  // converted once, from the half-tick count
};

// One sync of one base station, whether or not any sensor saw it.
struct SyncTruth {
  int base = 0;             // index into RoomScene::bases
  int64_t sync_number = 0;  // counted from the base's first sync
  // When the flash begins; for sync-on-beam, the channel sync's time.
  int64_t start_ticks = 0;
  int code = -1;                  // sync code 0 to 7; -1 for sync-on-beam
  int64_t code_width_ticks = 0;   // the code's nominal width, without latency
  int64_t flash_width_ticks = 0;  // the flash's real width, width noise included
  bool sweeps = false;            // a sweep of this base follows (the skip bit is clear)
  int axis = -1;                  // two rotors: the axis whose sweep follows; else -1
  int data_bit = 0;
  // The code's axis bit: the axis for two rotors, the second BDX bit for one rotor, -1 for
  // sync-on-beam.
  int axis_bit = -1;
  // Index of data_bit in the base's BDX sequence; a single rotor's axis bit has index + 1.
  int64_t bdx_index = 0;
};

enum class PulseKind { kSyncFlash, kSyncEdge, kSweepHit, kChannelSync, kChannelHit };

// What one pulse or channel event stands for.
struct PulseTruth {
  PulseKind kind = PulseKind::kSyncFlash;
  int base = 0;
  int sync = 0;  // index into the stream's syncs: the sync itself, or the one opening the sweep
  uint32_t sensor = 0;   // flashes and hits
  int axis = -1;         // hits: the sweep's axis; syncs: the sync's axis
  double angle_rad = 0;  // hits: the true crossing angle from the sync, a period spanning 2 pi
};

// Raw pulses in order of their end time, with one truth entry per pulse at the same index,
// and every sync of the window in order of start time.
struct PulseStream {
  std::vector<SyntheticPulse> pulses;
  std::vector<PulseTruth> truth;
  std::vector<SyncTruth> syncs;
};

// Channel events in time order (a sync before a hit at the same time), truth alike.
struct ChannelEventStream {
  std::vector<ChannelEvent> events;
  std::vector<PulseTruth> truth;
  std::vector<SyncTruth> syncs;
};

}  // namespace room
}  // namespace corvan
