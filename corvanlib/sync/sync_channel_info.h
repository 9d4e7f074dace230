#pragma once

#include <cstdint>

#include "corvanlib/config/base_dynamic_state.h"
#include "corvanlib/config/base_station_info.h"
#include "corvanlib/sync/sync_index_counter.h"

namespace corvan {

// One base station's sync channel as the sync detector sees it: a single stream of syncs
// (one rotor) or two paired streams half a period apart (two rotors, one stream per axis).
// Times are device seconds.
struct SyncChannelInfo {
  int32_t rotorCount = 0;      // 1 or 2; 0: no channel
  bool widthsDecoded = false;  // every stream has at least 5 decoded syncs
  bool axesSeparated = false;  // the two streams carry different axis codes; always for one
  bool bdxDecoded = false;     // baseInfo and dynamicState hold a decoded BDX frame
  double period = 0.0;         // between syncs of one stream: 1/60 s
  double lastSyncTime[2] = {0.0, 0.0};  // newest sync of stream 0 and of stream 1
  float notSkipFraction = 0.0f;         // share of decoded syncs that announce a sweep
  BaseStationInfo baseInfo;
  BaseDynamicState dynamicState;
  SyncIndexCounter syncCounter;  // numbers the channel's syncs at 120 per second
};

}  // namespace corvan
