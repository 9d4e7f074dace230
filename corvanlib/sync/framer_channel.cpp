#include "corvanlib/sync/framer_channel.h"

#include <algorithm>
#include <cmath>

namespace corvan {

void FramerStatistics::Add(double value) {
  ++count;
  sum += value;
  sumOfSquares += value * value;
}

double FramerStatistics::Mean() const { return count != 0 ? sum / count : 0.0; }

double FramerStatistics::PartsPerMillion() const {
  const double mean = Mean();
  if (!(mean > 0.0)) return 0.0;
  const double variance = std::max(0.0, (sumOfSquares - sum * sum / count) / count);
  return std::sqrt(variance) * 1e6 / mean;
}

void FramerChannel::Clear() {
  *this = FramerChannel();
  info.baseInfo.Reset();
  info.dynamicState.Reset();
  info.syncCounter = SyncIndexCounter{-1, 0.0, 0.0};
}

int FramerChannel::StreamCount() const { return std::min(std::max(info.rotorCount, 0), 2); }

}  // namespace corvan
