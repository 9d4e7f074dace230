// hidapi's C API over the simulated devices.
#include <hidapi/hidapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "testing/hidsim/scene.h"
#include "testing/hidsim/simulator.h"

using hidsim::Bytes;
using hidsim::CallRecord;
using hidsim::Fn;
using hidsim::detail::FaultOutcome;
using hidsim::detail::Interface;
using hidsim::detail::Simulator;

namespace {

// Error text of calls with no usable handle, kept per thread; hid_error(NULL) returns it, and only
// failures overwrite it, so it keeps the last failure's text.
thread_local std::wstring global_error = L"Success";

// Each entry point reaches the simulator through here, so a scene named in the environment is
// loaded before the first call does any work.
Simulator& Sim() {
  hidsim::LoadSceneFromEnvironmentOnce();
  return Simulator::Get();
}

// Returns a malloc'd copy including the terminator, which FreeEntries releases with free; an
// absent string, or a failed allocation, gives null.
wchar_t* DupWide(const std::optional<std::wstring>& text) {
  if (!text) return nullptr;
  auto* copy = static_cast<wchar_t*>(std::malloc((text->size() + 1) * sizeof(wchar_t)));
  if (copy != nullptr) std::wmemcpy(copy, text->c_str(), text->size() + 1);
  return copy;
}

// Saves next before freeing each entry, since the entry holds the link.
void FreeEntries(hid_device_info* entry) {
  while (entry != nullptr) {
    hid_device_info* next = entry->next;
    std::free(entry->path);
    std::free(entry->serial_number);
    std::free(entry->manufacturer_string);
    std::free(entry->product_string);
    std::free(entry);
    entry = next;
  }
}

// The handle is read only after IsKnownHandle accepts it, so a stale or foreign pointer leaves
// handle 0 and an empty path in the record.
CallRecord MakeRecord(Fn fn, const char* function, const hid_device* dev) {
  CallRecord record;
  record.fn = fn;
  record.function = function;
  if (dev != nullptr && Simulator::Get().IsKnownHandle(const_cast<hid_device*>(dev))) {
    record.handle = dev->number;
    if (dev->iface) record.path = dev->iface->iface_spec.path;
  }
  return record;
}

// Why a handle cannot reach its device, or null when it can.
const wchar_t* Unreachable(const hid_device* dev, const FaultOutcome& outcome) {
  // Tested in this order, so a handle closed while a delay had released the lock reports the close
  // rather than an unplug or an injected fault.
  if (!dev->open) return L"handle closed during the call";
  if (dev->dead) return L"No such device (unplugged)";
  if (outcome.fail) return L"injected failure";
  return nullptr;
}

int Fail(hid_device* dev, const wchar_t* reason) {
  dev->error = reason;
  return -1;
}

// The feature and output transfers, which share their checks and bookkeeping. `data` holds the
// report id in byte 0.
int Transfer(Fn fn, const char* function, hid_device* dev, unsigned char* data, size_t length) {
  Simulator& sim = Sim();
  Simulator::Lock lock = sim.Acquire();
  CallRecord record = MakeRecord(fn, function, dev);
  // A rejected handle, null buffer or zero length is journaled as -1 without taking faults or
  // reaching the device.
  if (sim.CheckHandle(dev, function) == nullptr || data == nullptr || length == 0) {
    record.result = -1;
    sim.Record(std::move(record));
    return -1;
  }
  // Byte 0 is the report id for every transfer kind; it selects both the handler and the matching
  // faults.
  const uint8_t report_id = data[0];
  record.report_id = report_id;
  record.detail = "length " + std::to_string(length);
  // BeginNonRead and EndNonRead bracket the call so that two non-read calls overlapping on one
  // handle can be noticed in strict mode.
  sim.BeginNonRead(dev, function);
  const FaultOutcome outcome = sim.TakeFaults(fn, record.path, report_id);
  // The delay is served with the lock released, so the handle may be closed or its device
  // unplugged meanwhile; that is why reachability is tested only after it.
  sim.SleepUnlocked(lock, outcome.delay_seconds);

  int result = -1;
  if (const wchar_t* reason = Unreachable(dev, outcome)) {
    Fail(dev, reason);
  } else {
    Interface* iface = dev->iface.get();
    if (fn == Fn::kGetFeature) {
      std::optional<Bytes> reply;
      // Lookup order: a handler for this id, then the kAnyReport handler, then the model; with
      // none of them the request stalls.
      auto handler = iface->get_handlers.find(report_id);
      if (handler == iface->get_handlers.end())
        handler = iface->get_handlers.find(hidsim::kAnyReport);
      if (handler != iface->get_handlers.end()) {
        reply = handler->second(report_id);
      } else if (iface->model) {
        Bytes bytes;
        if (iface->model->GetFeature(iface->index, report_id, &bytes)) reply = std::move(bytes);
      }
      if (reply) {
        // The reply gains one byte for the id and is clipped to the caller's buffer: a 63-byte
        // reply in a 65-byte buffer gives 64, in a 10-byte buffer 10 with 9 data bytes; a short
        // fault clips further.
        size_t count = std::min(reply->size() + 1, length);
        if (outcome.shorten) count = std::min(count, outcome.short_length);
        // A count of 1 moves only the id already in data[0], so nothing is copied.
        if (count > 1) std::memcpy(data + 1, reply->data(), count - 1);
        record.bytes.assign(data, data + count);
        result = static_cast<int>(count);
      } else {
        Fail(dev, L"Broken pipe (the device stalled the request)");
      }
    } else {
      const Bytes report(data, data + length);
      record.bytes = report;
      // Writes and feature sets differ only in which handler table and model method they reach;
      // the report passed on keeps its id byte.
      auto& handlers = fn == Fn::kWrite ? iface->write_handlers : iface->set_handlers;
      auto handler = handlers.find(report_id);
      if (handler == handlers.end()) handler = handlers.find(hidsim::kAnyReport);
      bool accepted;
      if (handler != handlers.end()) {
        accepted = handler->second(report);
      } else if (iface->model) {
        accepted = fn == Fn::kWrite ? iface->model->Write(iface->index, report)
                                    : iface->model->SetFeature(iface->index, report);
      } else {
        // A bare device takes whatever reaches its OUT endpoint, but knows no feature report.
        accepted = fn == Fn::kWrite;
      }
      if (accepted) {
        // Success returns the full length sent, id included, unless a short fault caps it.
        result =
            static_cast<int>(outcome.shorten ? std::min(length, outcome.short_length) : length);
      } else {
        Fail(dev, L"Broken pipe (the device stalled the request)");
      }
    }
    // Zeroed after every transfer that got past the reachability check, stalled or not; calls that
    // failed before the device leave it.
    iface->model_due = 0.0;  // a reply may now be due
  }
  sim.EndNonRead(dev);
  record.result = result;
  sim.Record(std::move(record));
  return result;
}

int Read(const char* function, hid_device* dev, unsigned char* data, size_t length,
         int timeout_ms) {
  Simulator& sim = Sim();
  Simulator::Lock lock = sim.Acquire();
  CallRecord record = MakeRecord(Fn::kRead, function, dev);
  record.detail = "timeout " + std::to_string(timeout_ms);
  if (sim.CheckHandle(dev, function) == nullptr || data == nullptr) {
    record.result = -1;
    sim.Record(std::move(record));
    return -1;
  }
  // The reading count is what ReadsInProgress and the close-during-read check see; NotifyChange
  // wakes waiters so they observe it.
  ++dev->reading;
  sim.NotifyChange();
  // Reads match faults on any report id, since a read names none.
  const FaultOutcome outcome = sim.TakeFaults(Fn::kRead, record.path, hidsim::kAnyReport);
  sim.SleepUnlocked(lock, outcome.delay_seconds);

  // Any negative timeout waits with no deadline; 0 makes the deadline now, so one pass pumps input
  // and returns 0 if the queue is empty; 30 ms gives now + 0.03.
  const double deadline = timeout_ms < 0 ? hidsim::kNever : hidsim::Now() + timeout_ms * 0.001;
  int result = -1;
  for (;;) {
    // Tested on every pass, so a close or unplug during the wait ends the read with -1.
    if (const wchar_t* reason = Unreachable(dev, outcome)) {
      Fail(dev, reason);
      break;
    }
    const double now = hidsim::Now();
    // Pumping before the queue test lets input that fell due while waiting be delivered on this
    // pass.
    sim.PumpInput(dev->iface.get(), now);
    if (!dev->queue.empty()) {
      const Bytes report = std::move(dev->queue.front());
      dev->queue.pop_front();
      // A report longer than the buffer is cut to the buffer's length and the rest is lost, since
      // the report is already popped.
      size_t count = std::min(report.size(), length);
      if (outcome.shorten) count = std::min(count, outcome.short_length);
      if (count > 0) std::memcpy(data, report.data(), count);  // an empty report has no data
      record.bytes.assign(report.begin(), report.begin() + count);
      result = static_cast<int>(count);
      break;
    }
    // Reached only with an empty queue, so a timeout returns 0 rather than an error.
    if (now >= deadline) {
      result = 0;
      break;
    }
    // Waits until the deadline or the interface's next due input, whichever is earlier, unless a
    // change wakes it sooner.
    sim.WaitForChange(lock, std::min(deadline, sim.NextInputDue(dev->iface.get())));
  }
  --dev->reading;
  record.result = result;
  sim.Record(std::move(record));
  return result;
}

// Always returns -1; the error text goes to the thread's text for a null handle, or to the handle
// when CheckHandle accepts it.
int NotSupported(const char* function, hid_device* dev) {
  Simulator& sim = Sim();
  Simulator::Lock lock = sim.Acquire();
  CallRecord record = MakeRecord(Fn::kOther, function, dev);
  record.result = -1;
  if (dev == nullptr) {
    global_error = L"not supported by the simulator";
  } else if (sim.CheckHandle(dev, function) != nullptr) {
    dev->error = L"not supported by the simulator";
  }
  sim.Record(std::move(record));
  return -1;
}

// field points to the InterfaceSpec member to copy, so the three string getters share this body.
int GetString(const char* function, hid_device* dev,
              const std::optional<std::wstring> hidsim::InterfaceSpec::*field, wchar_t* string,
              size_t maxlen) {
  Simulator& sim = Sim();
  Simulator::Lock lock = sim.Acquire();
  CallRecord record = MakeRecord(Fn::kOther, function, dev);
  record.result = -1;
  if (sim.CheckHandle(dev, function) != nullptr) {
    const std::optional<std::wstring>& text = dev->iface->iface_spec.*field;
    // A dead handle fails before the string is looked at, even though the text is still stored.
    if (dev->dead) {
      Fail(dev, L"No such device (unplugged)");
    } else if (!text || string == nullptr || maxlen == 0) {
      Fail(dev, L"string not available");
    } else {
      // The copy is truncated to leave room for the terminator: maxlen 5 and a seven-character
      // text give four characters and a nul.
      const size_t count = std::min(text->size(), maxlen - 1);
      std::wmemcpy(string, text->c_str(), count);
      string[count] = L'\0';
      record.result = 0;
    }
  }
  sim.Record(std::move(record));
  return record.result;
}

}  // namespace

extern "C" {

// Forces the scene to load; it never fails.
int hid_init(void) {
  Sim();
  return 0;
}

int hid_exit(void) { return 0; }

hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
  Simulator& sim = Sim();
  Simulator::Lock lock = sim.Acquire();
  CallRecord record = MakeRecord(Fn::kEnumerate, "hid_enumerate", nullptr);
  char filter[40];
  std::snprintf(filter, sizeof(filter), "vid %04x pid %04x", vendor_id, product_id);
  record.detail = filter;
  // Enumeration faults are matched with an empty path, as no interface is named yet.
  const FaultOutcome outcome = sim.TakeFaults(Fn::kEnumerate, "", hidsim::kAnyReport);
  sim.SleepUnlocked(lock, outcome.delay_seconds);

  hid_device_info* head = nullptr;
  hid_device_info** tail = &head;
  int count = 0;
  for (const auto& [id, device] : sim.devices()) {
    for (const auto& iface : device.interfaces) {
      const hidsim::InterfaceSpec& iface_spec = iface->iface_spec;
      // A fail fault yields an empty list rather than an error: NULL with the no-devices text, and
      // count 0 in the journal.
      if (outcome.fail || !iface->plugged) continue;
      // Zero in either id is a wildcard, so hid_enumerate(0, 0) lists every plugged interface.
      if (vendor_id != 0 && iface_spec.vendor_id != vendor_id) continue;
      if (product_id != 0 && iface_spec.product_id != product_id) continue;
      // calloc leaves next and every field not set below zeroed.
      auto* entry = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
      entry->path = strdup(iface_spec.path.c_str());
      entry->vendor_id = iface_spec.vendor_id;
      entry->product_id = iface_spec.product_id;
      entry->serial_number = DupWide(iface_spec.serial);
      entry->release_number = iface_spec.release_number;
      entry->manufacturer_string = DupWide(iface_spec.manufacturer);
      entry->product_string = DupWide(iface_spec.product);
      entry->usage_page = iface_spec.usage_page;
      entry->usage = iface_spec.usage;
      entry->interface_number = iface_spec.interface_number;
      entry->bus_type = HID_API_BUS_USB;
      *tail = entry;
      tail = &entry->next;
      ++count;
    }
  }
  if (head == nullptr) global_error = L"No HID devices found in the system.";
  // Registered so hid_free_enumeration can tell the list is the simulator's and LeakReport can
  // list it until freed.
  sim.TrackEnumeration(head);
  record.result = count;
  sim.Record(std::move(record));
  return head;
}

void hid_free_enumeration(hid_device_info* devs) {
  if (devs == nullptr) return;
  Simulator& sim = Sim();
  Simulator::Lock lock = sim.Acquire();
  CallRecord record = MakeRecord(Fn::kOther, "hid_free_enumeration", nullptr);
  // A list the simulator did not give out is reported as a violation and left unfreed.
  if (sim.ForgetEnumeration(devs)) {
    FreeEntries(devs);
  } else {
    sim.Violation("hid_free_enumeration of a list the simulator did not give out");
    record.result = -1;
  }
  sim.Record(std::move(record));
}

hid_device* hid_open_path(const char* path) {
  Simulator& sim = Sim();
  Simulator::Lock lock = sim.Acquire();
  CallRecord record = MakeRecord(Fn::kOpen, "hid_open_path", nullptr);
  // A null path is journaled as empty and fails as not found.
  record.path = path == nullptr ? "" : path;
  const FaultOutcome outcome = sim.TakeFaults(Fn::kOpen, record.path, hidsim::kAnyReport);
  sim.SleepUnlocked(lock, outcome.delay_seconds);

  hid_device* dev = nullptr;
  Interface* iface = path == nullptr ? nullptr : sim.FindInterface(path);
  if (outcome.fail) {
    global_error = L"injected failure";
  } else if (iface == nullptr || !iface->plugged) {
    global_error = L"No such file or directory";
  } else {
    // The interface's owning shared pointer is found in its device's list so the new handle shares
    // ownership of it.
    for (const auto& shared : sim.FindDevice(iface->device)->interfaces) {
      if (shared.get() == iface) dev = sim.NewHandle(shared, "hid_open_path");
    }
  }
  record.result = dev == nullptr ? -1 : static_cast<int>(dev->number);
  record.handle = dev == nullptr ? 0 : dev->number;
  sim.Record(std::move(record));
  return dev;
}

// Takes the first plugged interface matching both ids, in device then interface order; a null
// serial matches any, and an interface without a serial never matches a given one.
hid_device* hid_open(unsigned short vendor_id, unsigned short product_id,
                     const wchar_t* serial_number) {
  std::string path;
  {
    Simulator& sim = Sim();
    Simulator::Lock lock = sim.Acquire();
    for (const auto& [id, device] : sim.devices()) {
      for (const auto& iface : device.interfaces) {
        const hidsim::InterfaceSpec& iface_spec = iface->iface_spec;
        if (!iface->plugged || iface_spec.vendor_id != vendor_id || iface_spec.product_id != product_id) {
          continue;
        }
        if (serial_number != nullptr && (!iface_spec.serial || *iface_spec.serial != serial_number)) continue;
        path = iface_spec.path;
        break;
      }
      if (!path.empty()) break;
    }
    // Only a miss is journaled under hid_open; a hit is journaled by hid_open_path.
    if (path.empty()) {
      CallRecord record = MakeRecord(Fn::kOpen, "hid_open", nullptr);
      record.result = -1;
      sim.Record(std::move(record));
      global_error = L"Device with requested VID/PID/(SerialNumber) not found";
      return nullptr;
    }
  }
  // Called after the lock is released, since hid_open_path takes it again; the interface is looked
  // up afresh there, so an unplug in between fails the open.
  return hid_open_path(path.c_str());
}

void hid_close(hid_device* dev) {
  if (dev == nullptr) return;
  Simulator& sim = Sim();
  Simulator::Lock lock = sim.Acquire();
  CallRecord record = MakeRecord(Fn::kClose, "hid_close", dev);
  if (!sim.IsKnownHandle(dev)) {
    sim.Violation("hid_close of a handle the simulator never gave out");
    record.result = -1;
  } else if (!dev->open) {
    sim.Violation("double close of " + hidsim::detail::Describe(dev));
    record.result = -1;
  } else {
    // A close during a read is recorded but still carried out; the read then fails on its next
    // pass with the closed-handle text.
    if (dev->reading > 0) {
      sim.Violation("hid_close during a read on " + hidsim::detail::Describe(dev));
    }
    sim.BeginNonRead(dev, "hid_close");
    const FaultOutcome outcome = sim.TakeFaults(Fn::kClose, record.path, hidsim::kAnyReport);
    sim.SleepUnlocked(lock, outcome.delay_seconds);
    sim.EndNonRead(dev);
    // The handle is not freed here but marked closed, so later calls on the pointer are seen as
    // use of a closed handle; its pending input is dropped.
    dev->open = false;
    dev->queue.clear();
    Interface* iface = dev->iface.get();
    auto& open = iface->open_handles;
    open.erase(std::remove(open.begin(), open.end(), dev), open.end());
    // The model hears of the close only for a live handle.
    if (iface->model && !dev->dead) iface->model->OnClose(iface->index);
  }
  sim.Record(std::move(record));
}

int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
  // Transfer does not write into the buffer for an output report.
  return Transfer(Fn::kWrite, "hid_write", dev, const_cast<unsigned char*>(data), length);
}

int hid_send_feature_report(hid_device* dev, const unsigned char* data, size_t length) {
  return Transfer(Fn::kSetFeature, "hid_send_feature_report", dev, const_cast<unsigned char*>(data),
                  length);
}

int hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length) {
  return Transfer(Fn::kGetFeature, "hid_get_feature_report", dev, data, length);
}

int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
  return Read("hid_read_timeout", dev, data, length, milliseconds);
}

// Blocks with -1 unless the handle was set nonblocking, which makes the read a single pass with
// timeout 0; an unknown handle keeps -1 and is rejected inside Read.
int hid_read(hid_device* dev, unsigned char* data, size_t length) {
  int timeout = -1;
  {
    Simulator::Lock lock = Sim().Acquire();
    if (Simulator::Get().IsKnownHandle(dev) && dev->nonblocking) timeout = 0;
  }
  return Read("hid_read", dev, data, length, timeout);
}

int hid_set_nonblocking(hid_device* dev, int nonblock) {
  Simulator& sim = Sim();
  Simulator::Lock lock = sim.Acquire();
  // An invalid handle is neither journaled nor changed.
  if (sim.CheckHandle(dev, "hid_set_nonblocking") == nullptr) return -1;
  dev->nonblocking = nonblock != 0;
  return 0;
}

int hid_get_input_report(hid_device* dev, unsigned char*, size_t) {
  return NotSupported("hid_get_input_report", dev);
}

int hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen) {
  return GetString("hid_get_manufacturer_string", dev, &hidsim::InterfaceSpec::manufacturer, string,
                   maxlen);
}

int hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
  return GetString("hid_get_product_string", dev, &hidsim::InterfaceSpec::product, string, maxlen);
}

int hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen) {
  return GetString("hid_get_serial_number_string", dev, &hidsim::InterfaceSpec::serial, string,
                   maxlen);
}

// Always NULL; the failure text is set as NotSupported does.
hid_device_info* hid_get_device_info(hid_device* dev) {
  NotSupported("hid_get_device_info", dev);
  return nullptr;
}

int hid_get_indexed_string(hid_device* dev, int, wchar_t*, size_t) {
  return NotSupported("hid_get_indexed_string", dev);
}

// A null handle reads the thread's text without the lock; for a handle the pointer goes into its
// error string, which that handle's next failure replaces.
const wchar_t* hid_error(hid_device* dev) {
  if (dev == nullptr) return global_error.c_str();
  Simulator& sim = Sim();
  Simulator::Lock lock = sim.Acquire();
  if (!sim.IsKnownHandle(dev)) return L"unknown handle";
  return dev->error.empty() ? L"Success" : dev->error.c_str();
}

// A function-local static, so the returned pointer stays valid for the program's life.
const hid_api_version* hid_version(void) {
  static const hid_api_version version = {HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR,
                                          HID_API_VERSION_PATCH};
  return &version;
}

const char* hid_version_str(void) { return HID_API_VERSION_STR; }

}  // extern "C"
