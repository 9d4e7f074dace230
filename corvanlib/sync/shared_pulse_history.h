#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>

#include "corvanlib/platform/sync.h"

namespace corvan {

// One frame's left sync as one identification tracker saw it.
struct PulseRecord {
  int32_t tracker = 0;
  int32_t channel = 0;    // the frame's channel id
  uint32_t serial = 0;    // the base's serial as the tracker knew it; 0 for none
  double syncTime = 0.0;  // device seconds
  double hostTime = 0.0;  // the same instant in host seconds
  double width = 0.0;     // sync width, seconds
};

// The left syncs that every device of the process saw in the last 0.25 s (host time), so that
// a device can borrow the serial of a base from another device that already knows it: all
// devices see the same sync flashes, at the same host times, widths and spacings.
//
// Recording costs, so it runs only while some tracker searched within the window: a pulse
// that arrives after a longer pause empties the history and stops the recording.
//
// Threads: any. The lock guards the records and the last search time; it comes after a data
// source's lock in the lock order. The active flag is read before the lock is taken.
class SharedPulseHistory {
 public:
  static constexpr double kWindowSeconds = 0.25;
  static constexpr double kHostToleranceSeconds = 0.004;
  static constexpr int64_t kWidthToleranceTicks = 200;
  static constexpr int64_t kSpacingToleranceTicks = 240;  // 5 µs
  static constexpr int kMatchesNeeded = 6;
  static constexpr int kReferencesTried = 2;

  // `host_seconds` reads the host clock (tests pass their own).
  explicit SharedPulseHistory(std::function<double()> host_seconds = nullptr);
  SharedPulseHistory(const SharedPulseHistory&) = delete;
  SharedPulseHistory& operator=(const SharedPulseHistory&) = delete;

  // The process-wide history, made by the start-up unit and never destroyed (sources may
  // still run while static objects go); null before.
  static SharedPulseHistory* Get();
  static void CreateInstance();  // start-up unit only

  void AddPulse(int32_t tracker, int32_t channel, uint32_t serial, double sync_time,
                double host_time, double width);
  // The serial of another tracker's base whose recent syncs line up with more than five of
  // `tracker`'s syncs on `channel`; 0 when none does. Turns recording on.
  uint32_t Search(int32_t tracker, int32_t channel);

  size_t RecordCount();  // for tests

 private:
  double HostSeconds() const;
  uint32_t CountMatches(size_t reference, size_t candidate) const;

  std::atomic<bool> active{false};
  double lastSearchTime = 0.0;  // host seconds; under the lock
  CCriticalSection lock;
  std::deque<PulseRecord> records;  // ascending host time; under the lock
  std::function<double()> hostSeconds_;
};

}  // namespace corvan
