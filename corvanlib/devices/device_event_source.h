#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace corvan {

// What a device event source reports; only arrivals reach the watcher's listener.
enum class DeviceEventKind {
  kArrival,
  kOther,  // removal, change, or anything else the source reports
};

// Where the device-arrival watcher waits for device events: the hidraw monitor in the program,
// a fake in tests. One thread waits and takes events; any thread may call Wake.
class IDeviceEventSource {
 public:
  virtual ~IDeviceEventSource() = default;

  // Returns when events are pending, when Wake was called since the last return, or after
  // `timeout_ms`. What it returned for is not reported: the caller takes what is pending.
  virtual void WaitForEvents(uint32_t timeout_ms) = 0;
  // Takes the next pending event without waiting; false when none is pending.
  virtual bool TakeEvent(DeviceEventKind* kind) = 0;
  // Makes the current or the next WaitForEvents return at once.
  virtual void Wake() = 0;
};

// Opens an event source; null when it cannot be opened (the factory logs why). Called once,
// on the watcher's thread.
using DeviceEventSourceFactory = std::function<std::unique_ptr<IDeviceEventSource>()>;

}  // namespace corvan
