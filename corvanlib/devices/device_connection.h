#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "corvanlib/devices/device_clock.h"
#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/optical_thread.h"

namespace corvan {

class SharedDeviceEntry;

// A data source's hold on one device: finds its registry entry, acquires it and hooks the
// source's listeners into its report threads, and notices (through the registry generation)
// when the device moved to another entry or vanished.
//
// Threads: one connection is used by one thread at a time. Connect and Disconnect take the
// device-lifetime lock and wait for the polling thread, and the polling thread calls the
// connection's listeners: never call them while holding a lock that a listener takes (the
// data source's own lock), nor on the polling thread.
class DeviceConnection {
 public:
  explicit DeviceConnection(const std::string& serial);
  // Disconnects.
  ~DeviceConnection();
  DeviceConnection(const DeviceConnection&) = delete;
  DeviceConnection& operator=(const DeviceConnection&) = delete;

  // Acquires the serial's entry, first letting go of a different one. False when no entry is
  // found or its report threads are not registered.
  bool Connect();
  // Takes the listeners out of the report threads, keeps a copy of the device clock, waits
  // until the polling thread is outside its pass (so that no listener of this connection is
  // called afterwards) and releases the entry.
  void Disconnect();
  // The device changed its entry (or lost it) since the last look; stays true until Connect.
  bool HasChanged();
  // Installs this connection's listeners in the entry's report threads.
  void PushCallbacks();

  // The IMU listener is the IMU thread's main listener and an IMU-sample listener.
  void SetImuCallback(CPhotonarchIMUThread::ICallback* listener);
  // The optical listener, and the sync-detect mode (0, 1, 2) to apply while it is set.
  void SetOpticalCallback(CPhotonarchOpticalThread::ICallback* listener, int mode);

  // The entry's clock while connected, else this connection's copy of it. Any thread may ask,
  // also while the connection's own thread connects or disconnects.
  DeviceClock* Clock();
  SharedDeviceEntry* Entry() const { return entry_.load(); }

  const std::string serial;

 private:
  friend class DeviceConnectionTestPeer;

  // Written by the connection's thread only; atomic for Clock() and Entry() on other threads.
  std::atomic<SharedDeviceEntry*> entry_{nullptr};
  int32_t generationSeen_ = 0;
  CPhotonarchIMUThread::ICallback* imuCallback_ = nullptr;
  CPhotonarchIMUThread::IVrcCallback* vrcCallback_ = nullptr;
  CPhotonarchOpticalThread::ICallback* opticalCallback_ = nullptr;
  CPhotonarchIMUThread::IAuxEventCallback* auxEventCallback_ = nullptr;
  CPhotonarchIMUThread::IImuCallback* extraImuCallback_ = nullptr;
  DeviceClock ownClock_;
  int32_t syncDetectMode_ = 0;
};

}  // namespace corvan
