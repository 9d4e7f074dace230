#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "corvanlib/devices/device_connection.h"
#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/optical_thread.h"
#include "corvanlib/platform/sync.h"
#include "corvanlib/sources/data_source.h"
#include "corvanlib/sync/bounded_queue.h"

namespace corvan {

// The "IMU only" source: listens to one device's report threads through a DeviceConnection and
// queues its IMU samples and device errors; optical input is ignored. The sync-detect source
// builds on it and fills the text queue too.
//
// Threads: the listener operations run on the USB polling thread; everything else on the
// program's threads. One re-entrant lock guards the queues and the newest IMU time, and every
// push wakes one waiter. The lock is never held while the connection is changed (that waits
// for the polling thread, which may be waiting for the lock) nor while the registry is asked
// whether the device was replaced (the registry's locks come first).
class CPhotonarchSource : public IPhotonarchSource,
                          public CPhotonarchIMUThread::ICallback,
                          public CPhotonarchOpticalThread::ICallback {
 public:
  static constexpr size_t kImuQueueCapacity = 1000;
  static constexpr size_t kEventQueueCapacity = 10;
  static constexpr size_t kTextQueueCapacity = 20;

  // `name` is the registry's key for the device: its serial, or a link name.
  explicit CPhotonarchSource(const std::string& name);
  // Disconnects first, so that no listener call is under way while the object goes.
  ~CPhotonarchSource() override;
  CPhotonarchSource(const CPhotonarchSource&) = delete;
  CPhotonarchSource& operator=(const CPhotonarchSource&) = delete;

  void Start() override;
  void Stop() override;
  bool IsOpen() override;
  bool IsConnected() override;
  // Also zeroes the newest IMU time.
  void ClearImuQueue() override;
  void WaitForData(int milliseconds) override;
  bool PopMessage(std::string* message) override;
  // A replaced device comes first: code 1 with data 0 at the current device time,
  // the IMU queue dropped and the connection made anew. Then the queued events.
  bool PopEvent(SourceEventRecord* event) override;
  bool PopImuSample(ImuSampleRecord* sample) override;
  bool PopFrame(OpticalFrame*) override { return false; }
  bool PopBdx(BaseStationInfo*, BaseDynamicState*) override { return false; }
  // The oldest queued sample's time, else the newest IMU time (0 after a clear).
  double GetTime() override;
  std::string GetDisplayName() override { return "IMU only!"; }
  std::string GetStatsString() override { return std::string(); }
  bool GetVersionString(std::string* text) override;
  bool GetHardwareString(std::string* text) override;
  DeviceClock* GetClock() override { return connection.Clock(); }
  double GetHostTime() override;

  // Listener side, on the polling thread. Both interfaces' operations of the same signature
  // share one handler.
  void OnImuSample(double time, double accel_x, double accel_y, double accel_z, double gyro_x,
                   double gyro_y, double gyro_z, unsigned flags) override;
  // Codes 1 and 7 drop the IMU queue first; a time of 0 becomes the current device time.
  void OnError(int code, int data, double time) override;
  void OnOpticalSample(int, double, double) override {}
  void OnDemodPulses(double, int) override {}
  void OnChannelSync(int, int, int, double) override {}
  void OnChannelHit(int, int, double) override {}
  void OnSampleData(int, int, double, uint32_t, uint32_t) override {}

  const std::string name;

 protected:
  virtual void OnStart() {}
  virtual void OnStop() {}

  void PushMessage(const std::string& text);
  // The device was replaced or a queue holds an entry. Not under the lock.
  bool HasData();
  // A queue holds an entry. Takes the lock (re-entrant).
  bool HasQueuedData();
  // Host seconds now minus the clock's offset.
  double DeviceTimeNow();
  // Hands the connection this source's optical listener with a sync-detect mode (0, 1, 2).
  // Under the lock. While a connect or disconnect is under way the mode waits for its end:
  // the connection serves one thread at a time, and a listener must not put itself back into
  // report threads that a disconnect is emptying.
  void SetOpticalMode(int mode);
  // Connect or Disconnect without the lock held, then any waiting optical mode.
  bool ChangeConnection(bool connect);

  DeviceConnection connection;
  CCriticalSection lock;
  CConditionVariable dataReady;
  double newestImuTime = 0.0;  // under the lock

 private:
  template <typename T>
  void PushAndWake(BoundedQueue<T>* queue, T entry);

  BoundedQueue<ImuSampleRecord> imuQueue{kImuQueueCapacity};        // under the lock
  BoundedQueue<SourceEventRecord> eventQueue{kEventQueueCapacity};  // under the lock
  BoundedQueue<std::string> textQueue{kTextQueueCapacity};          // under the lock
  // Under the lock.
  bool connectionChanging_ = false;
  bool opticalModeWaiting_ = false;
  int opticalMode_ = 0;
};

}  // namespace corvan
