/*
 * Resets a channel to empty and limits its stream count to the two streams its arrays hold.
 */
#include "corvanlib/sync/framer_channel.h"

#include <algorithm>

namespace corvan {

void FramerChannel::Clear() {
  *this = FramerChannel();
  info.baseInfo.Reset();
  info.dynamicState.Reset();
  info.syncCounter = SyncIndexCounter{-1, 0.0, 0.0};
}

int FramerChannel::StreamCount() const { return std::min(std::max(info.rotorCount, 0), 2); }

}  // namespace corvan
