#pragma once

#include <cstdint>

#include "corvanlib/sync/running_statistics.h"
#include "corvanlib/sync/sync_channel_info.h"

namespace corvan {

// One base station as the framer tracks it: the sync detector's description of its channel and,
// per stream (one per axis for two rotors, one in all for a single rotor), the smoothed period,
// when the current frame closes, and statistics for the stats text. Times are device seconds.
struct FramerChannel {
  // Everything to 0, the BDX records reset and the sync counter unset: an empty channel.
  void Clear();
  bool Empty() const { return info.rotorCount == 0; }
  bool Active() const { return info.rotorCount != 0 && info.lastSyncTime[0] != 0.0; }
  // Streams in use: the rotor count, never more than the two that the arrays hold.
  int StreamCount() const;
  uint32_t Serial() const { return info.baseInfo.serialNumber; }

  int32_t uniqueId = 0;  // 0 when empty; copied into every frame's unique_base_id
  SyncChannelInfo info;  // lastSyncTime[j]: the last sync of stream j
  double streamPeriod[2] = {0.0, 0.0};
  double nextFrameTime[2] = {0.0, 0.0};
  RunningStatistics periodStats[2];      // measured periods the period filter accepted
  RunningStatistics syncSensorStats[2];  // pulses per sync flash
  RunningStatistics widthDeltaStats[2];  // measured minus nominal sync width
};

}  // namespace corvan
