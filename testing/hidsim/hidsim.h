#pragma once

// hidsim: a simulated HID back end behind hidapi's C API (<hidapi/hidapi.h>).
//
// Test binaries link the `hidsim` library in place of hidapi; whole programs run with
// libhidsim.so preloaded and a scene file named by HIDSIM_SCENE (scene.h). Everything behaves
// as Linux hidapi (hidraw) does: one enumeration entry per interface; hid_get_feature_report
// returns the data bytes + 1 for the report id; each open handle has its own input queue of at
// most 64 reports (newer reports are dropped when it is full); hid_read_timeout honours 0, a
// positive timeout and -1; a handle opened before an unplug stays dead after a replug.
//
// This header is the control API for tests. All of it is thread-safe: one process-wide lock
// guards the simulator, and handlers, generators and models run with it held (so they must not
// block, nor call WaitUntil). Device models implement SimDevice (sim_device.h).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/hidsim/sim_device.h"

namespace hidsim {

using DeviceId = int;

// Seconds on the monotonic clock; the time base of models, generators and the journal.
double Now();

// Forgets every device, handle, handler, fault, violation and journal entry, and turns strict
// mode off. Handles still held by the code under test fail from then on; handles already
// closed are forgotten, so that long runs do not pile them up.
void Reset();

// Devices and interfaces.

// Adds a device, plugged in. Its interfaces are listed in the order given, after every
// interface added before. Returns the new device's id (never reused).
DeviceId AddDevice(std::shared_ptr<SimDevice> model);
// A device without behaviour of its own: handlers, generators and QueueInput drive it.
DeviceId AddDevice(std::vector<InterfaceSpec> interfaces);

// Paths of the device's interfaces, in order; empty for an unknown id.
std::vector<std::string> PathsOf(DeviceId device);

// Remove: gone for good. Unplug: not listed and not openable until Replug. Either way every
// handle open on it fails from then on (-1), and stays failed after a replug.
void RemoveDevice(DeviceId device);
void Unplug(DeviceId device);
void Replug(DeviceId device);
void UnplugInterface(const std::string& path);
void ReplugInterface(const std::string& path);

// Arrivals: each interface that comes onto the bus (added, or replugged after an unplug) is
// announced to every listener with its path, as the system announces a new hidraw node. The
// listener runs with the simulator's lock held: it must not block nor call the simulator.
// Reset removes every listener.
using ArrivalListener = std::function<void(const std::string& path)>;
int AddArrivalListener(ArrivalListener listener);  // returns the id that removes it
void RemoveArrivalListener(int id);

// Input reports.

// Delivers the reports, in order and at once, to every handle open on the interface. Returns
// the number of handles reached (0: nobody had it open, the reports are lost).
int QueueInput(const std::string& path, const std::vector<Bytes>& reports);
int QueueInput(const std::string& path, const Bytes& report);

// Produces input reports on its own schedule: appends those due at or before `now` and
// returns when the next one is due (kNever: none). Polled on every read of the interface.
using InputGenerator = std::function<double(double now, std::vector<Bytes>* reports)>;
void SetInputGenerator(const std::string& path, InputGenerator generator);  // empty: none

// Per-report handlers (take precedence over the device model).

constexpr int kAnyReport = -1;

// Returns the report's bytes after the id, or nullopt to stall the request.
using GetFeatureHandler = std::function<std::optional<Bytes>(uint8_t report_id)>;
// Receives the report as sent, id first; false stalls (feature) or fails (write) it.
using ReportHandler = std::function<bool(const Bytes& report)>;

// `report_id` kAnyReport serves every id without a handler of its own. An empty function
// removes the handler.
void SetGetFeatureHandler(const std::string& path, int report_id, GetFeatureHandler handler);
void SetSetFeatureHandler(const std::string& path, int report_id, ReportHandler handler);
void SetWriteHandler(const std::string& path, int report_id, ReportHandler handler);

// Fault injection.

enum class Fn { kEnumerate, kOpen, kClose, kGetFeature, kSetFeature, kRead, kWrite, kOther };
const char* FnName(Fn fn);

constexpr int kForever = -1;

struct Fault {
  enum class Action {
    kFail,   // the call fails (-1 or NULL) without reaching the device
    kShort,  // the call moves only `short_length` bytes (report id included) and says so
    kDelay,  // the call is held `delay_seconds` before it proceeds (outside the lock)
  };
  Fn fn = Fn::kGetFeature;
  Action action = Action::kFail;
  std::string path;            // empty: any interface
  int report_id = kAnyReport;  // feature reports and writes only
  int skip = 0;                // matching calls let through before the fault acts
  int times = 1;               // matching calls affected; kForever: all of them
  size_t short_length = 0;
  double delay_seconds = 0.0;
};

// Faults are tried in the order injected. Every matching delay applies; the first matching
// fail or short reply decides. Closes cannot fail, only be delayed.
void InjectFault(const Fault& fault);
void ClearFaults();

// Shorthands.
void FailNext(Fn fn, const std::string& path, int times);
void FailAlways(Fn fn, const std::string& path);
void ShortReplies(Fn fn, const std::string& path, size_t length, int times);
void DelayCalls(Fn fn, const std::string& path, double seconds, int times);

// Journal.

struct CallRecord {
  double time = 0.0;  // Now() when the call returned
  std::thread::id thread;
  Fn fn = Fn::kOther;
  const char* function = "";  // hidapi's name, e.g. "hid_read_timeout"
  uint64_t handle = 0;        // numbered from 1 in opening order; 0: no handle
  std::string path;           // interface concerned, if any
  int report_id = -1;         // -1: none
  Bytes bytes;                // sent (set, write) or received (get, read), id included
  int result = 0;
  std::string detail;  // e.g. enumeration filter, read timeout, buffer length
};

// Every call is journaled; the oldest records are dropped past the limit (100000 by default,
// 0 turns the journal off).
std::vector<CallRecord> Journal();
std::vector<CallRecord> Journal(Fn fn, const std::string& path = "");
// The opens of the interface at `path` that succeeded, as journaled.
size_t SuccessfulOpens(const std::string& path);
void ClearJournal();
void SetJournalLimit(size_t records);
std::string FormatRecord(const CallRecord& record);  // one line, no newline

// Blocks until `predicate` holds, re-testing it after every call and control change, or
// until the timeout; returns the predicate's last value. The predicate runs under the lock.
bool WaitUntil(const std::function<bool()>& predicate, double timeout_seconds);

// Handles currently open, and calls under way (reads; all others), on one interface or
// (empty path) on all.
int OpenHandleCount(const std::string& path = "");
int ReadsInProgress(const std::string& path = "");
int OtherCallsInProgress(const std::string& path = "");

// Strict mode.

// In strict mode the simulator records as violations: two non-read calls overlapping on one
// handle, a close during a read, any use of a closed handle, a double close, a handle it never
// gave out, and an enumeration list it does not know being freed. Violations are also printed
// to stderr as they happen.
void SetStrict(bool strict);
std::vector<std::string> TakeViolations();
// One line per handle left open, and one for enumeration lists not yet freed.
std::vector<std::string> LeakReport();

}  // namespace hidsim
