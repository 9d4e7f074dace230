#pragma once

#include <cstdint>
#include <deque>

#include "corvanlib/platform/sync.h"

namespace corvan {

// The last event times of one auxiliary event id.
struct EventRateRing {
  // Empties the ring first when it was active and `host_now` is more than idleResetSeconds past
  // the last push; then appends `time`, dropping the oldest beyond `capacity`.
  void Push(double time, double host_now);

  std::deque<double> times;  // event times, seconds
  uint32_t capacity = 100;
  double lastHostTime = 0.0;  // host seconds of the last push
  bool active = false;
  double idleResetSeconds = 1000.0;
};

// The console's rings of auxiliary event ids 0 to 7, with their own lock: the device thread
// pushes, the main thread reads the rates.
class CEventRates {
 public:
  static constexpr int32_t kRingCount = 8;

  // Ids outside 0 to 7 are not counted. The first form reads the host clock.
  void Push(int32_t id, double time);
  void Push(int32_t id, double time, double host_now);
  // GetEventRate at host time `host_now`.
  double Rate(int32_t id, double host_now);
  // A copy of one ring; an empty one for an id out of range.
  EventRateRing Ring(int32_t id) const;

 private:
  mutable CCriticalSection lock_;
  EventRateRing rings_[kRingCount];
};

// Events per second of `id` over its ring's window of at most `capacity` events, at the host
// clock's time: 0 without two recent events (an idle ring is emptied) or when the window's
// newest time is not after its oldest; -1 for an id out of range.
double GetEventRate(CEventRates* rates, int32_t id);

}  // namespace corvan
