#pragma once

// The simulator's state, shared by the hidapi functions (hid_api.cpp) and the control API
// (control.cpp). Private to testing/hidsim/.

#include <hidapi/hidapi.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "testing/hidsim/hidsim.h"

namespace hidsim::detail {

// Linux hidraw keeps at most this many reports per open handle and drops newer ones.
constexpr size_t kInputQueueLimit = 64;

struct Interface {
  DeviceId device = 0;
  int index = 0;  // into the model's Interfaces()
  InterfaceSpec iface_spec;
  std::shared_ptr<SimDevice> model;  // null for a device without behaviour of its own
  bool plugged = true;
  bool removed = false;
  std::map<int, GetFeatureHandler> get_handlers;
  std::map<int, ReportHandler> set_handlers;
  std::map<int, ReportHandler> write_handlers;
  InputGenerator generator;
  double generator_due = 0.0;
  double model_due = 0.0;
  std::vector<hid_device*> open_handles;
};

struct Device {
  DeviceId id = 0;
  std::shared_ptr<SimDevice> model;
  std::vector<std::shared_ptr<Interface>> interfaces;
};

}  // namespace hidsim::detail

// hidapi's opaque handle. Never freed while the process runs, so that a use after close is
// caught instead of reading freed memory.
struct hid_device_ {
  uint64_t number = 0;
  std::shared_ptr<hidsim::detail::Interface> iface;
  const char* opened_by = "";
  bool open = true;
  bool dead = false;  // unplugged or removed since it was opened
  bool nonblocking = false;
  int busy = 0;  // non-read calls in progress
  const char* busy_function = "";
  int reading = 0;
  std::deque<hidsim::Bytes> queue;
  std::wstring error;
};

namespace hidsim::detail {

// What the injected faults decided for one call.
struct FaultOutcome {
  bool fail = false;
  bool shorten = false;
  size_t short_length = 0;
  double delay_seconds = 0.0;
};

class Simulator {
 public:
  using Lock = std::unique_lock<std::recursive_mutex>;

  static Simulator& Get();  // created on first use, never destroyed

  Lock Acquire() { return Lock(mutex_); }
  void NotifyChange() { changed_.notify_all(); }
  bool WaitUntil(const std::function<bool()>& predicate, double timeout_seconds);
  // Releases the lock for `seconds`, then takes it again.
  void SleepUnlocked(Lock& lock, double seconds);
  // Waits on the change signal until notified or `until` (Now() seconds, kNever: no limit).
  void WaitForChange(Lock& lock, double until);

  void Reset();

  // Devices. The caller holds the lock.
  DeviceId AddDevice(std::shared_ptr<SimDevice> model, std::vector<InterfaceSpec> specs);
  Device* FindDevice(DeviceId id);
  Interface* FindInterface(const std::string& path);  // also unplugged ones, not removed ones
  void RemoveDevice(DeviceId id);
  void SetPlugged(Interface* iface, bool plugged);
  // Arrival listeners. The caller holds the lock.
  int AddArrivalListener(ArrivalListener listener);
  void RemoveArrivalListener(int id) { arrival_listeners_.erase(id); }
  const std::map<DeviceId, Device>& devices() const { return devices_; }

  // Input. The caller holds the lock.
  void PumpInput(Interface* iface, double now);
  int Deliver(Interface* iface, const std::vector<Bytes>& reports);
  double NextInputDue(const Interface* iface) const;

  // Handles. The caller holds the lock.
  hid_device* NewHandle(const std::shared_ptr<Interface>& iface, const char* function);
  // The handle if it is known and open; otherwise a violation is recorded and null returned.
  hid_device* CheckHandle(hid_device* dev, const char* function);
  bool IsKnownHandle(hid_device* dev) const { return handles_.count(dev) != 0; }
  const std::unordered_map<hid_device*, std::unique_ptr<hid_device_>>& handles() const {
    return handles_;
  }
  void BeginNonRead(hid_device* dev, const char* function);
  void EndNonRead(hid_device* dev);

  // Enumeration lists given out and not yet freed.
  void TrackEnumeration(hid_device_info* head);
  // Forgets every list whose head is on the chain `head` starts (callers may join lists, as
  // hidapi frees a whole chain); false when `head` itself was not given out.
  bool ForgetEnumeration(hid_device_info* head);

  // Faults. The caller holds the lock.
  void InjectFault(const Fault& fault);
  void ClearFaults() { faults_.clear(); }
  FaultOutcome TakeFaults(Fn fn, const std::string& path, int report_id);

  // Journal and strict mode. The caller holds the lock.
  void Record(CallRecord record);
  std::vector<CallRecord> Journal() const { return {journal_.begin(), journal_.end()}; }
  void ClearJournal() { journal_.clear(); }
  void SetJournalLimit(size_t records);
  void SetJournalFile(const std::string& path);
  void Violation(const std::string& text);
  void SetStrict(bool strict) { strict_ = strict; }
  bool strict() const { return strict_; }
  std::vector<std::string> TakeViolations();
  std::vector<std::string> LeakReport() const;

 private:
  Simulator() = default;
  void AnnounceArrival(const std::string& path);

  std::recursive_mutex mutex_;
  std::condition_variable_any changed_;
  std::map<DeviceId, Device> devices_;
  DeviceId next_device_ = 1;
  int next_hidraw_ = 0;
  std::map<int, ArrivalListener> arrival_listeners_;
  int next_arrival_listener_ = 1;
  std::unordered_map<hid_device*, std::unique_ptr<hid_device_>> handles_;
  uint64_t next_handle_ = 1;
  std::set<hid_device_info*> enumerations_;
  struct ActiveFault {
    Fault fault;
    int skip;
    int left;
  };
  std::vector<ActiveFault> faults_;
  std::deque<CallRecord> journal_;
  size_t journal_limit_ = 100000;
  FILE* journal_file_ = nullptr;
  bool strict_ = false;
  std::vector<std::string> violations_;
};

std::string Describe(const hid_device* dev);  // "handle 3 on /dev/hidraw0"

}  // namespace hidsim::detail
