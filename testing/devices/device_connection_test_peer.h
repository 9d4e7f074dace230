#pragma once

// Test-only: fills the listener slots of a connection that the data sources leave empty.

#include "corvanlib/devices/device_connection.h"
#include "corvanlib/devices/imu_thread.h"

namespace corvan {

class DeviceConnectionTestPeer {
 public:
  // Stores the controller-input listener (null: none), then pushes the listeners, as the
  // connection's own setters do.
  static void SetVrcCallback(DeviceConnection* connection,
                             CPhotonarchIMUThread::IVrcCallback* listener) {
    connection->vrcCallback_ = listener;
    connection->PushCallbacks();
  }
};

}  // namespace corvan
