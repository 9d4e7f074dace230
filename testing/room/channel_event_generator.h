#pragma once

#include <cstdint>

#include "testing/room/room_scene.h"
#include "testing/room/room_stream.h"

namespace corvan {
namespace room {

// The receiver's demodulated events for the scene's sync-on-beam bases, for the syncs that
// start in [from_ticks, to_ticks): one channel sync per period carrying the base's next BDX
// bit and its tag, and one channel hit per sensor crossing of each axis, at the crossing
// (rounded to half a tick, noise included). Flashing bases give no events here; see
// GeneratePulses. Events come in time order, a sync before a hit at the same time.
//
// The same scene and window give the same stream. Aborts on a scene that CheckScene rejects.
ChannelEventStream GenerateChannelEvents(const RoomScene& scene, int64_t from_ticks,
                                         int64_t to_ticks);

}  // namespace room
}  // namespace corvan
