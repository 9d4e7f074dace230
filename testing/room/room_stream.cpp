/*
 * Turns a channel event's half-tick time into seconds.
 */
#include "testing/room/room_stream.h"

#include "testing/room/room_ticks.h"

namespace corvan {
namespace room {

double ChannelEvent::seconds() const {
  // Counting in half ticks first keeps the time exact until one multiply. For example, 10 ticks
  // plus a half tick is 21 half ticks, or 21 / 96e6 s.
  return static_cast<double>(2 * ticks + (half_tick ? 1 : 0)) * (0.5 * kSecondsPerTick);
}

}  // namespace room
}  // namespace corvan
