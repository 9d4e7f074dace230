#pragma once

#include <string>

#include "corvanlib/sync/sync_channel_info.h"

namespace corvan {

// Whether two channels can be a valid set of time-division-multiplexed base stations: not the
// same base twice, at most one master (mode B) and one slave (mode A or C), matched rotor
// counts, each two-rotor base's rotors half a period apart, and the bases' syncs close in phase
// (the sync cable joins them). False, with the reason as a text line in `message` (may be null),
// when they cannot be. Channels with no rotors or no sync yet take no part.
bool TdmLockCheck(std::string* message, const SyncChannelInfo& a, const SyncChannelInfo& b);

// True when a two-rotor channel's two streams are off half a period by more than 1/120 of a
// period. False for other channels and while either stream has no sync.
bool RotorPhaseUnlocked(const SyncChannelInfo& channel);

}  // namespace corvan
