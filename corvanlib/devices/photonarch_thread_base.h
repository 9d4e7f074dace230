#pragma once

#include <atomic>
#include <cstdint>

#include "corvanlib/devices/hid_device.h"

namespace corvan {

class DeviceClock;

// Base of the per-device report threads (IMU, optical, wired controller, headset). Despite the
// name they run no thread of their own: once registered (UsbThread_Register) the USB polling
// thread opens their device, reads it and calls the virtual operations below, always on the
// polling thread and under its lock, so they must not block for long.
//
// A derived destructor calls Unregister first, so that the polling thread has let go of the
// object before it is torn down.
class CPhotonarchThreadBase {
 public:
  // Vendor id 0 means 0xC0DE and product id 0 means 0x2000. Sets the device's target (a serial
  // or a device path, see CHidDevice::SetTarget) and opens nothing.
  CPhotonarchThreadBase(DeviceClock* clock, const char* serial_or_path, int32_t interface_number,
                        uint32_t vendor_id, uint32_t product_id);
  // Frees the device, closing any open handle.
  virtual ~CPhotonarchThreadBase();
  CPhotonarchThreadBase(const CPhotonarchThreadBase&) = delete;
  CPhotonarchThreadBase& operator=(const CPhotonarchThreadBase&) = delete;

  // One input report of `length` bytes, read at `host_seconds`; `isLast` marks the last report
  // of a pass that drained the device's queue.
  virtual void OnReport(const uint8_t* report, int32_t length, double host_seconds,
                        bool isLast) = 0;
  // "IMU", "Optical", "VrController", "HMD".
  virtual const char* Name() const = 0;
  virtual void OnOpen();
  virtual void OnClose();
  // Called while the device is silent for longer than KeepalivePeriod().
  virtual void Keepalive();
  // Reports per second and the largest gap between reports, in seconds, of the last period.
  virtual void OnStats(uint32_t rate, double max_interval);
  // Seconds between reads of the device; taken once, at registration.
  virtual double PollPeriod() = 0;
  // Seconds of silence before a keepalive; 0 (the default) means none.
  virtual double KeepalivePeriod();

  // Leaves the polling thread: the device's handle is handed over to it to be closed, and the
  // last report thread to leave stops it. Safe to call when not registered.
  void Unregister();

  // Counts a report whose id this report thread does not handle, in one table of 256 counters
  // shared by every report thread, and prints the 1st, 1001st, 2001st... of each id.
  void CountUnknownReport(const uint8_t* report, int32_t length);

  DeviceClock* clock;  // not owned
  CHidDevice device;   // closed while its handle is none
  // Set by the constructor and by registration, cleared when Unregister ends.
  std::atomic<bool> registered{true};
  // An open has been attempted since registration; a further attempt is allowed.
  std::atomic<bool> tried{false};
  std::atomic<bool> retry{false};
};

}  // namespace corvan
