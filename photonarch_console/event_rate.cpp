/*
 * Keeps a window of recent event times for each of ids 0 to 7 and turns it into events per second.
 * A push appends a device time and stamps the host time. A read computes (count − 1) / span under
 * the same lock. A ring idle on the host clock past its reset time is emptied by the next push or
 * by a read.
 */
#include "photonarch_console/event_rate.h"

#include "corvanlib/platform/host_clock.h"
#include "corvanlib/platform/time_utils.h"

namespace corvan {

void EventRateRing::Push(double time, double host_now) {
  if (active && host_now - lastHostTime > idleResetSeconds) times.clear();
  lastHostTime = host_now;
  active = true;
  times.push_back(time);
  while (times.size() > capacity) times.pop_front();
}

void CEventRates::Push(int32_t id, double time) { Push(id, time, Time_GetSeconds()); }

void CEventRates::Push(int32_t id, double time, double host_now) {
  if (id < 0 || id >= kRingCount) return;
  CScopedLock lock(&lock_);
  rings_[id].Push(time, host_now);
}

double CEventRates::Rate(int32_t id, double host_now) {
  if (id < 0 || id >= kRingCount) return -1.0;
  CScopedLock lock(&lock_);
  EventRateRing& ring = rings_[id];
  if (!ring.active) return 0.0;
  if (host_now - ring.lastHostTime > ring.idleResetSeconds) {
    ring.times.clear();
    ring.active = false;
    return 0.0;
  }
  const size_t count = ring.times.size();
  if (count <= 1) return 0.0;
  const double span = ring.times.back() - ring.times.front();
  // Events of one time (or a device clock that went back) give no interval to measure.
  if (!(span > 0.0)) return 0.0;
  // With 50 events 1/90 s apart the span is 49/90 s, so 49 ÷ (49/90) gives 90 per second.
  return static_cast<double>(count - 1) / span;
}

EventRateRing CEventRates::Ring(int32_t id) const {
  if (id < 0 || id >= kRingCount) return EventRateRing();
  CScopedLock lock(&lock_);
  return rings_[id];
}

double GetEventRate(CEventRates* rates, int32_t id) {
  return rates->Rate(id, HostClock_GetSeconds());
}

}  // namespace corvan
