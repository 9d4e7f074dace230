#pragma once

#include <cstdint>

#include "testing/room/room_scene.h"
#include "testing/room/room_stream.h"

namespace corvan {
namespace room {

// The raw pulses that the scene's flashing bases (two-rotor and single-rotor) produce at the
// tracked device, for the syncs that start in [from_ticks, to_ticks), with their sweeps (whose
// hits may end after to_ticks). Sync-on-beam bases give no raw pulses here; see
// GenerateChannelEvents.
//
// Every sensor that sees a base reports each of its flashes: one pulse of the flash's width,
// or two edge pulses whose starts lie the flash's width apart. After a sync whose base sweeps,
// every sensor the sweep crosses reports a hit centred at the crossing. The device's latency
// lengthens every pulse at its end, so a hit's midpoint lies half the latency after the
// crossing. Pulses are returned in order of their end time (then start, then sensor).
//
// The same scene and window give the same stream. Aborts on a scene that CheckScene rejects.
PulseStream GeneratePulses(const RoomScene& scene, int64_t from_ticks, int64_t to_ticks);

}  // namespace room
}  // namespace corvan
