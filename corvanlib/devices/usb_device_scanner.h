#pragma once

#include <atomic>
#include <memory>

#include "corvanlib/devices/device_event_source.h"
#include "corvanlib/devices/hidraw_monitor.h"
#include "corvanlib/devices/usb_device_callback.h"
#include "corvanlib/platform/sync.h"

namespace corvan {

struct DeviceMessageWindow_t;
class CUsbDeviceScannerThread;

// The device-arrival watcher. Its thread opens a device event source once and waits on it; on
// each arrival it tells the USB polling thread (NotifyUsbDeviceChange), so that closed devices
// are opened again, and then calls the listener. A source that cannot be opened is not tried
// again: the watcher then idles until stopped and never calls the listener.
//
// Start, Stop and the destructor belong to one thread (the program's main thread); the
// listener may be set or replaced from any thread. The owner of the listener stops the watcher
// (or destroys it) before the listener goes away: after Stop returns it is never called.
class CUsbDeviceScanner {
 public:
  // `factory` opens the event source on the watcher's thread.
  explicit CUsbDeviceScanner(DeviceEventSourceFactory factory = CreateHidrawMonitor);
  // Stops the watcher.
  ~CUsbDeviceScanner();
  CUsbDeviceScanner(const CUsbDeviceScanner&) = delete;
  CUsbDeviceScanner& operator=(const CUsbDeviceScanner&) = delete;

  // Null: arrivals still reach the USB polling thread but no listener.
  void SetListener(IUsbDeviceCallback* listener) { this->listener.store(listener); }
  // Starts the watcher thread; does nothing when it was started before (also after Stop).
  void Start();
  // Ends the watcher thread and waits for it; closes the event source.
  void Stop();

 private:
  friend struct DeviceMessageWindow_t;
  friend class CUsbDeviceScannerThread;

  // The watcher thread's body: open the source once, then pump it or idle until stopped.
  void RunWatcher(const std::atomic<bool>& running);

  std::atomic<IUsbDeviceCallback*> listener{nullptr};
  std::unique_ptr<DeviceMessageWindow_t> window;  // written by the watcher under windowLock
  std::unique_ptr<CUsbDeviceScannerThread> thread;
  bool windowCreationTried = false;  // the watcher thread's own

  DeviceEventSourceFactory factory;
  bool started = false;
  // Orders the watcher's publication of `window` and its idle wait against Stop's wake-up.
  CCriticalSection windowLock;
  CConditionVariable idleWake;
};

}  // namespace corvan
