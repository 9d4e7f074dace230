/*
 * Grows a flash pulse by pulse into at most two clusters of overlapping closed intervals, each
 * with a pulse count and a span. A pulse that touches a cluster widens it, and the two clusters
 * fold into one once they meet. Any other pulse takes the free secondary slot or evicts the
 * shorter cluster. Width then reads one span, or the gap between the two starts.
 */
#include "corvanlib/sync/sync_flash.h"

#include <algorithm>
#include <utility>

namespace corvan {
namespace {

bool Overlaps(double start, double end, double cluster_start, double cluster_end) {
  // Closed intervals: ends that touch, such as 1040 and 1040, count as an overlap.
  return end >= cluster_start && start <= cluster_end;
}

}  // namespace

void SyncFlash::Merge(double start, double end) {
  if (Empty()) {
    *this = SyncFlash(start, end);
    return;
  }
  const bool on_primary = Overlaps(start, end, primaryStart, primaryEnd);
  const bool on_secondary = HasTwoClusters() && Overlaps(start, end, secondaryStart, secondaryEnd);
  if (on_primary || on_secondary) {
    // When the pulse touches both clusters, the primary takes it and the fold below absorbs the
    // secondary.
    int32_t& count = on_primary ? primaryCount : secondaryCount;
    double& first = on_primary ? primaryStart : secondaryStart;
    double& last = on_primary ? primaryEnd : secondaryEnd;
    ++count;
    first = std::min(first, start);
    last = std::max(last, end);
    // The pulse may have bridged the gap between the clusters.
    if (HasTwoClusters() && Overlaps(secondaryStart, secondaryEnd, primaryStart, primaryEnd)) {
      primaryCount += secondaryCount;
      primaryStart = std::min(primaryStart, secondaryStart);
      primaryEnd = std::max(primaryEnd, secondaryEnd);
      secondaryCount = 0;
      secondaryStart = 0.0;
      secondaryEnd = 0.0;
    }
    return;
  }
  // Ties evict the secondary: with no secondary, or one no longer than the primary, the secondary
  // slot gets the new pulse.
  if (!HasTwoClusters() || secondaryEnd - secondaryStart <= primaryEnd - primaryStart) {
    secondaryCount = 1;
    secondaryStart = start;
    secondaryEnd = end;
  } else {
    primaryCount = 1;
    primaryStart = start;
    primaryEnd = end;
  }
  // Restores primaryStart <= secondaryStart, which Width and Time rely on.
  if (primaryStart > secondaryStart) {
    std::swap(primaryCount, secondaryCount);
    std::swap(primaryStart, secondaryStart);
    std::swap(primaryEnd, secondaryEnd);
  }
}

double SyncFlash::Width() const {
  if (Empty()) return 0.0;
  if (HasTwoClusters()) return secondaryStart - primaryStart;
  return primaryEnd - primaryStart;
}

}  // namespace corvan
