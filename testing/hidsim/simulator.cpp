/*
 * Holds the single simulator state behind a recursive mutex, with a condition variable that state
 * changes signal through NotifyChange. Callers take the lock with Acquire, then add, unplug or
 * remove devices, create and check handles, and pump input. Pumping polls each interface's model
 * and generator when they are due and copies the reports into the queue of every live open handle.
 * Waiters block in WaitUntil or WaitForChange until the next signal or a deadline. Times are
 * steady-clock seconds from Now(), with kNever meaning no deadline.
 */
#include "testing/hidsim/simulator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace hidsim {

// Steady-clock seconds since its epoch: unaffected by wall-clock changes, so only differences and
// comparisons are meaningful.
double Now() {
  using std::chrono::duration;
  using std::chrono::steady_clock;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

namespace detail {
namespace {

// Must use the same clock as Now(). Infinity cannot be converted, which is why WaitForChange
// treats kNever separately.
std::chrono::steady_clock::time_point ToTimePoint(double seconds) {
  using namespace std::chrono;
  return steady_clock::time_point(duration_cast<steady_clock::duration>(duration<double>(seconds)));
}

}  // namespace

Simulator& Simulator::Get() {
  // Leaked on purpose: threads of the code under test may still call in while statics die.
  static Simulator* simulator = new Simulator;
  return *simulator;
}

// The predicate runs with the lock held, and the wait releases the lock. After the deadline the
// predicate is checked once more, so a change right at the timeout still counts; spurious wakeups
// just loop.
bool Simulator::WaitUntil(const std::function<bool()>& predicate, double timeout_seconds) {
  Lock lock(mutex_);
  const double deadline = Now() + timeout_seconds;
  while (!predicate()) {
    if (Now() >= deadline) return predicate();
    changed_.wait_until(lock, ToTimePoint(deadline));
  }
  return true;
}

void Simulator::SleepUnlocked(Lock& lock, double seconds) {
  // A zero or negative time returns at once and keeps the lock.
  if (seconds <= 0.0) return;
  lock.unlock();
  // Other threads may change any state while the lock is released.
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  lock.lock();
}

void Simulator::WaitForChange(Lock& lock, double until) {
  if (std::isinf(until)) {
    changed_.wait(lock);
  } else {
    changed_.wait_until(lock, ToTimePoint(until));
  }
}

// Device, handle and listener counters keep growing across resets, so old ids are not reused; the
// hidraw numbering restarts at /dev/hidraw0.
void Simulator::Reset() {
  // A handle still open stays known, dead, for the code that holds it; a closed one is
  // forgotten, so that long runs (fuzzing) do not pile them up.
  for (auto it = handles_.begin(); it != handles_.end();) {
    hid_device_& handle = *it->second;
    if (!handle.open) {
      it = handles_.erase(it);
      continue;
    }
    handle.open = false;
    handle.dead = true;
    // Reports still queued on the handle are dropped.
    handle.queue.clear();
    ++it;
  }
  devices_.clear();
  faults_.clear();
  journal_.clear();
  journal_limit_ = 100000;
  violations_.clear();
  strict_ = false;
  next_hidraw_ = 0;
  arrival_listeners_.clear();
  // Wakes every waiter so it re-checks its condition against the emptied state.
  NotifyChange();
}

DeviceId Simulator::AddDevice(std::shared_ptr<SimDevice> model, std::vector<InterfaceSpec> specs) {
  Device device;
  device.id = next_device_++;
  device.model = model;
  // Each spec becomes one Interface whose index is its position in `specs`, matching the model's
  // Interfaces() list.
  for (size_t i = 0; i < specs.size(); ++i) {
    auto iface = std::make_shared<Interface>();
    iface->device = device.id;
    iface->index = static_cast<int>(i);
    iface->iface_spec = std::move(specs[i]);
    iface->model = model;
    if (iface->iface_spec.path.empty()) {
      // Automatic paths skip any number already in use: if an added device took "/dev/hidraw0"
      // explicitly, the counter moves on to "/dev/hidraw1".
      do {
        iface->iface_spec.path = "/dev/hidraw" + std::to_string(next_hidraw_++);
      } while (FindInterface(iface->iface_spec.path) != nullptr);
    } else if (FindInterface(iface->iface_spec.path) != nullptr) {
      // Thrown before the device is stored, so nothing is added, though the device and hidraw
      // counters have already advanced.
      throw std::invalid_argument("hidsim: path already in use: " + iface->iface_spec.path);
    }
    device.interfaces.push_back(std::move(iface));
  }
  const DeviceId id = device.id;
  const Device& added = devices_.emplace(id, std::move(device)).first->second;
  // Listeners are told only after the device is in devices_, so FindInterface can locate the
  // announced path.
  for (const auto& iface : added.interfaces) AnnounceArrival(iface->iface_spec.path);
  NotifyChange();
  return id;
}

Device* Simulator::FindDevice(DeviceId id) {
  auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : &it->second;
}

Interface* Simulator::FindInterface(const std::string& path) {
  for (auto& [id, device] : devices_) {
    for (auto& iface : device.interfaces) {
      if (iface->iface_spec.path == path) return iface.get();
    }
  }
  return nullptr;
}

void Simulator::RemoveDevice(DeviceId id) {
  Device* device = FindDevice(id);
  // An unknown id is ignored.
  if (device == nullptr) return;
  for (auto& iface : device->interfaces) {
    // Unplugging first kills the open handles; marking the interface removed then makes any later
    // SetPlugged on it do nothing. Handles keep their own shared_ptr, so the Interface outlives
    // the erase.
    SetPlugged(iface.get(), false);
    iface->removed = true;
  }
  devices_.erase(id);
  NotifyChange();
}

void Simulator::SetPlugged(Interface* iface, bool plugged) {
  if (iface->removed) return;
  // An arrival is announced only on an unplugged-to-plugged change, not for a repeated plug.
  const bool arrives = plugged && !iface->plugged;
  iface->plugged = plugged;
  if (!plugged) {
    // Killed handles stay in open_handles and remain open until the code holding them closes them.
    for (hid_device* dev : iface->open_handles) {
      dev->dead = true;
      dev->queue.clear();
    }
  }
  if (arrives) AnnounceArrival(iface->iface_spec.path);
  NotifyChange();
}

int Simulator::AddArrivalListener(ArrivalListener listener) {
  const int id = next_arrival_listener_++;
  arrival_listeners_.emplace(id, std::move(listener));
  return id;
}

void Simulator::AnnounceArrival(const std::string& path) {
  // Listeners run with the lock held, in registration (id) order.
  for (const auto& [id, listener] : arrival_listeners_) listener(path);
}

void Simulator::PumpInput(Interface* iface, double now) {
  // An unplugged interface is not polled; its due times stay where they were, so a replug catches
  // up on the next pump.
  if (!iface->plugged) return;
  std::vector<Bytes> reports;
  if (iface->model && iface->model_due <= now) {
    // Polled only once due; the returned time decides the next poll. Model reports come before
    // generator reports in the same batch.
    iface->model_due = iface->model->PollInput(iface->index, now, &reports);
  }
  if (iface->generator && iface->generator_due <= now) {
    iface->generator_due = iface->generator(now, &reports);
  }
  if (!reports.empty()) Deliver(iface, reports);
}

// Returns how many live handles were reached; a handle counts even when its queue is full.
int Simulator::Deliver(Interface* iface, const std::vector<Bytes>& reports) {
  int reached = 0;
  for (hid_device* dev : iface->open_handles) {
    if (dev->dead) continue;
    ++reached;
    for (const Bytes& report : reports) {
      // Reports past the limit are dropped: with 63 queued and 3 arriving, only the first is kept.
      if (dev->queue.size() < kInputQueueLimit) dev->queue.push_back(report);
    }
  }
  NotifyChange();
  return reached;
}

// The earlier of the model and generator due times, or kNever when the interface has neither.
double Simulator::NextInputDue(const Interface* iface) const {
  double due = kNever;
  if (iface->model) due = std::min(due, iface->model_due);
  if (iface->generator) due = std::min(due, iface->generator_due);
  return due;
}

hid_device* Simulator::NewHandle(const std::shared_ptr<Interface>& iface, const char* function) {
  auto handle = std::make_unique<hid_device_>();
  handle->number = next_handle_++;
  handle->iface = iface;
  handle->opened_by = function;
  hid_device* dev = handle.get();
  // handles_ owns the handle for the rest of the process, and the interface lists it as open.
  handles_.emplace(dev, std::move(handle));
  iface->open_handles.push_back(dev);
  if (iface->model) {
    iface->model->OnOpen(iface->index);
    // A zero due time makes the next pump poll the model right away, after OnOpen.
    iface->model_due = 0.0;
  }
  NotifyChange();
  return dev;
}

// Checked in order null, unknown, then closed, each with its own violation text. A dead handle
// that is still open passes.
hid_device* Simulator::CheckHandle(hid_device* dev, const char* function) {
  if (dev == nullptr) {
    Violation(std::string(function) + " called with a NULL handle");
    return nullptr;
  }
  if (!IsKnownHandle(dev)) {
    Violation(std::string(function) + " called with a handle the simulator never gave out");
    return nullptr;
  }
  if (!dev->open) {
    Violation(std::string(function) + " called on closed " + Describe(dev));
    return nullptr;
  }
  return dev;
}

void Simulator::BeginNonRead(hid_device* dev, const char* function) {
  if (dev->busy > 0) {
    // An overlap is recorded, but the call still proceeds and busy counts both calls; each call
    // must be paired with EndNonRead.
    Violation(std::string(function) + " overlaps " + dev->busy_function + " on " + Describe(dev));
  }
  ++dev->busy;
  dev->busy_function = function;
  NotifyChange();
}

void Simulator::EndNonRead(hid_device* dev) { --dev->busy; }

void Simulator::TrackEnumeration(hid_device_info* head) {
  // An empty enumeration (null head) is not tracked.
  if (head != nullptr) enumerations_.insert(head);
}

// An unknown head returns false and leaves every tracked list in place.
bool Simulator::ForgetEnumeration(hid_device_info* head) {
  if (enumerations_.count(head) == 0) return false;
  // The whole chain is walked because any node may be the head of a list that was joined onto it.
  for (hid_device_info* entry = head; entry != nullptr; entry = entry->next) {
    enumerations_.erase(entry);
  }
  return true;
}

std::string Describe(const hid_device* dev) {
  std::string text = "handle " + std::to_string(dev->number);
  if (dev->iface) text += " on " + dev->iface->iface_spec.path;
  return text;
}

}  // namespace detail
}  // namespace hidsim
