#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "corvanlib/devices/controller_commands.h"
#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/photonarch_thread_base.h"

namespace corvan {

class DeviceClock;

// The report thread of a wired device's controller interface (interface 3 of the device, or
// interface 1 of a separate controller plugged into it). On the polling thread it asks the
// controller for its component versions at every open and turns the controller's input
// reports into calls of its IVrcCallback listener; other threads send it controller commands
// (IVrControllerUsb) over feature report 0.
//
// Input report: bytes 0..1 packet version (1, little-endian), byte 2 packet type, byte 3
// payload length, then the payload; types 1 and 7 buttons, 4 battery, 5 axis block, 8 headset
// status, 9 raw input. Anything else, or a packet too short for its type, is dropped.
//
// Threads: the listener pair is set, cleared and called under the listener mutex, held for
// the whole of each delivery, so a listener is never removed while it is being called (and a
// listener must not set or clear the pair from inside a call). The commands run on the
// caller's thread without that mutex.
class CVrControllerUsbThread : public CPhotonarchThreadBase, public CControllerCommands {
 public:
  static constexpr int kAxisValues = 64;

  // Opens nothing; the registry registers it with the polling thread. `clock` is not owned.
  CVrControllerUsbThread(DeviceClock* clock, const char* serial, int32_t interface_number);
  // Unregisters first.
  ~CVrControllerUsbThread() override;

  void OnReport(const uint8_t* report, int32_t length, double host_seconds, bool isLast) override;
  const char* Name() const override { return "VrController"; }
  // The information request, for the component versions.
  void OnOpen() override;
  // Tells the listener OnDisconnected(1).
  void OnClose() override;
  double PollPeriod() override { return 0.01; }

  void SetVrcCallback(const void* owner, CPhotonarchIMUThread::IVrcCallback* listener);
  // Clears the pair when `owner` holds it.
  void ClearVrcCallback(const void* owner);

  bool GetVrcVersion(uint32_t* version) override;
  bool GetRadioVersion(uint32_t* version) override;
  bool GetPeripheralMcuVersion(uint32_t* version) override;

 private:
  void DeliverButtons(const uint8_t* payload, int type);
  void DeliverAxisBlock(const uint8_t* payload);
  void DeliverHeadsetStatus(const uint8_t* payload, int length);
  // On feature report 0, padded to its 64 bytes.
  bool SendControllerCommand(const uint8_t* command, size_t length, int32_t tries) override;

  std::mutex listenerMutex_;
  const void* listenerOwner_ = nullptr;                     // under listenerMutex_
  CPhotonarchIMUThread::IVrcCallback* listener_ = nullptr;  // under listenerMutex_
  std::atomic<uint32_t> vrcVersion_{0};                     // 0: none
  std::atomic<uint32_t> radioVersion_{0};
  std::atomic<uint32_t> peripheralMcuVersion_{0};
  // Polling thread only; both persist across opens.
  float axisValues_[kAxisValues] = {};
  uint32_t lastSequence_ = 0;
};

// The wired controller thread of the device `serial`, by its product id in the attached-device
// table: product 0x2000 carries a separate controller, found by `attached_device_id` (0: none,
// which prints "%s: Attached device ID not set.  No controller input available.\n"); products
// 0x2012, 0x2022, 0x2150 and 0x2300 have their own controller interface 3. Null for any other
// product, an empty serial, or a controller that is not attached. The caller owns the result.
CVrControllerUsbThread* CreateVrControllerThread(DeviceClock* clock, const std::string& serial,
                                                 uint32_t attached_device_id);

}  // namespace corvan
