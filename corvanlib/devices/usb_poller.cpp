/*
 * Polls the registered report threads' HID devices, one Pass at a time at a counter time the
 * caller supplies. Each Pass walks the entries in order. PollEntry takes each entry through open,
 * read-and-dispatch, keepalive and statistics steps. After every handler callback it checks the
 * entry's removed flag, which Remove sets, so a callback that removes its own entry ends that
 * entry's remaining steps. A flag shared across the pass lets one open attempt happen per pass.
 */
#include "corvanlib/devices/usb_poller.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "corvanlib/devices/photonarch_thread_base.h"
#include "corvanlib/platform/host_clock.h"
#include "corvanlib/platform/message_sink.h"
#include "corvanlib/platform/time_utils.h"

namespace corvan {
namespace {

constexpr int32_t kReportBufferSize = 64;

// Zero means none yet for every time. The next pass therefore reads at once and ends the
// statistics period at once, and maxInterval -1 makes StatusText show "measuring...".
void ClearStats(UsbThreadEntry* entry) {
  entry->lastReport = 0;
  entry->nextRead = 0;
  entry->keepaliveDue = 0;
  entry->statsDue = 0;
  entry->maxGap = 0;
  entry->reportCount = 0;
  entry->rate = 0;
  entry->maxInterval = -1.0;
}

// Seconds since the host clock's base tick; this is the time handed to OnReport.
double HostSecondsOfTick(int64_t tick) {
  return static_cast<double>(tick - host_clock_state.base_tick) * HostClock_GetSecondsPerTick();
}

}  // namespace

// Both are converted to ticks once, so the per-pass comparisons are integer tick arithmetic.
CUsbPoller::CUsbPoller()
    : oneMs_(Time_SecondsToTicks(0.001)), statsLateness_(Time_SecondsToTicks(0.020)) {}

void CUsbPoller::Add(CPhotonarchThreadBase* handler) {
  auto entry = std::make_shared<UsbThreadEntry>();
  entry->handler = handler;
  // Converted once here, so a later change to the handler's PollPeriod is not seen by this entry.
  entry->pollPeriod = Time_SecondsToTicks(handler->PollPeriod());
  entries_.push_back(std::move(entry));
}

bool CUsbPoller::Remove(CPhotonarchThreadBase* handler) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [handler](const auto& entry) { return entry->handler == handler; });
  if (it == entries_.end()) return false;
  (*it)->removed = true;
  entries_.erase(it);
  return true;
}

void CUsbPoller::AllowRetries() {
  for (const auto& entry : entries_) {
    CPhotonarchThreadBase* handler = entry->handler;
    // Open devices and never-tried ones are left alone; the next open attempt in OpenStep clears
    // retry again.
    if (!handler->device.IsOpen() && handler->tried) handler->retry = true;
  }
}

void CUsbPoller::Pass(int64_t now) {
  // Shared by every entry in this pass, so at most one open is attempted per pass.
  bool open_attempted = false;
  // Callbacks may add or remove entries: the size is read again for every entry.
  for (size_t i = 0; i < entries_.size(); ++i) {
    // The copy keeps the entry alive if a callback erases it. When an entry removes itself, the
    // next entry moves into index i, which ++i then skips until the next pass.
    std::shared_ptr<UsbThreadEntry> entry = entries_[i];
    PollEntry(entry.get(), now, &open_attempted);
  }
}

void CUsbPoller::PollEntry(UsbThreadEntry* entry, int64_t now, bool* open_attempted) {
  // A successful open falls through and reads in the same pass, because ClearStats left nextRead
  // at 0.
  if (!entry->handler->device.IsOpen() && !OpenStep(entry, now, open_attempted)) return;
  // A pass up to 1 ms before nextRead still reads; one tick further early does not.
  if (entry->removed || now + oneMs_ < entry->nextRead) return;
  ReadAndDispatch(entry);
  if (entry->removed) return;
  KeepaliveStep(entry, now);
  if (entry->removed) return;
  StatsStep(entry, now);
  if (entry->removed) return;
  // Scheduled from this pass's time, not from the previous nextRead.
  entry->nextRead = now + entry->pollPeriod;
}

bool CUsbPoller::OpenStep(UsbThreadEntry* entry, int64_t now, bool* open_attempted) {
  CPhotonarchThreadBase* handler = entry->handler;
  if (*open_attempted) return false;
  // A handler that has tried once waits here until AllowRetries sets retry.
  if (handler->tried && !handler->retry) return false;
  *open_attempted = true;
  MessagePrintf("Attempting HID Open %s: %s\n", handler->Name(), handler->device.serial.c_str());
  // exchange returns the old flag, so only a handler's first attempt passes quiet = false to Open.
  const bool quiet = handler->tried.exchange(true);
  handler->retry = false;
  if (!handler->device.Open(quiet)) return false;
  MessagePrintf("Photonarch %s HID opened\n", handler->Name());
  handler->OnOpen();
  // OnOpen may remove the entry; returning false then stops PollEntry.
  if (entry->removed) return false;
  ClearStats(entry);
  // Keepalives start no earlier than one second after the open, and the first statistics period
  // ends statsInterval_ seconds after it.
  entry->keepaliveDue = now + Time_SecondsToTicks(1.0);
  entry->statsDue = now + Time_SecondsToTicks(statsInterval_);
  return true;
}

void CUsbPoller::ReadAndDispatch(UsbThreadEntry* entry) {
  CPhotonarchThreadBase* handler = entry->handler;
  uint8_t slots[kMaxReadsPerPass][kReportBufferSize];
  int32_t results[kMaxReadsPerPass];
  int64_t ticks[kMaxReadsPerPass];
  int reads = 0;
  int last_good = -1;  // none when all reads returned data: more may be waiting
  // Reads stop at the first result of 0 (no data) or below (error), and every result is kept. For
  // example, with 12 queued reports the first pass makes ten reads that all return data, so
  // last_good stays -1. The next pass gets two reports and an empty third read, which sets
  // last_good to 1.
  while (reads < kMaxReadsPerPass) {
    const int k = reads++;
    // Timeout 0: a read returns at once when nothing is queued.
    results[k] = handler->device.Read(slots[k], 0, &ticks[k]);
    if (results[k] <= 0) {
      last_good = k - 1;
      break;
    }
  }
  for (int k = 0; k < reads; ++k) {
    // Only the final result can be 0 or negative, so every report read before it has already been
    // dispatched.
    if (results[k] < 0) {
      MessagePrintf("Photonarch %s HID device error\n", handler->Name());
      handler->device.Close();
      handler->OnClose();
      return;
    }
    if (results[k] == 0) return;
    // After a clear, lastReport is 0 and the first report has no earlier time to measure a gap
    // from.
    if (entry->lastReport != 0)
      entry->maxGap = std::max(entry->maxGap, ticks[k] - entry->lastReport);
    ++entry->reportCount;
    entry->lastReport = ticks[k];
    // True only for the report read just before an empty or failing read.
    handler->OnReport(slots[k], results[k], HostSecondsOfTick(ticks[k]), k == last_good);
    if (entry->removed) return;
  }
}

void CUsbPoller::KeepaliveStep(UsbThreadEntry* entry, int64_t now) {
  CPhotonarchThreadBase* handler = entry->handler;
  const int64_t period = Time_SecondsToTicks(handler->KeepalivePeriod());
  // A period of 0 turns keepalives off. Otherwise both the silence since the last report and
  // keepaliveDue must be passed. With a 50 ms period and passes 1 ms apart from the open at t, the
  // first is sent at t+1001 ms, the next is due at 1051 and sent at 1052.
  if (period == 0 || now <= entry->lastReport + period || now <= entry->keepaliveDue) return;
  handler->Keepalive();
  if (entry->removed) return;
  // Keepalive may have changed the period.
  entry->keepaliveDue = now + Time_SecondsToTicks(handler->KeepalivePeriod());
}

void CUsbPoller::StatsStep(UsbThreadEntry* entry, int64_t now) {
  // Strictly after statsDue. Integer division gives the rate, so 9990 reports over 10 s give 999.
  if (now <= entry->statsDue) return;
  // A period whose end is noticed more than 20 ms late is dropped unreported.
  if (now < entry->statsDue + statsLateness_) {
    // No rate without a period to divide by.
    entry->rate =
        statsInterval_ > 0 ? entry->reportCount / static_cast<uint32_t>(statsInterval_) : 0;
    entry->maxInterval = Time_TicksToSeconds(entry->maxGap);
    entry->handler->OnStats(entry->rate, entry->maxInterval);
    if (entry->removed) return;
  }
  // The next period starts at this pass, reported or not. A report at 10005 ms sets the next end
  // to 20005 ms, so a pass at 20030 ms is 25 ms late and that period is dropped.
  entry->statsDue = now + Time_SecondsToTicks(statsInterval_);
  entry->reportCount = 0;
  entry->maxGap = 0;
}

void CUsbPoller::ResetStats(int32_t interval_seconds) {
  // Also zeroes nextRead, keepaliveDue and statsDue, so the next pass reads each open device and
  // its statistics period ends at once, unreported.
  for (const auto& entry : entries_) ClearStats(entry.get());
  statsInterval_ = interval_seconds;
}

std::string CUsbPoller::StatusText() const {
  std::string text = "USB status (rates over " + std::to_string(statsInterval_) + " sec)\n";
  for (const auto& entry : entries_) {
    const CPhotonarchThreadBase* handler = entry->handler;
    std::ostringstream line;
    // Ids in hex, space-padded to four columns (0xa1d shows as " a1d"); the name is left-aligned
    // in 12 columns.
    line << "  " << std::hex << std::setw(4) << handler->device.vendorId << " " << std::setw(4)
         << handler->device.productId << " " << std::dec << handler->device.serial << " "
         << std::left << std::setw(12) << handler->Name() << "  ";
    // Checked first: an unregistered handler shows "not running" whatever its device state.
    if (!handler->registered) {
      line << "not running";
    } else if (!handler->device.IsOpen()) {
      line << "closed";
    } else if (entry->maxInterval < 0) {
      line << "measuring...";
    } else {
      // The interval is truncated to whole milliseconds.
      line << std::right << std::setw(4) << entry->rate << "/sec, max interval "
           << static_cast<int64_t>(entry->maxInterval * 1000) << "ms";
    }
    line << "\n";
    text += line.str();
  }
  return text;
}

}  // namespace corvan
