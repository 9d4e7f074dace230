/*
 * Implements the IMU-only source. The report threads call OnImuSample and OnError on the polling
 * thread, and these push into bounded queues under one lock and wake a waiter. Program threads
 * block in WaitForData and drain the queues with the Pop methods. ChangeConnection connects or
 * disconnects with the lock released, then applies any optical mode set meanwhile. PopEvent also
 * checks for a replaced device; when it finds one, it reports a closed event, drops the IMU queue
 * and reconnects.
 */
#include "corvanlib/sources/photonarch_source.h"

#include <utility>

#include "corvanlib/devices/device_registry.h"
#include "corvanlib/devices/report_error_codes.h"
#include "corvanlib/platform/host_clock.h"

namespace corvan {

// Registers this object as IMU listener and as optical listener with mode 0 before Start connects
// anything.
CPhotonarchSource::CPhotonarchSource(const std::string& name) : name(name), connection(name) {
  Sync_InitCriticalSection(&lock);
  Sync_InitConditionVariable(&dataReady);
  connection.SetImuCallback(this);
  connection.SetOpticalCallback(this, 0);
  CScopedLock guard(&lock);
  imuQueue.clear();
  newestImuTime = 0.0;
}

CPhotonarchSource::~CPhotonarchSource() {
  ChangeConnection(false);
  // Virtual calls from a destructor reach this class's own versions.
  OnStop();
  ClearImuQueue();
}

void CPhotonarchSource::Start() {
  ChangeConnection(true);
  OnStart();
}

void CPhotonarchSource::Stop() {
  ChangeConnection(false);
  OnStop();
  ClearImuQueue();
}

bool CPhotonarchSource::ChangeConnection(bool connect) {
  {
    CScopedLock guard(&lock);
    connectionChanging_ = true;
  }
  bool connected = false;
  if (connect) {
    connected = connection.Connect();
  } else {
    connection.Disconnect();
  }
  CScopedLock guard(&lock);
  connectionChanging_ = false;
  // A SetOpticalMode call made during the change only stored its mode; that mode is applied here,
  // after the change ends.
  if (opticalModeWaiting_) {
    opticalModeWaiting_ = false;
    connection.SetOpticalCallback(this, opticalMode_);
  }
  return connected;
}

void CPhotonarchSource::SetOpticalMode(int mode) {
  CScopedLock guard(&lock);
  opticalMode_ = mode;
  // During a connect or disconnect the mode is only recorded. If several calls come in that
  // window, only the last mode is kept, and ChangeConnection applies it.
  if (connectionChanging_) {
    opticalModeWaiting_ = true;
    return;
  }
  connection.SetOpticalCallback(this, mode);
}

bool CPhotonarchSource::IsOpen() {
  SharedDeviceEntry* entry = connection.Entry();
  return entry != nullptr && entry->IsOpen();
}

bool CPhotonarchSource::IsConnected() {
  SharedDeviceEntry* entry = connection.Entry();
  return entry != nullptr && entry->IsReady();
}

void CPhotonarchSource::ClearImuQueue() {
  CScopedLock guard(&lock);
  imuQueue.clear();
  newestImuTime = 0.0;
}

bool CPhotonarchSource::HasQueuedData() {
  CScopedLock guard(&lock);
  return !imuQueue.empty() || !eventQueue.empty() || !textQueue.empty();
}

bool CPhotonarchSource::HasData() { return connection.HasChanged() || HasQueuedData(); }

void CPhotonarchSource::WaitForData(int milliseconds) {
  // Asked before the lock: the registry's locks come first in the lock order.
  if (connection.HasChanged()) return;
  CScopedLock guard(&lock);
  // HasQueuedData takes the same lock again, which the re-entrant lock allows. Because this check
  // and the sleep happen under one lock, a push made after the check must wait until the sleep
  // releases the lock, so its wake is not missed.
  if (HasQueuedData()) return;
  // -1 is the platform's "no limit", as every negative value nearly is.
  Sync_SleepConditionVariable(&dataReady, &lock, static_cast<uint32_t>(milliseconds));
}

bool CPhotonarchSource::PopMessage(std::string* message) {
  CScopedLock guard(&lock);
  return textQueue.Pop(message);
}

bool CPhotonarchSource::PopEvent(SourceEventRecord* event) {
  // This runs without the lock, because HasChanged asks the registry and ChangeConnection must not
  // hold it. Events queued earlier stay for the next calls.
  if (connection.HasChanged()) {
    if (event != nullptr) {
      event->code = kErrorDeviceClosed;
      event->time = DeviceTimeNow();
      event->data = 0;  // this event carries none; the record may hold an earlier event's
    }
    ClearImuQueue();
    ChangeConnection(true);
    return true;
  }
  CScopedLock guard(&lock);
  return eventQueue.Pop(event);
}

bool CPhotonarchSource::PopImuSample(ImuSampleRecord* sample) {
  CScopedLock guard(&lock);
  return imuQueue.Pop(sample);
}

double CPhotonarchSource::GetTime() {
  CScopedLock guard(&lock);
  // Example: with samples at 1.5 and 1.6 queued this gives 1.5. Once the queue is drained it gives
  // 1.6, the newest pushed, until ClearImuQueue resets it to 0.
  return imuQueue.empty() ? newestImuTime : imuQueue.front().time;
}

bool CPhotonarchSource::GetVersionString(std::string* text) {
  // Another thread may stop the source meanwhile: the entry answers under its lifetime lock.
  SharedDeviceEntry* entry = connection.Entry();
  if (entry != nullptr) return entry->GetVersionString(text);
  if (text != nullptr) text->clear();
  return false;
}

bool CPhotonarchSource::GetHardwareString(std::string* text) {
  SharedDeviceEntry* entry = connection.Entry();
  if (entry != nullptr) return entry->GetHardwareString(text);
  if (text != nullptr) text->clear();
  return false;
}

double CPhotonarchSource::GetHostTime() { return HostClock_GetSeconds(); }

// Device seconds are host seconds minus the clock's offset.
double CPhotonarchSource::DeviceTimeNow() { return GetHostTime() - GetClock()->Offset(); }

template <typename T>
void CPhotonarchSource::PushAndWake(BoundedQueue<T>* queue, T entry) {
  {
    CScopedLock guard(&lock);
    queue->Push(std::move(entry));
  }
  // The wake is sent after unlocking; a waiter rechecks under the lock and finds the entry already
  // queued.
  Sync_WakeConditionVariable(&dataReady);
}

void CPhotonarchSource::OnImuSample(double time, double accel_x, double accel_y, double accel_z,
                                    double gyro_x, double gyro_y, double gyro_z, unsigned flags) {
  // The time stays a double; each axis value is narrowed to float.
  ImuSampleRecord sample;
  sample.time = time;
  sample.accel[0] = static_cast<float>(accel_x);
  sample.accel[1] = static_cast<float>(accel_y);
  sample.accel[2] = static_cast<float>(accel_z);
  sample.gyro[0] = static_cast<float>(gyro_x);
  sample.gyro[1] = static_cast<float>(gyro_y);
  sample.gyro[2] = static_cast<float>(gyro_z);
  sample.flags = flags;
  {
    CScopedLock guard(&lock);
    imuQueue.Push(sample);
    // The newest time advances on every push, even when a full queue drops its oldest entry, so
    // GetTime still has it once the queue drains.
    newestImuTime = time;
  }
  Sync_WakeConditionVariable(&dataReady);
}

void CPhotonarchSource::OnError(int code, int data, double time) {
  // A closed device or a wireless disconnect makes queued samples stale, so they are dropped
  // before the event is queued; other codes leave the samples in place.
  if (code == kErrorDeviceClosed || code == kErrorWirelessDisconnect) ClearImuQueue();
  // A zero time means the report carried none; the current device time takes its place.
  if (time == 0.0) time = DeviceTimeNow();
  SourceEventRecord event;
  event.time = time;
  event.code = code;
  event.data = data;
  PushAndWake(&eventQueue, event);
}

void CPhotonarchSource::PushMessage(const std::string& text) { PushAndWake(&textQueue, text); }

}  // namespace corvan
