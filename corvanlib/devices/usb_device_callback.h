#pragma once

namespace corvan {

// The listener of the device-arrival watcher (CUsbDeviceScanner). Called on the watcher's
// thread once per device arrival. The watcher does not own its listener.
class IUsbDeviceCallback {
 public:
  virtual void OnUsbDeviceArrival() = 0;

 protected:
  ~IUsbDeviceCallback() = default;
};

}  // namespace corvan
