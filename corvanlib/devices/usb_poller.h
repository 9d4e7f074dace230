#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvan {

class CPhotonarchThreadBase;

// One registered report thread as the poller sees it. Times are counter ticks
// (Time_GetTicks); 0 means "none yet".
struct UsbThreadEntry {
  CPhotonarchThreadBase* handler = nullptr;  // not owned
  int64_t pollPeriod = 0;
  int64_t lastReport = 0;  // read time of the last report
  int64_t nextRead = 0;    // read when the pass time + 1 ms reaches it
  int64_t keepaliveDue = 0;
  int64_t statsDue = 0;       // end of the current statistics period
  int64_t maxGap = 0;         // largest time between reports in the current period
  uint32_t reportCount = 0;   // reports in the current period
  uint32_t rate = 0;          // reports per second of the last completed period
  double maxInterval = -1.0;  // seconds; -1: not measured yet
  bool removed = false;       // unregistered while a pass was working on it
};

// The registered report threads and one pass of the USB polling thread over them: open the
// closed devices (one per pass), read up to ten reports per due device without blocking, hand
// them over, close a device on a read error, send keepalives, measure report rates.
//
// Not locked: its owner (CPhotonarchUsbThread) serialises every call. The report threads'
// callbacks run inside Pass and may add or remove entries on the same thread.
class CUsbPoller {
 public:
  // At most this many reads per device and pass.
  static constexpr int kMaxReadsPerPass = 10;

  CUsbPoller();

  void Add(CPhotonarchThreadBase* handler);
  // False when the handler has no entry.
  bool Remove(CPhotonarchThreadBase* handler);
  bool empty() const { return entries_.empty(); }

  // Lets every closed device that has tried to open try once more.
  void AllowRetries();
  // One pass at counter time `now`.
  void Pass(int64_t now);

  // Clears every entry's times, counts and gaps and sets the statistics period.
  void ResetStats(int32_t interval_seconds);
  int32_t statsInterval() const { return statsInterval_; }
  // "USB status (rates over N sec)" and one line per entry.
  std::string StatusText() const;

 private:
  void PollEntry(UsbThreadEntry* entry, int64_t now, bool* open_attempted);
  bool OpenStep(UsbThreadEntry* entry, int64_t now, bool* open_attempted);
  void ReadAndDispatch(UsbThreadEntry* entry);
  void KeepaliveStep(UsbThreadEntry* entry, int64_t now);
  void StatsStep(UsbThreadEntry* entry, int64_t now);

  // Shared, so that an entry removed by a callback stays valid until its pass step ends.
  std::vector<std::shared_ptr<UsbThreadEntry>> entries_;
  int32_t statsInterval_ = 10;
  const int64_t oneMs_;
  const int64_t statsLateness_;
};

}  // namespace corvan
