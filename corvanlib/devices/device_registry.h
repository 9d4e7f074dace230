#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "corvanlib/devices/device_clock.h"

namespace corvan {

class CPhotonarchIMUThread;
class CPhotonarchOpticalThread;
class CVrControllerUsbThread;

// One tracked device or receiver, by serial: its clock and, while anybody holds it, its
// report threads. Entries are made by the registry on first lookup and live until the process
// ends; the report threads come with the first Acquire and go with the last Release, and the
// clock survives them.
//
// Threads: the thread pointers and the reference count are guarded by the device-lifetime
// lock, which is outermost of the library's locks: never call Acquire, Release, IsOpen or
// IsReady on the polling thread or from a listener.
class SharedDeviceEntry {
 public:
  explicit SharedDeviceEntry(const std::string& serial);
  SharedDeviceEntry(const SharedDeviceEntry&) = delete;
  SharedDeviceEntry& operator=(const SharedDeviceEntry&) = delete;

  // Counts a holder; the first creates the report threads and registers them with the polling
  // thread, each waiting up to 0.5 s for its first open attempt. Always true.
  bool Acquire();
  // The last holder unregisters and deletes the report threads. Always true.
  bool Release();
  // The IMU thread and, but on a receiver, the optical thread exist, and every report thread
  // the entry has is registered (their devices may still be closed).
  bool IsOpen();
  // IsOpen, and the devices are open and a receiver's wireless link is alive. A receiver's
  // link check may send to the device: it is made without any lock held, and the report
  // threads stay until it has ended.
  bool IsReady();
  // When ready, the IMU thread's firmware or hardware text, asked under the device-lifetime
  // lock so that a Release on another thread cannot take the thread away meanwhile. Otherwise
  // false, with `text` emptied.
  bool GetVersionString(std::string* text);
  bool GetHardwareString(std::string* text);

  const std::string serial;
  DeviceClock clock;
  // Owned; under the device-lifetime lock.
  CPhotonarchIMUThread* imuThread = nullptr;
  CPhotonarchOpticalThread* opticalThread = nullptr;   // devices that are not receivers only
  CVrControllerUsbThread* controllerThread = nullptr;  // wired controller input, when any
  int32_t referenceCount = 0;
};

// Creates the process-wide registry; the start-up unit calls it once.
void DeviceRegistry_CreateInstance();

// The entry to use for `serial`: a ready direct connection wins over a receiver link; a serial
// that is only known through a receiver resolves to the receiver's entry, or to none while that
// receiver is closed. A serial seen for the first time gets an entry. Unless `allowUnattached`,
// the serial must be in the attached-device table, otherwise none (the new entry stays).
// Empty serials give none. Takes the device-lifetime lock: not for the polling thread. A
// receiver's link check is made with no lock held.
SharedDeviceEntry* DeviceRegistry_FindEntry(const std::string& serial, bool allowUnattached);
// The serial's entry, created when absent, without any check; none for an empty serial.
SharedDeviceEntry* DeviceRegistry_GetOrCreateEntry(const std::string& serial);
// Records that the device `link_serial` is reached through `receiver`, printing
// "<link>: Connected to receiver <serial>" when that is news. With `createEntry`, the linked
// serial also gets an entry of its own.
void DeviceRegistry_RegisterReceiverLink(const std::string& link_serial, bool createEntry,
                                         SharedDeviceEntry* receiver);
// Clears every link through the receiver whose IMU thread is `thread` (the keys stay).
void DeviceRegistry_UnregisterReceiverLinks(const CPhotonarchIMUThread* thread);
// The attached-device id that carries a wired device's controller input; read when the
// entry's report threads are created.
void DeviceRegistry_SetAttachedDeviceId(const std::string& serial, int32_t id);
// The stored id; 0 when none was set.
int32_t DeviceRegistry_GetAttachedDeviceId(const std::string& serial);

// Counts every change of device reachability: link changes, report-thread opens and closes.
// Wraps; compare for equality only. Read without a lock.
int32_t DeviceRegistry_GetGeneration();
void DeviceRegistry_IncrementGeneration();

}  // namespace corvan
