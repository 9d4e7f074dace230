#pragma once

#include <cstdint>
#include <vector>

#include "testing/room/room_scene.h"
#include "testing/room/room_stream.h"

namespace corvan {
namespace room {

// Start of sync n of a base: every half period for two rotors, every period otherwise.
int64_t SyncStartTicks(const RoomBaseStation& base, int64_t sync_number);

// Bit k of the base's BDX sequence (0 when it sends none).
int BdxBitOfBase(const RoomBaseStation& base, int64_t k);

// The syncs of base `base_index` that start in [from_ticks, to_ticks), in order, without
// noise: flash_width_ticks equals code_width_ticks.
std::vector<SyncTruth> ScheduleSyncs(const RoomScene& scene, int base_index, int64_t from_ticks,
                                     int64_t to_ticks);

}  // namespace room
}  // namespace corvan
