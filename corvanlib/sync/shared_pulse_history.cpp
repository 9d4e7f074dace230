#include "corvanlib/sync/shared_pulse_history.h"

#include <cmath>
#include <iterator>
#include <utility>

#include "corvanlib/platform/host_clock.h"
#include "corvanlib/records/device_ticks.h"

namespace corvan {
namespace {

SharedPulseHistory* instance = nullptr;

bool IsOwn(const PulseRecord& record, int32_t tracker, int32_t channel) {
  return record.tracker == tracker && record.channel == channel;
}

// Widths are measured in ticks: compared in ticks, by one inclusive rule for candidates and
// for the pairs behind them, a difference of exactly the tolerance is alike whatever the
// widths' rounding in seconds.
bool WidthsAlike(double a, double b) {
  return std::fabs(SecondsToTicks(a) - SecondsToTicks(b)) <=
         static_cast<double>(SharedPulseHistory::kWidthToleranceTicks);
}

}  // namespace

SharedPulseHistory::SharedPulseHistory(std::function<double()> host_seconds)
    : hostSeconds_(std::move(host_seconds)) {
  Sync_InitCriticalSection(&lock);
}

SharedPulseHistory* SharedPulseHistory::Get() { return instance; }

void SharedPulseHistory::CreateInstance() {
  if (instance == nullptr) instance = new SharedPulseHistory();
}

double SharedPulseHistory::HostSeconds() const {
  return hostSeconds_ ? hostSeconds_() : HostClock_GetSeconds();
}

void SharedPulseHistory::AddPulse(int32_t tracker, int32_t channel, uint32_t serial,
                                  double sync_time, double host_time, double width) {
  if (!active.load()) return;
  const double oldest = HostSeconds() - kWindowSeconds;
  CScopedLock guard(&lock);
  if (oldest > lastSearchTime) {
    records.clear();
    active = false;
    return;
  }
  PulseRecord record;
  record.tracker = tracker;
  record.channel = channel;
  record.serial = serial;
  record.syncTime = sync_time;
  record.hostTime = host_time;
  record.width = width;
  auto at = records.end();
  while (at != records.begin() && std::prev(at)->hostTime > host_time) --at;
  records.insert(at, record);
  while (!records.empty() && records.front().hostTime < oldest) records.pop_front();
}

size_t SharedPulseHistory::RecordCount() {
  CScopedLock guard(&lock);
  return records.size();
}

// Pairs the syncs before the reference R (own tracker and channel) with those before the
// candidate C (C's tracker and serial), newest first, while the two walks stay within the
// host-time tolerance of each other. Under the lock.
uint32_t SharedPulseHistory::CountMatches(size_t reference, size_t candidate) const {
  const PulseRecord& r = records[reference];
  const PulseRecord& c = records[candidate];
  const double offset = r.syncTime - c.syncTime;
  const double spacing_tolerance = TicksToSeconds(kSpacingToleranceTicks);
  // Signed cursors: -1 is past the oldest record.
  int64_t own = static_cast<int64_t>(reference);
  int64_t other = static_cast<int64_t>(candidate) + 1;
  uint32_t count = 0;
  for (;;) {
    for (--other; other >= 0; --other) {
      const PulseRecord& record = records[other];
      if (record.tracker == c.tracker && record.serial == c.serial) break;
    }
    if (own < 0 || other < 0) break;
    const PulseRecord& mine = records[own];
    const PulseRecord& theirs = records[other];
    if (std::fabs(mine.hostTime - theirs.hostTime) > kHostToleranceSeconds) break;
    if (WidthsAlike(mine.width, theirs.width) &&
        std::fabs(offset + theirs.syncTime - mine.syncTime) < spacing_tolerance) {
      ++count;
      for (--own; own >= 0; --own) {
        if (IsOwn(records[own], r.tracker, r.channel)) break;
      }
    }
  }
  return count;
}

uint32_t SharedPulseHistory::Search(int32_t tracker, int32_t channel) {
  CScopedLock guard(&lock);
  active = true;
  lastSearchTime = HostSeconds();
  int references = 0;
  for (size_t i = records.size(); i-- > 0;) {
    if (!IsOwn(records[i], tracker, channel)) continue;
    if (references == kReferencesTried) return 0;
    ++references;
    const PulseRecord& r = records[i];
    // Candidates: from the newest record within the tolerance after R, backwards.
    size_t end = records.size();
    while (end > 0 && records[end - 1].hostTime > r.hostTime + kHostToleranceSeconds) --end;
    for (size_t j = end; j-- > 0;) {
      const PulseRecord& c = records[j];
      if (c.tracker == tracker || c.serial == 0 || !WidthsAlike(c.width, r.width)) {
        continue;
      }
      if (std::fabs(c.hostTime - r.hostTime) > kHostToleranceSeconds) break;
      if (CountMatches(i, j) >= kMatchesNeeded) return c.serial;
    }
  }
  return 0;
}

}  // namespace corvan
