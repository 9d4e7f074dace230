// The control API of hidsim.h over the simulator's state.
#include <algorithm>

#include "testing/hidsim/hidsim.h"
#include "testing/hidsim/simulator.h"

namespace hidsim {
namespace {

using detail::Interface;
using detail::Simulator;

// A bare device: everything it does comes from test handlers, generators and QueueInput.
class BareDevice : public SimDevice {
 public:
  explicit BareDevice(std::vector<InterfaceSpec> interfaces) : interfaces_(std::move(interfaces)) {}
  std::vector<InterfaceSpec> Interfaces() const override { return interfaces_; }

 private:
  std::vector<InterfaceSpec> interfaces_;
};

// Runs `action` on the interface at `path`, if there is one, under the lock.
template <typename Action>
void WithInterface(const std::string& path, Action action) {
  Simulator& sim = Simulator::Get();
  auto lock = sim.Acquire();
  if (Interface* iface = sim.FindInterface(path)) {
    action(iface);
    sim.NotifyChange();
  }
}

// Sums `count` over the open handles on `path` (empty: all).
template <typename Count>
int SumOverOpenHandles(const std::string& path, Count count) {
  auto lock = Simulator::Get().Acquire();
  int sum = 0;
  for (const auto& [pointer, handle] : Simulator::Get().handles()) {
    if (handle->open && (path.empty() || handle->iface->iface_spec.path == path)) {
      sum += count(*handle);
    }
  }
  return sum;
}

}  // namespace

void Reset() {
  auto lock = Simulator::Get().Acquire();
  Simulator::Get().Reset();
}

DeviceId AddDevice(std::shared_ptr<SimDevice> model) {
  auto lock = Simulator::Get().Acquire();
  std::vector<InterfaceSpec> specs = model->Interfaces();
  return Simulator::Get().AddDevice(std::move(model), std::move(specs));
}

DeviceId AddDevice(std::vector<InterfaceSpec> interfaces) {
  return AddDevice(std::make_shared<BareDevice>(std::move(interfaces)));
}

std::vector<std::string> PathsOf(DeviceId device) {
  auto lock = Simulator::Get().Acquire();
  std::vector<std::string> paths;
  if (detail::Device* found = Simulator::Get().FindDevice(device)) {
    for (const auto& iface : found->interfaces) paths.push_back(iface->iface_spec.path);
  }
  return paths;
}

void RemoveDevice(DeviceId device) {
  auto lock = Simulator::Get().Acquire();
  Simulator::Get().RemoveDevice(device);
}

void Unplug(DeviceId device) {
  for (const std::string& path : PathsOf(device)) UnplugInterface(path);
}

void Replug(DeviceId device) {
  for (const std::string& path : PathsOf(device)) ReplugInterface(path);
}

void UnplugInterface(const std::string& path) {
  WithInterface(path, [](Interface* iface) { Simulator::Get().SetPlugged(iface, false); });
}

void ReplugInterface(const std::string& path) {
  WithInterface(path, [](Interface* iface) { Simulator::Get().SetPlugged(iface, true); });
}

int AddArrivalListener(ArrivalListener listener) {
  auto lock = Simulator::Get().Acquire();
  return Simulator::Get().AddArrivalListener(std::move(listener));
}

void RemoveArrivalListener(int id) {
  auto lock = Simulator::Get().Acquire();
  Simulator::Get().RemoveArrivalListener(id);
}

int QueueInput(const std::string& path, const std::vector<Bytes>& reports) {
  int reached = 0;
  WithInterface(path, [&](Interface* iface) {
    if (iface->plugged) reached = Simulator::Get().Deliver(iface, reports);
  });
  return reached;
}

int QueueInput(const std::string& path, const Bytes& report) {
  return QueueInput(path, std::vector<Bytes>{report});
}

void SetInputGenerator(const std::string& path, InputGenerator generator) {
  WithInterface(path, [&](Interface* iface) {
    iface->generator = std::move(generator);
    iface->generator_due = 0.0;
  });
}

void SetGetFeatureHandler(const std::string& path, int report_id, GetFeatureHandler handler) {
  WithInterface(path, [&](Interface* iface) {
    if (handler) {
      iface->get_handlers[report_id] = std::move(handler);
    } else {
      iface->get_handlers.erase(report_id);
    }
  });
}

void SetSetFeatureHandler(const std::string& path, int report_id, ReportHandler handler) {
  WithInterface(path, [&](Interface* iface) {
    if (handler) {
      iface->set_handlers[report_id] = std::move(handler);
    } else {
      iface->set_handlers.erase(report_id);
    }
  });
}

void SetWriteHandler(const std::string& path, int report_id, ReportHandler handler) {
  WithInterface(path, [&](Interface* iface) {
    if (handler) {
      iface->write_handlers[report_id] = std::move(handler);
    } else {
      iface->write_handlers.erase(report_id);
    }
  });
}

void InjectFault(const Fault& fault) {
  auto lock = Simulator::Get().Acquire();
  Simulator::Get().InjectFault(fault);
}

void ClearFaults() {
  auto lock = Simulator::Get().Acquire();
  Simulator::Get().ClearFaults();
}

void FailNext(Fn fn, const std::string& path, int times) {
  Fault fault;
  fault.fn = fn;
  fault.path = path;
  fault.times = times;
  InjectFault(fault);
}

void FailAlways(Fn fn, const std::string& path) { FailNext(fn, path, kForever); }

void ShortReplies(Fn fn, const std::string& path, size_t length, int times) {
  Fault fault;
  fault.fn = fn;
  fault.action = Fault::Action::kShort;
  fault.path = path;
  fault.times = times;
  fault.short_length = length;
  InjectFault(fault);
}

void DelayCalls(Fn fn, const std::string& path, double seconds, int times) {
  Fault fault;
  fault.fn = fn;
  fault.action = Fault::Action::kDelay;
  fault.path = path;
  fault.times = times;
  fault.delay_seconds = seconds;
  InjectFault(fault);
}

std::vector<CallRecord> Journal() {
  auto lock = Simulator::Get().Acquire();
  return Simulator::Get().Journal();
}

std::vector<CallRecord> Journal(Fn fn, const std::string& path) {
  std::vector<CallRecord> records = Journal();
  records.erase(std::remove_if(records.begin(), records.end(),
                               [&](const CallRecord& record) {
                                 return record.fn != fn || (!path.empty() && record.path != path);
                               }),
                records.end());
  return records;
}

size_t SuccessfulOpens(const std::string& path) {
  size_t count = 0;
  for (const CallRecord& call : Journal(Fn::kOpen, path)) count += call.result > 0;
  return count;
}

void ClearJournal() {
  auto lock = Simulator::Get().Acquire();
  Simulator::Get().ClearJournal();
}

void SetJournalLimit(size_t records) {
  auto lock = Simulator::Get().Acquire();
  Simulator::Get().SetJournalLimit(records);
}

bool WaitUntil(const std::function<bool()>& predicate, double timeout_seconds) {
  return Simulator::Get().WaitUntil(predicate, timeout_seconds);
}

int OpenHandleCount(const std::string& path) {
  return SumOverOpenHandles(path, [](const hid_device_&) { return 1; });
}

int ReadsInProgress(const std::string& path) {
  return SumOverOpenHandles(path, [](const hid_device_& handle) { return handle.reading; });
}

int OtherCallsInProgress(const std::string& path) {
  return SumOverOpenHandles(path, [](const hid_device_& handle) { return handle.busy; });
}

void SetStrict(bool strict) {
  auto lock = Simulator::Get().Acquire();
  Simulator::Get().SetStrict(strict);
}

std::vector<std::string> TakeViolations() {
  auto lock = Simulator::Get().Acquire();
  return Simulator::Get().TakeViolations();
}

std::vector<std::string> LeakReport() {
  auto lock = Simulator::Get().Acquire();
  return Simulator::Get().LeakReport();
}

}  // namespace hidsim
