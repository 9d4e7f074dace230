#pragma once

#include <cstdint>
#include <deque>

namespace corvan {

// The pulses that one base-station sync flash produced at the sensors, as two clusters of
// overlapping pulses. A front end that reports a flash as two short pulses, at its start and
// at its end, gives two clusters; the flash's width is then the distance between their starts
// and carries no latency. Times are device seconds. A plain value, queued by copy.
struct SyncFlash {
  SyncFlash() = default;
  // A flash of one pulse [start, end].
  SyncFlash(double start, double end) : primaryCount(1), primaryStart(start), primaryEnd(end) {}

  // Adds the pulse [start, end] (closed). A pulse that overlaps neither cluster replaces the
  // shorter one once both exist; the primary cluster never starts after the secondary.
  void Merge(double start, double end);

  bool Empty() const { return primaryCount == 0; }
  bool HasTwoClusters() const { return secondaryCount != 0; }
  // One cluster: its length. Two: the distance between their starts. 0 when empty.
  double Width() const;
  double Time() const { return primaryStart; }
  int32_t PulseCount() const { return primaryCount + secondaryCount; }

  int32_t primaryCount = 0;  // 0: empty flash
  double primaryStart = 0.0;
  double primaryEnd = 0.0;
  int32_t secondaryCount = 0;  // 0: no secondary cluster
  double secondaryStart = 0.0;
  double secondaryEnd = 0.0;
};

// Flashes, oldest first, that recur at whole multiples of the sync period. An emptied stream
// waits to be reused.
struct SyncStream {
  bool Empty() const { return flashes.empty(); }
  const SyncFlash& Newest() const { return flashes.back(); }

  std::deque<SyncFlash> flashes;
};

}  // namespace corvan
