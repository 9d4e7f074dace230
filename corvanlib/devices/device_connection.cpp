#include "corvanlib/devices/device_connection.h"

#include "corvanlib/devices/device_registry.h"
#include "corvanlib/devices/usb_polling_thread.h"
#include "corvanlib/devices/vr_controller_usb_thread.h"

namespace corvan {

DeviceConnection::DeviceConnection(const std::string& serial) : serial(serial) {}

DeviceConnection::~DeviceConnection() { Disconnect(); }

bool DeviceConnection::Connect() {
  generationSeen_ = DeviceRegistry_GetGeneration();
  if (DeviceRegistry_FindEntry(serial, false) != entry_) Disconnect();
  if (entry_ == nullptr) {
    SharedDeviceEntry* entry = DeviceRegistry_FindEntry(serial, false);
    if (entry == nullptr) return false;
    entry->Acquire();
    entry_ = entry;
    PushCallbacks();
  }
  return entry_.load()->IsOpen();
}

bool DeviceConnection::HasChanged() {
  const int32_t generation = DeviceRegistry_GetGeneration();
  if (generation == generationSeen_) return false;
  if (DeviceRegistry_FindEntry(serial, false) != entry_) return true;
  generationSeen_ = generation;
  return false;
}

void DeviceConnection::Disconnect() {
  SharedDeviceEntry* entry = entry_.load();
  if (entry == nullptr) return;
  ownClock_.CopyStateFrom(entry->clock);
  // Holding the entry keeps its report threads alive until the release below.
  if (CPhotonarchIMUThread* imu = entry->imuThread) {
    imu->callback.ClearIfOwnedBy(this);
    imu->vrcCallback.ClearIfOwnedBy(this);
    imu->auxEventCallback.ClearIfOwnedBy(this);
    imu->RemoveImuCallbacks(this);
  }
  if (CPhotonarchOpticalThread* optical = entry->opticalThread) {
    optical->callback.ClearIfOwnedBy(this);
    optical->auxEventCallback.ClearIfOwnedBy(this);
  }
  if (CVrControllerUsbThread* controller = entry->controllerThread) {
    controller->ClearVrcCallback(this);
  }
  // A pass under way may still hold a listener taken out above; once it has ended, none of
  // this connection's listeners can be called again, and the source may go.
  UsbThread_WaitForPassEnd();
  // Clock() turns to the copy before the entry is let go; the report threads may move the
  // clock until the release, so the copy is taken again once they may have stopped.
  entry_ = nullptr;
  entry->Release();
  ownClock_.CopyStateFrom(entry->clock);
}

void DeviceConnection::PushCallbacks() {
  SharedDeviceEntry* entry = entry_.load();
  if (entry == nullptr) return;
  CPhotonarchIMUThread* imu = entry->imuThread;
  CPhotonarchOpticalThread* optical = entry->opticalThread;
  CVrControllerUsbThread* controller = entry->controllerThread;
  if (imu != nullptr && opticalCallback_ != nullptr) imu->SetSyncDetectMode(syncDetectMode_);
  if (imu != nullptr) {
    imu->callback.Assign(this, imuCallback_);
    imu->vrcCallback.Assign(this, vrcCallback_);
  }
  if (controller != nullptr) {
    if (vrcCallback_ != nullptr) {
      controller->SetVrcCallback(this, vrcCallback_);
    } else {
      controller->ClearVrcCallback(this);
    }
  }
  if (optical != nullptr) optical->callback.Assign(this, opticalCallback_);
  if (imu != nullptr) imu->auxEventCallback.Assign(this, auxEventCallback_);
  if (optical != nullptr) optical->auxEventCallback.Assign(this, auxEventCallback_);
  if (imu != nullptr) {
    imu->RemoveImuCallbacks(this);
    if (imuCallback_ != nullptr) imu->AddImuCallback(this, imuCallback_);
    if (extraImuCallback_ != nullptr) imu->AddImuCallback(this, extraImuCallback_);
  }
}

void DeviceConnection::SetImuCallback(CPhotonarchIMUThread::ICallback* listener) {
  imuCallback_ = listener;
  PushCallbacks();
}

void DeviceConnection::SetOpticalCallback(CPhotonarchOpticalThread::ICallback* listener, int mode) {
  opticalCallback_ = listener;
  syncDetectMode_ = mode;
  PushCallbacks();
}

DeviceClock* DeviceConnection::Clock() {
  SharedDeviceEntry* entry = entry_.load();
  return entry != nullptr ? &entry->clock : &ownClock_;
}

}  // namespace corvan
