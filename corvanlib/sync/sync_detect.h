#pragma once

#include <cstdint>
#include <vector>

#include "corvanlib/sync/bdx_bit_ring.h"
#include "corvanlib/sync/sensor_latency.h"
#include "corvanlib/sync/sync_channel_info.h"
#include "corvanlib/sync/sync_flash.h"

namespace corvan {

// Width changes between neighbouring flashes of a stream.
struct WidthChangeCounts {
  int32_t legal = 0;    // a change that sync codes make: 500, 1000, 2000 or 3000 ticks
  int32_t illegal = 0;  // any other change
  int32_t same = 0;
};

// Finds base-station sync flashes in the raw pulse stream of one tracked device, which does
// not mark them: by their width, and by their recurrence at whole multiples of 1/60 s. Flashes
// that recur form streams; established streams (with enough legal width changes) are described
// as one base station's channel, a lone stream as a single-rotor base and two streams half a
// period apart as a two-rotor base, with the BDX record that their syncs carry.
//
// The framer owns one and calls it under the data source's lock; nothing here locks. Times are
// device seconds. A jump of time backwards prints a line to standard output and starts afresh.
class CSyncDetect {
 public:
  explicit CSyncDetect(uint32_t sensorType);

  void SetSensorType(uint32_t sensorType) { latency_.SetSensorType(sensorType); }
  uint32_t GetSensorType() const { return latency_.GetSensorType(); }
  bool DecodeSyncPulse(SyncPulseInfo* out, double width, bool ignoreLatency,
                       bool axisInSecondSlot = false) const {
    return latency_.DecodeSyncPulse(out, width, ignoreLatency, axisInSecondSlot);
  }
  bool DecodeSyncPulseForRotors(SyncPulseInfo* out, double width, int rotorCount,
                                bool ignoreLatency) const {
    return latency_.DecodeSyncPulseForRotors(out, width, rotorCount, ignoreLatency);
  }
  double MaxSyncWidth(bool ignoreLatency) const { return latency_.MaxSyncWidth(ignoreLatency); }

  // One raw pulse. Only sync-like widths count: the long class (2700 to 7000 ticks) and the
  // short edge pulses (20 to 200 ticks), both bounds excluded.
  void Add(double time, double width);
  // Descriptions of the channels found, in the order of the streams that lead them. Rewrites
  // the BDX rings.
  std::vector<SyncChannelInfo> PairStreams(double now);
  // The flash of the sync predicted at `t` (within 1/240 s), from the first stream in phase
  // with `t`. False when there is none.
  bool FindSyncPulse(SyncFlash* out, double t) const;
  // Drops every stream; the latency stays.
  void Reset() { streams_.clear(); }

  // Over the neighbouring flashes of `stream`, newest first, back to the first pair whose
  // older flash is earlier than `since`.
  static WidthChangeCounts WidthChangeStats(const SyncStream& stream, double since);
  // A two-rotor channel from streams a and b, or a single-rotor one from a. False, with `out`
  // (may be null) untouched, when a stream is empty or holds no decodable sync.
  bool DescribePair(SyncChannelInfo* out, const SyncStream& a, const SyncStream& b);
  bool DescribeSingle(SyncChannelInfo* out, const SyncStream& a);

  const std::vector<SyncStream>& streams() const { return streams_; }

 private:
  struct DecodeCounts {
    int32_t decoded = 0;
    int32_t notSkip = 0;
    int32_t axisOne = 0;
  };
  // Decodes the stream's flashes and places their bits in every ring, slots counted at 120
  // per second from `first_time`; a single rotor's flash also places its axis bit.
  DecodeCounts PlaceBits(const SyncStream& stream, double first_time, bool axis_bit_too);
  // The first BDX frame found in the rings, into `info`.
  void DecodeRings(SyncChannelInfo* info) const;

  SensorLatency latency_;
  std::vector<SyncStream> streams_;  // in creation order
  BdxBitRing rings_[4];
};

}  // namespace corvan
